#pragma once

// The context as people read it and as programs read it.

#include <ostream>
#include <vector>

#include "info/context.hpp"

namespace scenebench {

// One "key: value" line per entry; a list's items are separated by ", ", and
// settings are NAME=VALUE, separated by blanks.
void write_context_text(std::ostream& out, const std::vector<ContextEntry>& context);

// One JSON object: strings, numbers, booleans, arrays of strings, and settings
// as objects of strings.
void write_context_json(std::ostream& out, const std::vector<ContextEntry>& context);

}  // namespace scenebench
