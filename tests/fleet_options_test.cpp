// The fleet program's command line: each option in both spellings, the bad
// ones named in one line, and the defaults its help quotes.

#include "fleet/fleet_options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace scenebench;

// Puts a program name ahead of the test's arguments, because the first entry of an argument vector
// is the program and not an option. The vector is taken by value, so the caller's list stays as it
// was. No null pointer follows the last argument, unlike the argv that main gets, so parsing has
// to go by the count.
FleetOptions parsed(std::vector<const char*> args, std::string& error) {
  args.insert(args.begin(), "scenebench-mpi");
  return parse_fleet_options(static_cast<int>(args.size()), args.data(), error);
}

TEST(FleetOptions, ReadsEachOptionInBothSpellings) {
  std::string error;
  const FleetOptions none = parsed({}, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(none.repeat, FLEET_DEFAULT_ROUNDS);
  EXPECT_EQ(none.slow_threshold_percent, FLEET_DEFAULT_SLOW_THRESHOLD_PERCENT);
  EXPECT_EQ(none.timeout_seconds, FLEET_DEFAULT_TIMEOUT_SECONDS);
  EXPECT_FALSE(none.allow_mixed_builds || none.help || none.version);
  EXPECT_EQ(none.rows, TableRows::automatic);
  EXPECT_EQ(parsed({"--summary"}, error).rows, TableRows::flagged);
  // Giving the same option twice is accepted; only the pair of --summary and --all-ranks is
  // refused, in the next test.
  EXPECT_EQ(parsed({"--all-ranks", "--all-ranks"}, error).rows, TableRows::every_rank);
  EXPECT_EQ(parsed({"--part=big nodes"}, error).part, "big nodes");

  // Both lists mean the same, so one set of expectations serves them. The threshold is also read
  // with and without its percent sign: "15%" and "15" both give 15.0.
  for (const auto& args :
       {std::vector<const char*>{"--repeat", "3", "--slow-threshold", "15%", "--timeout", "2.5",
                                 "--json", "f.json", "--allow-mixed"},
        std::vector<const char*>{"--repeat=3", "--slow-threshold=15", "--timeout=2.5",
                                 "--json=f.json", "--allow-mixed"}}) {
    const FleetOptions options = parsed(args, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(options.repeat, 3);
    // Exact comparison is sound here and for the timeout, as 15 and 2.5 have exact binary forms.
    EXPECT_EQ(options.slow_threshold_percent, 15.0);
    EXPECT_EQ(options.timeout_seconds, 2.5);
    EXPECT_EQ(options.json_path, "f.json");
    EXPECT_TRUE(options.allow_mixed_builds);
  }
}

TEST(FleetOptions, NamesTheFirstBadArgument) {
  // Messages are compared whole, so rewording one means changing its row. A missing value reads
  // like a bad one (--repeat alone), a threshold may be 0 but a timeout may not, and the last row
  // holds two mistakes, of which the earlier is reported.
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--repeat", "0"}, "--repeat takes a whole number of rounds from 1 to 999999"},
      {{"--repeat", "x"}, "--repeat takes a whole number of rounds from 1 to 999999"},
      {{"--repeat"}, "--repeat takes a whole number of rounds from 1 to 999999"},
      {{"--slow-threshold", "-1"},
       "--slow-threshold takes a percentage from 0 to 1000000, such as 10"},
      {{"--slow-threshold", "1e308"},
       "--slow-threshold takes a percentage from 0 to 1000000, such as 10"},
      {{"--timeout", "0"},
       "--timeout takes a number of seconds above 0 and at most 10000000, such as 600"},
      {{"--timeout=1e20"},
       "--timeout takes a number of seconds above 0 and at most 10000000, such as 600"},
      {{"--json="}, "--json takes a file name"},
      {{"--help=x"}, "unrecognized argument '--help=x'"},
      {{"--summary", "--all-ranks"},
       "--summary and --all-ranks ask for different tables: give one"},
      {{"--summary=yes"}, "unrecognized argument '--summary=yes'"},
      {{"--part", ""}, "--part takes a name of 1 to 100 printable characters"},
      {{"--part", "a\nb"}, "--part takes a name of 1 to 100 printable characters"},
      {{"--bogus", "--repeat", "0"}, "unrecognized argument '--bogus'"},
  };
  for (const auto& c : cases) {
    // A fresh string for each row, so that no message left by the row before can pass for this
    // one's.
    std::string error;
    parsed(c.args, error);
    EXPECT_EQ(error, c.error) << c.args[0];
  }
}

TEST(FleetOptions, HelpQuotesTheDefaults) {
  const std::string usage = fleet_usage();
  // Built up by appending: GCC 12 warns falsely of an overlap (-Wrestrict) in
  // a chain of string + on 32-bit x86.
  std::string rounds = "(default ";
  rounds += std::to_string(FLEET_DEFAULT_ROUNDS);
  // The comma ends the number: without it, a default of 1 would also be found in "(default 10".
  rounds += ',';
  EXPECT_NE(usage.find(rounds), std::string::npos);
  // This number and the timeout's are written out, not taken from the constants, so a change of
  // either default in the help needs a change here.
  EXPECT_NE(usage.find("rounds (default 10)"), std::string::npos) << "the slow threshold";
  EXPECT_NE(usage.find("(default 600)"), std::string::npos) << "the timeout";
}

// The statuses, in order, each meaning wrapped under its own column.
TEST(FleetOptions, HelpEndsWithTheStatusesTheFactsGive) {
  const std::string usage = fleet_usage();
  // The leading newline finds the heading only at the start of a line, and the + 1 drops it. If
  // the heading is missing, npos + 1 wraps to 0, and the next check fails on the whole text
  // instead of substr throwing.
  const std::string statuses = usage.substr(usage.find("\nExit status:\n") + 1);
  // 45 is the length of the expected text: 13 characters of heading and 32 of the first status,
  // newlines included.
  EXPECT_EQ(statuses.substr(0, 45), "Exit status:\n  0    every rank's total right\n");
  EXPECT_NE(statuses.find("\n  6    a rank sent nothing within --timeout: named, and the job ended "
                          "through\n       MPI_Abort"),
            std::string::npos)
      << statuses;
  std::istringstream lines(statuses);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace

// Ranks of one job compare their options before anything runs: each
// difference is named as the option that differs, --part aside.
TEST(FleetOptions, RanksThatDifferNameTheOption) {
  // Takes a command line through parsing, sharing and a round trip as a message. The parse error
  // is handed on to shared_settings, which is how a bad command line can show up in the
  // comparisons below.
  const auto settings = [](std::vector<const char*> args) {
    std::string error;
    const FleetOptions options = parsed(std::move(args), error);
    const FleetSettings shared = shared_settings(options, error);
    const auto decoded = decode_settings(encode_settings(shared));
    EXPECT_TRUE(decoded && *decoded == shared) << "the message round-trips";
    return shared;
  };
  const FleetSettings first = settings({"--repeat", "2"});
  // An empty difference means the ranks agree: the first row spells --repeat another way and adds
  // a --part, and neither counts. The newline in the file name comes out as \x0a, which keeps the
  // message on one line.
  const struct {
    std::vector<const char*> args;
    const char* difference;
  } cases[] = {
      {{"--repeat=2", "--part", "big"}, ""},
      {{"--repeat", "4"}, "--repeat 4, where rank 0 has --repeat 2"},
      {{"--repeat", "2", "--json", "a\nb.json"}, "--json a\\x0ab.json, where rank 0 has no --json"},
      {{"--repeat", "2", "--summary"}, "--summary, where rank 0 has no --summary or --all-ranks"},
      {{"--repeat", "2", "--force"}, "--force, where rank 0 has no --force"},
      {{"--bogus"}, "unrecognized argument '--bogus', where rank 0's command line is good"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_difference(settings(c.args), first), c.difference) << c.args[0];
  }
  // The order of arguments matters: the first is the rank described, the second is rank 0. Here
  // the bad command line is rank 0's.
  EXPECT_EQ(settings_difference(first, settings({"--bogus"})),
            "a good command line, where rank 0's says: unrecognized argument '--bogus'");
  // A lone field is not a full set of settings, so decoding reports failure instead of returning a
  // partly filled result.
  EXPECT_FALSE(decode_settings("3:abc\n"));
}
