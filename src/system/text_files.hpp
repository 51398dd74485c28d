#pragma once

// The small text files through which Linux shows its state (/proc, /sys): a
// file's first line, and a line's fields.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scenebench {

// The first line of a file, without blanks around it; nullopt where the file
// cannot be read or is empty.
std::optional<std::string> first_line(const std::string& path);

// text cut at every separator: "a,,b" gives "a", "", "b".
std::vector<std::string> split(std::string_view text, char separator);

// A whole number of at most 18 digits, or nullopt.
std::optional<long long> whole_number(std::string_view text);

}  // namespace scenebench
