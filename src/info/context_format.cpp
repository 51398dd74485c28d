#include "info/context_format.hpp"

#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "info/json_string.hpp"

namespace scenebench {

namespace {

std::string number_text(double number) {
  std::ostringstream text;
  text << number;
  return text.str();
}

}  // namespace

void write_context_text(std::ostream& out, const std::vector<ContextEntry>& context) {
  for (const ContextEntry& entry : context) {
    out << entry.key << ": ";
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, long long>) {
            out << value;
          } else if constexpr (std::is_same_v<T, double>) {
            out << number_text(value);
          } else if constexpr (std::is_same_v<T, bool>) {
            out << (value ? "true" : "false");
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            for (std::size_t i = 0; i < value.size(); ++i) out << (i ? ", " : "") << value[i];
          } else {
            for (std::size_t i = 0; i < value.size(); ++i) {
              out << (i ? " " : "") << value[i].first << '=' << value[i].second;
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
    const ContextEntry& entry = context[i];
    out << (i ? ", " : "");
    write_json_string(out, entry.key);
    out << ": ";
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            write_json_string(out, value);
          } else if constexpr (std::is_same_v<T, long long>) {
            out << value;
          } else if constexpr (std::is_same_v<T, double>) {
            out << number_text(value);
          } else if constexpr (std::is_same_v<T, bool>) {
            out << (value ? "true" : "false");
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            out << '[';
            for (std::size_t j = 0; j < value.size(); ++j) {
              out << (j ? ", " : "");
              write_json_string(out, value[j]);
            }
            out << ']';
          } else {
            out << '{';
            for (std::size_t j = 0; j < value.size(); ++j) {
              out << (j ? ", " : "");
              write_json_string(out, value[j].first);
              out << ": ";
              write_json_string(out, value[j].second);
            }
            out << '}';
          }
        },
        entry.value);
  }
  out << "}\n";
}

}  // namespace scenebench
