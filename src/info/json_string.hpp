#pragma once

// A JSON string, for the programs that write JSON by hand: the companion's
// context and the fleet's report.

#include <ostream>
#include <string_view>

namespace scenebench {

// text as a JSON string, quoted and escaped.
void write_json_string(std::ostream& out, std::string_view text);

}  // namespace scenebench
