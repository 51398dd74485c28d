#pragma once

// The fleet as a text file for Prometheus' node exporter (its textfile
// collector): per node its ratio to its kind's median, that ratio's lower
// bound, its median, and its verdict as a gauge per verdict (1 for the ones
// it has); and when the fleet ran. Labels: node and kind alone, so that the
// series a fleet makes are as many as its nodes.

#include <cstdint>
#include <ostream>
#include <vector>

#include "fleet/fleet_summary.hpp"
#include "fleet/rank_result.hpp"

namespace scenebench {

void write_fleet_prometheus(std::ostream& out, const std::vector<RankResult>& results,
                            const FleetSummary& summary);

}  // namespace scenebench
