#pragma once

// JSON values, one overload per kind, for the programs that write JSON: the
// companion's context and the fleet's report. Every value is written by
// write_json; an object's members by write_json_member, as `"key": value`.
// The caller lays out the objects and lists around them.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scenebench {

// A number with a fixed count of decimals, as the fleet's figures are written.
struct FixedDecimals {
  double value;
  int decimals;
};

// A string, quoted and escaped: bytes that are not UTF-8 each as U+FFFD, so
// that every reader takes the file.
void write_json(std::ostream& out, std::string_view text);
inline void write_json(std::ostream& out, const std::string& text) {
  write_json(out, std::string_view(text));
}
inline void write_json(std::ostream& out, const char* text) {
  write_json(out, std::string_view(text));
}
void write_json(std::ostream& out, bool truth);
void write_json(std::ostream& out, long long integer);
inline void write_json(std::ostream& out, int integer) {
  write_json(out, static_cast<long long>(integer));
}
// A number in the stream's shortest form (1.5, 600); null where not finite,
// which JSON cannot hold.
void write_json(std::ostream& out, double number);
void write_json(std::ostream& out, FixedDecimals number);
void write_json_null(std::ostream& out);

// null where there is no value.
template <class T>
void write_json(std::ostream& out, const std::optional<T>& value) {
  if (value) {
    write_json(out, *value);
  } else {
    write_json_null(out);
  }
}

// A list, its items separated by ", ".
template <class T>
void write_json(std::ostream& out, const std::vector<T>& items) {
  out << '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out << ", ";
    write_json(out, items[i]);
  }
  out << ']';
}

// Settings, names with their values, as one object.
void write_json(std::ostream& out,
                const std::vector<std::pair<std::string, std::string>>& settings);

template <class T>
void write_json_member(std::ostream& out, std::string_view key, const T& value) {
  write_json(out, key);
  out << ": ";
  write_json(out, value);
}

}  // namespace scenebench
