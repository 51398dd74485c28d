// The fleet's verdicts: medians, ratios to the fleet's median, slow ranks, and
// wrong totals kept out of the fleet's figures.

#include "fleet_summary.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace scenebench;

constexpr std::int32_t kKnown = 1813065000;

RankResult rank_result(int rank, std::vector<double> walls, std::int32_t total = kKnown) {
  const std::vector<std::int32_t> totals(walls.size(), total);
  return {rank,
          "node" + std::to_string(rank),
          4,
          "avx2",
          std::move(walls),
          totals,
          "{\"kernel\": \"avx2\", \"build_id\": \"x\"}"};
}

TEST(FleetSummary, MedianOfOddAndEvenCounts) {
  EXPECT_EQ(median({3.0, 1.0, 2.0}), 2.0);
  EXPECT_EQ(median({4.0, 1.0, 3.0, 2.0}), 2.5);
  EXPECT_EQ(median({7.0}), 7.0);
}

TEST(FleetSummary, FlagsRanksAboveTheThresholdOnly) {
  // The ranks' medians are 1.0, 1.1 and 2.0: the fleet's median is 1.1.
  const std::vector<RankResult> results = {rank_result(0, {1.0, 0.9, 1.1}), rank_result(1, {1.1}),
                                           rank_result(2, {2.0, 2.0})};
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  ASSERT_TRUE(summary.median_wall_seconds);
  EXPECT_DOUBLE_EQ(*summary.median_wall_seconds, 1.1);
  EXPECT_TRUE(summary.every_total_right);
  EXPECT_EQ(summary.fastest, 0);
  EXPECT_EQ(summary.slowest, 2);
  EXPECT_DOUBLE_EQ(*summary.ranks[0].ratio_to_fleet_median, 1.0 / 1.1);
  EXPECT_FALSE(summary.ranks[0].slow);
  EXPECT_FALSE(summary.ranks[1].slow) << "at the median";
  EXPECT_TRUE(summary.ranks[2].slow);
  EXPECT_FALSE(summarize_fleet(results, kKnown, 90.0).ranks[2].slow) << "within 90 %";
}

TEST(FleetSummary, AWrongTotalIsNoTiming) {
  std::vector<RankResult> results = {rank_result(0, {1.0}), rank_result(1, {0.1}, kKnown + 1),
                                     rank_result(2, {3.0})};
  results[0].totals = {kKnown, kKnown};
  results[0].wall_seconds = {1.0, 1.0};
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  EXPECT_FALSE(summary.every_total_right);
  EXPECT_FALSE(summary.ranks[1].total_right);
  EXPECT_FALSE(summary.ranks[1].ratio_to_fleet_median);
  EXPECT_FALSE(summary.ranks[1].slow);
  EXPECT_DOUBLE_EQ(*summary.median_wall_seconds, 2.0) << "the two right ranks only";
  EXPECT_EQ(summary.fastest, 0) << "not the fast wrong one";

  std::ostringstream table, json;
  write_fleet_table(table, results, summary, kKnown, 10.0);
  write_fleet_json(json, results, summary, kKnown, 10.0);
  EXPECT_NE(table.str().find("WRONG TOTAL 1813065001"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("WRONG TOTAL (not 1813065000) on rank(s): 1 (node1)"),
            std::string::npos)
      << table.str();
  EXPECT_NE(json.str().find("\"every_total_right\": false"), std::string::npos);
  EXPECT_NE(json.str().find("\"ratio_to_fleet_median\": null"), std::string::npos);
}

TEST(FleetSummary, NoRightTotalMeansNoFleetFigures) {
  const std::vector<RankResult> results = {rank_result(0, {1.0}, 7)};
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  EXPECT_FALSE(summary.median_wall_seconds);
  EXPECT_FALSE(summary.fastest);
  std::ostringstream table, json;
  write_fleet_table(table, results, summary, kKnown, 10.0);
  write_fleet_json(json, results, summary, kKnown, 10.0);
  EXPECT_NE(table.str().find("no rank printed the known total"), std::string::npos);
  EXPECT_NE(json.str().find("\"median_wall_seconds\": null, \"fastest_rank\": null"),
            std::string::npos)
      << json.str();
}

}  // namespace
