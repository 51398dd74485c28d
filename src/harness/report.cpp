#include "harness/report.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace scenebench {

void write_elapsed(std::ostream& out, double seconds) {
  if (!std::isfinite(seconds)) {
    out << seconds;  // cannot come from two clock readings; keep the stream's text
    return;
  }
  constexpr int precision = 6;

  // The exact decimal digits of the magnitude (the value is a whole number).
  char digits[320];
  const int written = std::snprintf(digits, sizeof digits, "%.0f", std::fabs(seconds));
  int count = written > 0 ? written : 0;
  int exponent = count - 1;

  // Round to six significant digits, a seventh digit of 5 or more rounding the
  // magnitude up. (C's printf breaks exact ties to even, hence this formatter.)
  if (count > precision) {
    const bool round_up = digits[precision] >= '5';
    count = precision;
    for (int i = precision - 1; round_up && i >= 0; --i) {
      if (digits[i] < '9') {
        ++digits[i];
        break;
      }
      digits[i] = '0';
      if (i == 0) {  // 999999|5 becomes 1000000: one more decimal place
        digits[0] = '1';
        ++exponent;
      }
    }
  }

  if (std::signbit(seconds)) out.put('-');
  if (exponent < precision) {  // the plain whole number, no point, no zeros added
    out.write(digits, count);
    return;
  }

  while (count > 1 && digits[count - 1] == '0') --count;  // trailing zeros go
  out.put(digits[0]);
  if (count > 1) {
    out.put('.');
    out.write(digits + 1, count - 1);
  }
  char exponent_text[16];
  std::snprintf(exponent_text, sizeof exponent_text, "e+%03d", exponent);
  out << exponent_text;
}

void write_report(std::ostream& out, double elapsed_seconds, std::int32_t total) {
  out << "elapsed: ";
  write_elapsed(out, elapsed_seconds);
  out << " seconds." << std::endl;
  out << total << std::endl;
}

}  // namespace scenebench
