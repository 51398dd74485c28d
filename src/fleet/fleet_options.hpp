#pragma once

// scenebench-mpi's options and its --help, apart from the run: each default
// is written once, here, and the help text quotes it.

#include <string>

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

struct FleetOptions {
  int repeat = FLEET_DEFAULT_ROUNDS;
  double slow_threshold_percent = FLEET_DEFAULT_SLOW_THRESHOLD_PERCENT;
  double timeout_seconds = FLEET_DEFAULT_TIMEOUT_SECONDS;
  std::string json_path;
  bool allow_mixed_builds = false;
  TableRows rows = TableRows::automatic;
  std::string part;  // the part of the job this rank was started in, where --part names it
  bool help = false;
  bool version = false;
};

// The options of the command line argv[1] to argv[argc - 1], each as --NAME
// VALUE or --NAME=VALUE; where one is bad, a one-line complaint in error.
FleetOptions parse_fleet_options(int argc, const char* const* argv, std::string& error);

// The --help text, with the defaults above.
std::string fleet_usage();

}  // namespace scenebench
