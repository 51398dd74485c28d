// JSON values as the context and the fleet's report write them.

#include "info/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace scenebench;

// T is deduced from a reference, so a string literal reaches write_json as a char array, and
// optionals and vectors keep their own type. The stream is new for each call, so no output or
// formatting carries over.
template <class T>
std::string json(const T& value) {
  std::ostringstream out;
  write_json(out, value);
  return out.str();
}

TEST(JsonWriter, WritesEachKindOfValue) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json("a\"b\\c\n\x01"), R"("a\"b\\c\u000a\u0001")");
  EXPECT_EQ(json(std::string("é, UTF-8 as it is")), "\"é, UTF-8 as it is\"");
  EXPECT_EQ(json(true), "true");
  EXPECT_EQ(json(-1813065000LL), "-1813065000");
  EXPECT_EQ(json(7), "7");
  EXPECT_EQ(json(1.5), "1.5");
  EXPECT_EQ(json(600.0), "600");
  EXPECT_EQ(json(inf), "null") << "JSON holds no infinity";
  EXPECT_EQ(json(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json(FixedDecimals{0.5333414, 6}), "0.533341");
  EXPECT_EQ(json(FixedDecimals{-inf, 6}), "null");
  EXPECT_EQ(json(std::optional<int>{}), "null");
  EXPECT_EQ(json(std::optional<int>{3}), "3");
  EXPECT_EQ(json(std::vector<std::string>{}), "[]");
  EXPECT_EQ(json(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  // A vector of pairs becomes an object with its members in the vector's order, where a vector of
  // strings becomes an array.
  EXPECT_EQ(json(std::vector<std::pair<std::string, std::string>>{{"OMP_NUM_THREADS", "4"},
                                                                  {"OMP_PLACES", "cores"}}),
            R"({"OMP_NUM_THREADS": "4", "OMP_PLACES": "cores"})");
}

TEST(JsonWriter, WritesAMemberAsKeyAndValue) {
  std::ostringstream out;
  // Two significant digits on the stream would cost 1.25 its last digit if the writer used the
  // stream's own formatting.
  out.precision(2);  // the caller's flags change nothing
  write_json_member(out, "cpu_quota", 1.25);
  EXPECT_EQ(out.str(), R"("cpu_quota": 1.25)");
}

}  // namespace
