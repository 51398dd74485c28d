/*
 * Sends a text to whatever a path names. On POSIX, target_of first sorts the path into a new file,
 * a regular file, one of the process's own output streams or a special file, and both check_output
 * and write_output act on that answer. Streams and special files are written directly; the others
 * get a temporary file renamed over them, so that a reader sees the old content or the new, never
 * a part. On Windows there is no such sorting, and each output goes through a temporary file.
 */
#include "system/output_file.hpp"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <filesystem>
#include <fstream>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>
#endif

namespace scenebench {

namespace {

// Callers pass errno itself, so nothing that could change it may run between the failing call and
// this one.
OutputProblem failed(int error) { return {OutputProblem::failed, std::strerror(error)}; }

}  // namespace

std::string output_problem_line(const std::string& path, const OutputProblem& problem,
                                std::string_view replace_option) {
  // An exists problem carries no reason, so its line is built from the option alone. Call this
  // only with a problem whose kind is not none.
  if (problem.kind == OutputProblem::exists) {
    return path + ": exists; " + std::string(replace_option) + " replaces it";
  }
  return path + ": cannot be written: " + problem.why;
}

#if defined(_WIN32)

// No links, devices or modes to keep here: a file beside it, renamed over it.
OutputProblem check_output(const std::string& path, bool replace) {
  // With an error code these queries return false on failure instead of throwing.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return failed(EISDIR);
  if (std::filesystem::exists(path, error) && !replace) return {OutputProblem::exists, ""};
  return {};
}

OutputProblem write_output(const std::string& path, std::string_view text, bool replace) {
  if (OutputProblem problem = check_output(path, replace)) return problem;
  const std::string temporary = path + ".scenebench-tmp";
  {
    // Binary mode keeps each newline one byte. The block closes the stream before the rename,
    // which Windows refuses for a file held open this way.
    std::ofstream out(temporary, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Text still in the buffer has not met the disk: without the flush, the test below could miss
    // a failed write.
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary);
      return failed(EIO);
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return {OutputProblem::failed, error.message()};
  }
  return {};
}

#else

namespace {

// Where an output goes, its path's links followed.
struct Target {
  enum Kind { new_file, regular, standard_stream, special } kind = new_file;
  std::string path;  // the file to make or replace; the path given, for a special file
  int stream = -1;   // standard output or error, where the path names one of them
  mode_t mode = 0;   // a regular file's, kept when it is replaced
};

// Device and inode together identify a file, whatever path led to it. A closed descriptor makes
// fstat fail and matches nothing.
bool same_file(const struct stat& file, int descriptor) {
  struct stat open_one {};
  return ::fstat(descriptor, &open_one) == 0 && open_one.st_dev == file.st_dev &&
         open_one.st_ino == file.st_ino;
}

// "out.json" gives ".", "/out.json" gives "/" and "/a/out.json" gives "/a".
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// path with its symbolic links followed, to the file a link names whether or
// not it exists; an error number where they loop or cannot be read.
std::pair<std::string, int> links_followed(std::string path) {
  constexpr int MOST_LINKS = 40;  // as the kernel follows
  for (int links = 0;; ++links) {
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) {
      // A missing file is a good end here: it is the one a dangling link names, still to be made.
      return errno == ENOENT ? std::pair{path, 0} : std::pair{path, errno};
    }
    if (!S_ISLNK(file.st_mode)) return {path, 0};
    // Tested only once path is known to be a link, so 40 links are followed and a 41st is refused.
    if (links == MOST_LINKS) return {path, ELOOP};
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0) return {path, errno};
    // readlink writes no terminating NUL, so the length it returns sets the string's end.
    std::string next(target.data(), static_cast<std::size_t>(length));
    // A relative link counts from the link's own folder: /a/link naming b/c leads to /a/b/c.
    path = next.starts_with('/') ? next : folder_of(path) + '/' + next;
  }
}

// The target of path, or the problem that stops a write to it.
std::pair<Target, OutputProblem> target_of(const std::string& path, bool replace) {
  Target target;
  struct stat file {};
  // stat follows links, so the kind found is that of the file at their end.
  if (::stat(path.c_str(), &file) == 0) {
    if (S_ISDIR(file.st_mode)) return {target, failed(EISDIR)};
    // Tested before the regular files, since standard output may be redirected to one: a rename
    // over it would leave the stream writing to the old, unnamed file. Such a path needs no
    // replace either.
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      if (same_file(file, stream)) {
        target.kind = Target::standard_stream;
        target.stream = stream;
        return {target, {}};
      }
    }
    if (!S_ISREG(file.st_mode)) {
      target.kind = Target::special;
      target.path = path;
      return {target, {}};
    }
    if (!replace) return {target, {OutputProblem::exists, ""}};
    target.kind = Target::regular;
    // Keeps the permission, set-ID and sticky bits and drops the file type.
    target.mode = file.st_mode & 07777;
  } else if (errno != ENOENT) {
    return {target, failed(errno)};
  }
  // The rename must land on the file at the links' end; over path itself it would replace the
  // link.
  const auto [followed, error] = links_followed(path);
  if (error) return {target, failed(error)};
  target.path = followed;
  return {target, {}};
}

// write may take only part of the text, so what it took is cut off and the rest is offered again;
// an interrupted call is repeated.
OutputProblem write_all(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A new file in path's folder, open for writing: its name and descriptor.
std::pair<std::string, int> temporary_beside(const std::string& path) {
  // In the same folder because rename cannot cross file systems. mkstemp fills in the X's within
  // name, which is then the file's real name.
  std::string name = folder_of(path) + "/.scenebench-XXXXXX";
  const int descriptor = ::mkstemp(name.data());
  return {name, descriptor};
}

// The mask can be read only by setting another, so it is put back at once. A mask of 022 gives
// 0644.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// text into a temporary file beside target.path, renamed over it.
OutputProblem replace_whole(const Target& target, std::string_view text) {
  const auto [temporary, descriptor] = temporary_beside(target.path);
  if (descriptor < 0) return failed(errno);
  // The first problem is the one reported: later steps are skipped once there is one, except
  // close, which must run in each case, and unlink, which removes what is left.
  OutputProblem problem = write_all(descriptor, text);
  // mkstemp makes the file readable by its owner alone, so the mode has to be set in both cases.
  const mode_t mode = target.kind == Target::regular ? target.mode : new_file_mode();
  if (!problem && ::fchmod(descriptor, mode) != 0) problem = failed(errno);
  // Before the rename, so that after a crash the name does not stand for data that never reached
  // the disk.
  if (!problem && ::fsync(descriptor) != 0) problem = failed(errno);
  if (::close(descriptor) != 0 && !problem) problem = failed(errno);
  if (!problem && ::rename(temporary.c_str(), target.path.c_str()) != 0) problem = failed(errno);
  if (problem) ::unlink(temporary.c_str());
  return problem;
}

}  // namespace

OutputProblem check_output(const std::string& path, bool replace) {
  const auto [target, problem] = target_of(path, replace);
  if (problem) return problem;
  if (target.kind == Target::standard_stream) return {};
  if (target.kind == Target::special) {
    // Asks without opening: opening a FIFO to write could wait for a reader.
    return ::access(path.c_str(), W_OK) == 0 ? OutputProblem{} : failed(errno);
  }
  // Making a file in the folder is what the replacement needs, so that is what is tried; write
  // permission on the old file plays no part.
  const auto [temporary, descriptor] = temporary_beside(target.path);
  if (descriptor < 0) return failed(errno);
  ::close(descriptor);
  ::unlink(temporary.c_str());
  return {};
}

OutputProblem write_output(const std::string& path, std::string_view text, bool replace) {
  // Looked up afresh, as the path may have changed since a check_output.
  const auto [target, problem] = target_of(path, replace);
  if (problem) return problem;
  if (target.kind == Target::standard_stream) return write_all(target.stream, text);
  if (target.kind == Target::special) {
    // Neither created nor truncated, and a terminal opened here does not become the controlling
    // one.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return failed(errno);
    OutputProblem written = write_all(descriptor, text);
    if (::close(descriptor) != 0 && !written) written = failed(errno);
    return written;
  }
  return replace_whole(target, text);
}

#endif

}  // namespace scenebench
