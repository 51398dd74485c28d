#pragma once

// The fleet's summary as one JSON object: its figures, its kinds, every rank
// with its verdicts, and each node's context.

#include <cstdint>
#include <ostream>
#include <vector>

#include "fleet/fleet_summary.hpp"
#include "fleet/rank_result.hpp"

namespace scenebench {

// The summary as one JSON object, in the schema FLEET_REPORT_SCHEMA.
inline constexpr const char* FLEET_REPORT_SCHEMA = "scenebench-fleet-report/4";
void write_fleet_json(std::ostream& out, const std::vector<RankResult>& results,
                      const FleetSummary& summary, std::int32_t known_total,
                      double slow_threshold_percent);

}  // namespace scenebench
