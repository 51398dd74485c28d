/*
 * Fixes the exact bytes of the report, the elapsed seconds on one line and the total on the next,
 * and the moments at which they are flushed. String streams capture the text, and a string buffer
 * that records its flushes shows what had been written at each one. A stream that has already
 * failed must receive nothing.
 */
#include "harness/report.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness/passes.hpp"

namespace {

using namespace scenebench;

std::string elapsed_text(double seconds) {
  std::ostringstream out;
  write_elapsed(out, seconds);
  return out.str();
}

TEST(WriteElapsed, IsPercentGWithThreeExponentDigits) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Six significant digits are kept, so 999999 stays plain and 1000000 takes an exponent. Trailing
  // zeros are dropped after rounding, which turns 9999995 into 1e+007. 1234565 is an exact tie,
  // which round-half-to-even would give as 1.23456e+006.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-3, "-3"},
      {59, "59"},
      {999999, "999999"},
      {-999999, "-999999"},
      {1000000, "1e+006"},
      {1234567, "1.23457e+006"},
      {1234565, "1.23457e+006"},  // a seventh digit of 5 rounds up, tie or not
      {1234564, "1.23456e+006"},
      {9999994, "9.99999e+006"},
      {9999995, "1e+007"},
      {-1000001, "-1e+006"},
      {-2500000, "-2.5e+006"},
      {123456789, "1.23457e+008"},
      {4.5e15, "4.5e+015"},
      {1e100, "1e+100"},
      {-1.5e300, "-1.5e+300"},
  };
  for (const Case& c : cases) EXPECT_EQ(elapsed_text(c.seconds), c.text) << c.seconds;
}

TEST(WriteReport, WritesTwoExactLines) {
  struct Case {
    double elapsed;
    std::int32_t total;
    const char* bytes;
  };
  const Case cases[] = {
      {0, KNOWN_TOTAL, "elapsed: 0 seconds.\n1813065000\n"},
      {2, 0, "elapsed: 2 seconds.\n0\n"},
      {-1, -2147483647 - 1, "elapsed: -1 seconds.\n-2147483648\n"},
      {1000000, -42, "elapsed: 1e+006 seconds.\n-42\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    write_report(out, c.elapsed, c.total);
    EXPECT_EQ(out.str(), c.bytes);
  }
}

// Counts the flushes that reach the stream's buffer.
class FlushCounter : public std::stringbuf {
 public:
  int flushes = 0;
  std::vector<std::string> at_flush;

 protected:
  // Flushing the stream ends up here. Returning -1 would set badbit, and the second line would
  // then be lost.
  int sync() override {
    ++flushes;
    // str() holds everything written so far, so the second snapshot contains both lines.
    at_flush.push_back(str());
    return 0;
  }
};

TEST(WriteReport, FlushesAtTheEndOfEachLine) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  write_report(out, 3, 17);
  ASSERT_EQ(buffer.flushes, 2);
  EXPECT_EQ(buffer.at_flush[0], "elapsed: 3 seconds.\n");
  EXPECT_EQ(buffer.at_flush[1], "elapsed: 3 seconds.\n17\n");
}

TEST(WriteReport, SkipsSilentlyOnAFailedStream) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  write_report(out, 1, 2);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
