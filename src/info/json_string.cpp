/*
 * Writes text as a quoted JSON string, escaping quotes, backslashes and bytes below 0x20; other
 * bytes pass unchanged, so UTF-8 stays as it is.
 */
#include "info/json_string.hpp"

#include <cstdio>

namespace scenebench {

void write_json_string(std::ostream& out, std::string_view text) {
  out << '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out << escaped;
    } else {
      out << c;
    }
  }
  out << '"';
}

}  // namespace scenebench
