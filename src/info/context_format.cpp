/*
 * Writes a gathered context to a stream in two forms, text lines or one JSON object. Both writers
 * walk the entries in the order given and let std::visit pick the form from the type a value
 * holds. The text writer spells out each type here, while the JSON writer leaves that to the
 * write_json overloads.
 */
#include "info/context_format.hpp"

#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "info/json_writer.hpp"
#include "system/names.hpp"

namespace scenebench {

std::string number_text(double number) {
  // A fresh stream has the default six significant digits, whatever the caller's stream is set to:
  // 1234567 comes out as 1.23457e+06.
  std::ostringstream text;
  text << number;
  return text.str();
}

void write_context_text(std::ostream& out, const std::vector<ContextEntry>& context) {
  for (const ContextEntry& entry : context) {
    out << entry.key << ": ";
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            out << printable(value);
          } else if constexpr (std::is_same_v<T, long long>) {
            out << value;
          } else if constexpr (std::is_same_v<T, double>) {
            out << number_text(value);
          } else if constexpr (std::is_same_v<T, bool>) {
            out << (value ? "true" : "false");
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            for (std::size_t i = 0; i < value.size(); ++i) {
              out << (i ? ", " : "") << printable(value[i]);
            }
          } else {
            // The last branch takes settings, the one alternative left. A type added to
            // ContextValue lands here too, and compiles only if its items have first and second.
            for (std::size_t i = 0; i < value.size(); ++i) {
              out << (i ? " " : "") << printable(value[i].first) << '='
                  << printable(value[i].second);
            }
          }
        },
        entry.value);
    out << '\n';
  }
}

void write_context_json(std::ostream& out, const std::vector<ContextEntry>& context) {
  out << '{';
  for (std::size_t i = 0; i < context.size(); ++i) {
    if (i) out << ", ";
    // The value keeps its own type here, so overload resolution inside write_json_member chooses
    // the JSON form.
    std::visit([&](const auto& value) { write_json_member(out, context[i].key, value); },
               context[i].value);
  }
  out << "}\n";
}

}  // namespace scenebench
