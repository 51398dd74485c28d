/*
 * Reads and cuts short texts, giving nullopt instead of an exception where there is no usable
 * value, so that callers can chain these functions with value_or.
 */
#include "system/text_files.hpp"

#include <fstream>

namespace scenebench {

std::optional<std::string> first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto first = line.find_first_not_of(" \t\r");
  // A first line of blanks alone counts as none, even if text follows below it.
  if (first == std::string::npos) return std::nullopt;
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos;
       start = end + 1) {
    items.emplace_back(text.substr(start, end - start));
  }
  // The rest is kept even when empty, so there is at least one item: "a," gives "a" and "".
  items.emplace_back(text.substr(start));
  return items;
}

std::optional<long long> whole_number(std::string_view text) {
  // Eighteen nines still fit a long long, so the sum below cannot overflow. A sign is refused like
  // any other character.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace scenebench
