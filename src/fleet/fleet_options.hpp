#pragma once

// scenebench-mpi's options and its --help, apart from the run: each default
// is written once, here, and the help text quotes it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet/fleet_summary.hpp"
#include "fleet/fleet_table.hpp"

namespace scenebench {

// The bound on every wait for another rank, in seconds, unless --timeout says
// otherwise: far beyond the spread of healthy ranks' runs.
inline constexpr double FLEET_DEFAULT_TIMEOUT_SECONDS = 600.0;

// Rounds unless --repeat says otherwise: enough for a verdict on slow ranks
// (SLOW_VERDICT_ROUNDS, fleet_summary.hpp).
inline constexpr int FLEET_DEFAULT_ROUNDS = 5;

// How much slower than the fleet's median a rank may be, in percent, before
// it is flagged, unless --slow-threshold says otherwise.
inline constexpr double FLEET_DEFAULT_SLOW_THRESHOLD_PERCENT = 10.0;

// The bounds of --timeout and --slow-threshold.
inline constexpr double MOST_TIMEOUT_SECONDS = 1e7;
inline constexpr double MOST_SLOW_THRESHOLD_PERCENT = 1e6;

struct FleetOptions {
  int repeat = FLEET_DEFAULT_ROUNDS;
  double slow_threshold_percent = FLEET_DEFAULT_SLOW_THRESHOLD_PERCENT;
  double timeout_seconds = FLEET_DEFAULT_TIMEOUT_SECONDS;
  std::string json_path;
  std::string junit_path;       // the fleet as JUnit XML, where asked
  std::string prometheus_path;  // and as a node exporter's text file
  bool force = false;           // replace the files the outputs name
  bool allow_mixed_builds = false;
  TableRows rows = TableRows::automatic;
  std::string part;  // the part of the job this rank was started in, where --part names it
  bool help = false;
  bool version = false;
};

// The options of the command line argv[1] to argv[argc - 1], each as --NAME
// VALUE or --NAME=VALUE; where one is bad, a one-line complaint in error.
FleetOptions parse_fleet_options(int argc, const char* const* argv, std::string& error);

// The options every rank of a job must share (all but --part), as (option,
// value) pairs in a fixed order, "" for one not given and "yes" for a flag;
// a command line with an error, as that error.
using FleetSettings = std::vector<std::pair<std::string, std::string>>;
FleetSettings shared_settings(const FleetOptions& options, const std::string& error);

// Settings as a message between ranks, and back (nullopt where garbled).
std::string encode_settings(const FleetSettings& settings);
std::optional<FleetSettings> decode_settings(std::string_view text);

// How a rank's settings differ from rank 0's (`first`), in words: "--repeat
// 4, where rank 0 has --repeat 2"; "" where they are the same.
std::string settings_difference(const FleetSettings& other, const FleetSettings& first);

// The --help text, with the defaults above.
std::string fleet_usage();

}  // namespace scenebench
