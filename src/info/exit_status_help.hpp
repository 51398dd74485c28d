#pragma once

// What the exit statuses mean for a program, as its --help ends: from the
// facts (base/facts.hpp), the one place they are written.

#include <string>
#include <string_view>

namespace scenebench {

// "Exit status:", then each status of the program with its meaning, one a
// line, in the order of the statuses, wrapped to 79 columns as the tools' are.
std::string exit_status_help(std::string_view program);

}  // namespace scenebench
