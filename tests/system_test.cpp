// What the operating system states and takes, as the programs read and write
// it: the limits on a team's threads from fixture trees laid out as Linux
// lays them out, names of any bytes made text, and outputs written whole
// through every kind of path.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fixture_tree.hpp"
#include "system/names.hpp"
#include "system/output_file.hpp"
#include "system/thread_limits.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace scenebench;
using fixtures::Files;
using fixtures::FixtureTree;
namespace fs = std::filesystem;

// The fourth field is running/total tasks, so this line states 200 tasks in being; the first two
// cases subtract that 200 from the kernel's limits.
constexpr const char* LOADAVG = "0.50 0.40 0.30 2/200 4321\n";
// A mountinfo line gives the root within the filesystem, here /, then the mount point. A group
// /batch/job from proc/self/cgroup is thus looked up at sys/fs/cgroup/batch/job.
constexpr const char* V2_MOUNTS =
    "35 1 0:30 / /sys/fs/cgroup rw,nosuid,nodev shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// In v1 each controller may have a mount of its own; the trailing pids option marks this one, and
// the group's path from the 3:pids: line is appended to its mount point.
constexpr const char* V1_PIDS_MOUNTS =
    "30 25 0:26 / /sys/fs/cgroup/pids rw,nosuid shared:9 - cgroup cgroup rw,pids\n";

struct LimitCase {
  const char* name;
  Files files;
  // Empty when the tree states no limit; thread_limit must then return nothing, and because is not
  // looked at.
  std::optional<long long> threads;
  const char* because;  // a part of what it names
};

// Each expected count is limit - running + 1, as the initial thread already exists: 1000 - 200 + 1
// = 801. In the v2 case the job's own group says max, so its parent binds: 50 - 10 + 1 = 41. The
// full group has 5 - 7 = -2 places left, which counts as none, leaving 1.
TEST(ThreadLimit, TheLeastOfTheKernelsAndTheGroupsLimitsLessWhatRuns) {
  const LimitCase cases[] = {
      {"kernel.threads-max, less the tasks running, and one for the initial thread",
       {{"proc/loadavg", LOADAVG},
        {"proc/sys/kernel/threads-max", "1000\n"},
        {"proc/sys/kernel/pid_max", "32768\n"}},
       801,
       "kernel.threads-max 1000, 200 tasks running"},
      {"kernel.pid_max",
       {{"proc/loadavg", LOADAVG},
        {"proc/sys/kernel/threads-max", "192666\n"},
        {"proc/sys/kernel/pid_max", "32768\n"}},
       32569,
       "kernel.pid_max 32768"},
      {"a cgroup v2 parent's pids.max, less its tasks",
       {{"proc/self/mountinfo", V2_MOUNTS},
        {"proc/self/cgroup", "0::/batch/job\n"},
        {"sys/fs/cgroup/batch/job/pids.max", "max\n"},
        {"sys/fs/cgroup/batch/job/pids.current", "3\n"},
        {"sys/fs/cgroup/batch/pids.max", "50\n"},
        {"sys/fs/cgroup/batch/pids.current", "10\n"}},
       41,
       "pids.max, room for 40 more tasks"},
      {"a cgroup v1 pids hierarchy",
       {{"proc/self/mountinfo", V1_PIDS_MOUNTS},
        {"proc/self/cgroup", "3:pids:/docker/abc\n0::/\n"},
        {"sys/fs/cgroup/pids/docker/abc/pids.max", "16\n"},
        {"sys/fs/cgroup/pids/docker/abc/pids.current", "1\n"}},
       16,
       "pids.max"},
      {"a full group: the initial thread alone",
       {{"proc/self/mountinfo", V2_MOUNTS},
        {"proc/self/cgroup", "0::/job\n"},
        {"sys/fs/cgroup/job/pids.max", "5\n"},
        {"sys/fs/cgroup/job/pids.current", "7\n"}},
       1,
       "pids.max"},
      {"nothing stated", {{"proc/self/cgroup", "0::/\n"}}, std::nullopt, ""},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FixtureTree tree(c.files);
    const auto limit = thread_limit(tree.root());
    // Fatal, because a mismatch would let the lines below dereference an empty optional; it also
    // ends the test, so later cases do not run.
    ASSERT_EQ(limit.has_value(), c.threads.has_value());
    if (!limit) continue;
    EXPECT_EQ(limit->threads, *c.threads);
    EXPECT_NE(limit->because.find(c.because), std::string::npos) << limit->because;
  }
}

// as_utf8 puts U+FFFD (ef bf bd) in place of each bad byte, so four bad bytes give four marks, and
// it keeps valid control characters such as a newline. printable works on the same bytes but
// writes both bad bytes and control characters as \xNN, which keeps the text on one line.
TEST(Names, AnyBytesBecomeTextThatCannotForgeALine) {
  struct Case {
    std::string bytes;
    bool utf8;
    std::string as_utf8, printable;
  };
  // The explicit length 5 keeps the NUL and the x after it, which a plain literal would lose. The
  // literal before 31m is split because a hex escape takes every hex digit that follows it.
  const Case cases[] = {
      {"node-01", true, "node-01", "node-01"},
      {"caf\xc3\xa9", true, "caf\xc3\xa9", "caf\xc3\xa9"},
      {"h\xffn", false, "h\xef\xbf\xbdn", "h\\xffn"},
      {"a\nkernel: fake", true, "a\nkernel: fake", "a\\x0akernel: fake"},
      {std::string("t\tn\0x", 5), true, std::string("t\tn\0x", 5), "t\\x09n\\x00x"},
      {"\xc2\x9b"
       "31m",
       true,
       "\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},                                              // a C1 control
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd", "\\xc0\\xaf"},  // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\\xf4\\x90\\x80\\x80"},                                       // above U+10FFFF
      {"\xe2\x82", false, "\xef\xbf\xbd\xef\xbf\xbd", "\\xe2\\x82"},  // cut short
  };
  for (const Case& c : cases) {
    // Traced as hex, since the raw bytes would put newlines and control characters into the test's
    // log.
    SCOPED_TRACE(hex_of(c.bytes));
    EXPECT_EQ(is_utf8(c.bytes), c.utf8);
    EXPECT_EQ(as_utf8(c.bytes), c.as_utf8);
    EXPECT_TRUE(is_utf8(as_utf8(c.bytes)));
    EXPECT_EQ(printable(c.bytes), c.printable);
  }
  EXPECT_EQ(hex_of("h\xffn"), "68ff6e");
}

#if !defined(_WIN32)

// A file that cannot be opened gives an empty string, not an error. On a FIFO the open waits for a
// writer, and the read lasts until the writer closes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files a folder holds but the named ones: what a write left behind.
int other_files(const fs::path& folder, std::initializer_list<const char*> named) {
  int others = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The list holds C strings, but comparing with a std::string compares contents, not pointers.
    if (std::find(named.begin(), named.end(), name) == named.end()) ++others;
  }
  return others;
}

// The steps share one folder and build on each other's files, so their order matters, and a new
// file must also join the list at the end. An OutputProblem converts to true when there is a
// problem, hence EXPECT_FALSE for success.
TEST(OutputFile, EveryKindOfPathWrittenAsACarefulUserExpects) {
  const FixtureTree tree;
  const fs::path folder = tree.root();
  const auto at = [&](const char* name) { return (folder / name).string(); };

  // A new file, whole; an existing one only when asked, its mode kept.
  EXPECT_FALSE(write_output(at("new.json"), "one\n", false));
  EXPECT_EQ(read_file(at("new.json")), "one\n");
  const OutputProblem kept = write_output(at("new.json"), "two\n", false);
  EXPECT_EQ(kept.kind, OutputProblem::exists);
  EXPECT_EQ(output_problem_line("f.json", kept, "--force"), "f.json: exists; --force replaces it");
  EXPECT_EQ(read_file(at("new.json")), "one\n");
  // Owner-only is narrower than the mode a new file usually gets, so a replacement that forgot to
  // copy the mode would show.
  fs::permissions(at("new.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(write_output(at("new.json"), "two\n", true));
  EXPECT_EQ(read_file(at("new.json")), "two\n");
  EXPECT_EQ(fs::status(at("new.json")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // A live link is written through: the link stays, its target is replaced.
  std::ofstream(at("target.json")) << "old\n";
  // The target is relative, so it resolves against the link's folder, not the working directory.
  fs::create_symlink("target.json", at("live"));
  EXPECT_FALSE(write_output(at("live"), "new\n", true));
  EXPECT_TRUE(fs::is_symlink(at("live")));
  EXPECT_EQ(read_file(at("target.json")), "new\n");
  // A dangling one makes the file it names; links that loop are refused.
  fs::create_symlink("made.json", at("dangling"));
  // Passing false suffices: the link exists, but the file it names does not.
  EXPECT_FALSE(write_output(at("dangling"), "made\n", false));
  EXPECT_TRUE(fs::is_symlink(at("dangling")));
  EXPECT_EQ(read_file(at("made.json")), "made\n");
  fs::create_symlink("loop-b", at("loop-a"));
  fs::create_symlink("loop-a", at("loop-b"));
  // Replacing is allowed here, so the refusal can only come from the loop, not from the path
  // existing.
  const OutputProblem looped = write_output(at("loop-a"), "x", true);
  EXPECT_EQ(looped.kind, OutputProblem::failed);
  EXPECT_EQ(looped.why, "Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(at("loop-a")));

  // A folder, or a path through a missing one, is said with its reason.
  fs::create_directory(at("a-folder"));
  EXPECT_EQ(write_output(at("a-folder"), "x", true).why, "Is a directory");
  EXPECT_EQ(write_output(at("none/file.json"), "x", true).why, "No such file or directory");
  // The check alone reports the same reason as the write, before any output is produced.
  EXPECT_EQ(check_output(at("none/file.json"), true).why, "No such file or directory");
  EXPECT_EQ(output_problem_line("none/f", write_output(at("none/f"), "x", true), "--force"),
            "none/f: cannot be written: No such file or directory");

  // A FIFO is written directly and stays a FIFO.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  std::string through_fifo;
  // The reader needs its own thread: opening a FIFO blocks until the other end is opened too, so
  // one thread doing both would hang.
  std::thread reader([&] { through_fifo = read_file(at("fifo")); });
  // An existing FIFO is accepted without asking to replace it. Were the check to open and close it
  // for writing, the waiting reader could see the end early and come back empty.
  EXPECT_FALSE(check_output(at("fifo"), false));
  EXPECT_FALSE(write_output(at("fifo"), "piped\n", false));
  // The join must come before through_fifo is read, as the reader thread writes it.
  reader.join();
  EXPECT_EQ(through_fifo, "piped\n");
  EXPECT_TRUE(fs::is_fifo(at("fifo")));

  // Nothing left beside them: every temporary file went.
  EXPECT_EQ(other_files(folder, {"new.json", "target.json", "live", "dangling", "made.json",
                                 "loop-a", "loop-b", "a-folder", "fifo"}),
            0);
}

#endif

}  // namespace
