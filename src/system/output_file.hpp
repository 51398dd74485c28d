#pragma once

// An output file written as a careful user expects, whatever its path names:
// a new or regular file whole or not at all (a temporary file beside it,
// renamed over it), an existing one only when asked to replace it; a symbolic
// link written through, its target replaced the same way; a device, FIFO or
// socket (/dev/stdout, a pipe) written directly, never replaced.

#include <string>
#include <string_view>

namespace scenebench {

struct OutputProblem {
  enum Kind { none, exists, failed } kind = none;
  std::string why;  // the system's reason, for failed: "Permission denied"

  explicit operator bool() const { return kind != none; }
};

// Whether text could be written to path now: what write_output would meet
// before it writes (no such folder, no permission, a file there already
// without replace), without changing anything.
OutputProblem check_output(const std::string& path, bool replace);

// Writes text to path; a failed write (a full disk, /dev/full) is a problem
// with its reason, and leaves a regular file as it was.
OutputProblem write_output(const std::string& path, std::string_view text, bool replace);

// The line a program says for a problem: "PATH: cannot be written: WHY", or
// "PATH: exists; OPTION replaces it".
std::string output_problem_line(const std::string& path, const OutputProblem& problem,
                                std::string_view replace_option);

}  // namespace scenebench
