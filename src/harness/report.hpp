#pragma once

#include <cstdint>
#include <ostream>

namespace scenebench {

// Writes a whole number of seconds in the general (%g) form with six significant
// digits: below a million the plain integer, from a million on one digit, a point
// and up to five more (rounded half up, trailing zeros dropped), then an exponent
// of at least three digits, so that 1000000 gives 1e+006.
void write_elapsed(std::ostream& out, double seconds);

// The two-line report, each line ended by std::endl (a newline, then a flush):
//   elapsed: <seconds> seconds.
//   <total>
// A failed stream skips the rest silently; the report has no error path.
void write_report(std::ostream& out, double elapsed_seconds, std::int32_t total);

}  // namespace scenebench
