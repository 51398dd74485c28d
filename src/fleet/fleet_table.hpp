#pragma once

// The fleet's summary as a table for people: a row per rank (or per flagged
// rank of a large fleet), a line per kind and per part of the job, the
// fleet's figures and the verdicts.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fleet/fleet_summary.hpp"
#include "fleet/rank_result.hpp"

namespace scenebench {

// Past this many ranks the table lists only the flagged ones, with a line per
// kind: the one slow node of a few hundred stays on the screen.
inline constexpr std::size_t LARGE_FLEET_RANKS = 32;

enum class TableRows {
  automatic,   // every rank up to LARGE_FLEET_RANKS, the flagged ones past it
  flagged,     // the flagged ranks only (--summary)
  every_rank,  // (--all-ranks)
};

// The table, the fleet's figures and the verdicts, for people.
void write_fleet_table(std::ostream& out, const std::vector<RankResult>& results,
                       const FleetSummary& summary, std::int32_t known_total,
                       double slow_threshold_percent, TableRows rows = TableRows::automatic);

// Ranks as "0-2,5 (node[1-3,6])": their numbers and their nodes, each as
// ranges.
std::string ranks_and_nodes(const std::vector<RankResult>& results, const FleetSummary& summary,
                            const std::vector<int>& indices);

}  // namespace scenebench
