#pragma once

// The fleet as JUnit XML, as Jenkins' and GitLab's readers take it: a test
// case per node, failed where the node is SLOW, WRONG TOTAL, OTHER BUILD or
// SQUEEZED (with its figures), skipped where the fleet gives no verdict on
// its speed (alone in its kind, or too few rounds).

#include <cstdint>
#include <ostream>
#include <vector>

#include "fleet/fleet_summary.hpp"
#include "fleet/rank_result.hpp"

namespace scenebench {

void write_fleet_junit(std::ostream& out, const std::vector<RankResult>& results,
                       const FleetSummary& summary, std::int32_t known_total,
                       double slow_threshold_percent);

}  // namespace scenebench
