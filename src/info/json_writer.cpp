/*
 * Turns single C++ values into JSON text, one overload per type, written straight to the caller's
 * stream. Settings go through write_json_member, which comes back to the string overload for each
 * name and value.
 */
#include "info/json_writer.hpp"

#include <cmath>
#include <cstdio>

#include "system/names.hpp"

namespace scenebench {

void write_json(std::ostream& out, std::string_view bytes) {
  out << '"';
  for (const char c : as_utf8(bytes)) {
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

void write_json(std::ostream& out, bool truth) { out << (truth ? "true" : "false"); }

void write_json(std::ostream& out, long long integer) { out << integer; }

void write_json(std::ostream& out, double number) {
  if (!std::isfinite(number)) return write_json_null(out);
  // The stream's default form, whatever flags the caller's stream holds.
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  out << text;
}

void write_json(std::ostream& out, FixedDecimals number) {
  if (!std::isfinite(number.value)) return write_json_null(out);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", number.decimals, number.value);
  out << text;
}

void write_json_null(std::ostream& out) { out << "null"; }

// Being no template, this overload wins over the one for lists, which would look for a write_json
// that takes a pair. Empty settings give {}, and a repeated name is written each time.
void write_json(std::ostream& out,
                const std::vector<std::pair<std::string, std::string>>& settings) {
  out << '{';
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (i) out << ", ";
    write_json_member(out, settings[i].first, settings[i].second);
  }
  out << '}';
}

}  // namespace scenebench
