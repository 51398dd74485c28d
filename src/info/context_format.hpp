#pragma once

// The context as people read it and as programs read it.

#include <ostream>
#include <string>
#include <vector>

#include "info/context.hpp"

namespace scenebench {

// A number as the context's text writes it, in the stream's shortest form:
// 1.5, 600.
std::string number_text(double number);

// One "key: value" line per entry; a list's items are separated by ", ", and
// settings are NAME=VALUE, separated by blanks.
void write_context_text(std::ostream& out, const std::vector<ContextEntry>& context);

// One JSON object: strings, numbers, booleans, arrays of strings, and settings
// as objects of strings.
void write_context_json(std::ostream& out, const std::vector<ContextEntry>& context);

}  // namespace scenebench
