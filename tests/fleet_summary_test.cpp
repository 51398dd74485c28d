// The fleet's verdicts: medians, ratios to the fleet's median, slow ranks,
// wrong totals kept out of the fleet's figures, squeezed teams; a rank's
// message to rank 0; and the check of the launch against MPI's world.

#include "fleet/fleet_summary.hpp"
#include "fleet/fleet_json.hpp"
#include "fleet/fleet_table.hpp"
#include "fleet/job_part.hpp"
#include "fleet/launch_check.hpp"
#include "fleet/rank_message.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace scenebench;

constexpr std::int32_t kKnown = 1813065000;

RankResult rank_result(int rank, std::vector<double> walls, std::int32_t total = kKnown) {
  RankResult r;
  r.rank = rank;
  r.host = "node" + std::to_string(rank);
  r.threads = 4;
  r.usable_processors = 4;
  r.host_processors = 8;
  r.kernel = "avx2";
  r.totals.assign(walls.size(), total);
  r.wall_seconds = std::move(walls);
  r.context_json = "{\"kernel\": \"avx2\", \"build_id\": \"x\"}";
  r.build_id = "x";
  r.compiler = "gcc 12.2.0";
  r.openmp_runtime = "libgomp";
  r.processor = "AMD EPYC 9R45";
  r.kernel_release = "Linux 6.1.0-28-amd64";
  return r;
}

TEST(FleetSummary, MedianOfOddAndEvenCounts) {
  EXPECT_EQ(median({3.0, 1.0, 2.0}), 2.0);
  EXPECT_EQ(median({4.0, 1.0, 3.0, 2.0}), 2.5);
  EXPECT_EQ(median({7.0}), 7.0);
}

TEST(FleetSummary, TheLowerBoundOfAMedianFromItsRounds) {
  // The largest k with P(Binomial(n, 1/2) < k) <= 0.05.
  const std::vector<std::pair<std::size_t, int>> cases = {
      {0, 0}, {1, 0}, {4, 0}, {5, 1}, {7, 1}, {8, 2}, {10, 2}, {20, 6}, {100, 42}};
  for (const auto& [n, k] : cases) EXPECT_EQ(median_lower_bound_rank(n), k) << n;
}

// A rank is SLOW only where its rounds, each against the fleet's same round,
// bound its median ratio above the threshold with confidence: a rank whose
// median is high but whose rounds spread below the threshold is not, nor is
// any rank with fewer than five rounds.
TEST(FleetSummary, FlagsRanksSlowerWithConfidenceOnly) {
  const std::vector<RankResult> results = {
      rank_result(0, {1.00, 0.99, 1.01, 1.00, 1.02}),
      rank_result(1, {1.10, 1.09, 1.11, 1.10, 1.12}), rank_result(2, {2.0, 1.98, 2.02, 2.0, 2.01}),
      // A median of 1.30 from noisy rounds, one of them as fast as the fleet.
      rank_result(3, {1.3, 1.0, 1.35, 1.3, 1.4})};
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  ASSERT_TRUE(summary.median_wall_seconds);
  EXPECT_DOUBLE_EQ(*summary.median_wall_seconds, 1.2);
  EXPECT_TRUE(summary.every_total_right);
  EXPECT_EQ(summary.fastest, 0);
  EXPECT_EQ(summary.slowest, 2);
  EXPECT_DOUBLE_EQ(*summary.ranks[0].ratio_to_fleet_median, 1.0 / 1.2);
  // Its round ratios: 2.0 / 1.2, 1.98 / 1.045, 2.02 / 1.23, 2.0 / 1.2 and
  // 2.01 / 1.26, over the medians of each round's four times.
  EXPECT_DOUBLE_EQ(*summary.ranks[2].ratio_lower_bound, 2.01 / 1.26);
  EXPECT_FALSE(summary.ranks[0].slow);
  EXPECT_FALSE(summary.ranks[1].slow);
  EXPECT_TRUE(summary.ranks[2].slow);
  EXPECT_FALSE(summary.ranks[3].slow) << "its fastest round is the fleet's";
  EXPECT_FALSE(summarize_fleet(results, kKnown, 90.0).ranks[2].slow) << "within 90 %";
  std::ostringstream table;
  write_fleet_table(table, results, summary, kKnown, 10.0);
  EXPECT_NE(
      table.str().find("slower than their kind's median by more than 10% with 95% confidence: "
                       "2 (node2)\n"),
      std::string::npos)
      << table.str();

  const std::vector<RankResult> few = {rank_result(0, {1.0, 1.0}), rank_result(1, {3.0, 3.0})};
  const FleetSummary no_verdict = summarize_fleet(few, kKnown, 10.0);
  EXPECT_FALSE(no_verdict.ranks[1].slow);
  EXPECT_FALSE(no_verdict.ranks[1].ratio_lower_bound);
  std::ostringstream few_table;
  write_fleet_table(few_table, few, no_verdict, kKnown, 10.0);
  EXPECT_NE(few_table.str().find("no verdict from fewer than 5 rounds"), std::string::npos);
}

// A round that is slow for the whole fleet (the first one, warming up) is
// slow for the rank too, not slow against the fleet: 12% over the fleet's
// median of medians, the rank is only 6.7% over the fleet in that round, so
// its five rounds cannot show it 10% slower with confidence.
TEST(FleetSummary, ARoundSlowForTheWholeFleetDividesOut) {
  std::vector<RankResult> results;
  for (int rank = 0; rank < 3; ++rank) results.push_back(rank_result(rank, {1.5, 1, 1, 1, 1}));
  results.push_back(rank_result(3, {1.6, 1.12, 1.12, 1.12, 1.12}));
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  EXPECT_DOUBLE_EQ(*summary.ranks[3].ratio_to_fleet_median, 1.12);
  EXPECT_DOUBLE_EQ(*summary.ranks[3].ratio_lower_bound, 1.6 / 1.5);
  EXPECT_FALSE(summary.ranks[3].slow);
  results[3].wall_seconds[0] = 1.7;  // 13% over the fleet in that round too
  EXPECT_TRUE(summarize_fleet(results, kKnown, 10.0).ranks[3].slow);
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

// A squeezed team is flagged, and the table names its cause with its own fix:
// bound by the launcher to fewer processors than its threads, on a host with
// fewer than its threads, or sharing its host's processors with other ranks.
// A rank whose processors are unknown is not flagged.
TEST(FleetSummary, TellsTheCausesOfASqueezedTeamApart) {
  struct Rank {
    std::string host;
    int threads, usable, host_processors;
  };
  const struct {
    const char* name;
    std::vector<Rank> ranks;
    Squeeze expected;  // of rank 0
    const char* line;  // the table's line for it
  } cases[] = {
      {"bound to one core",
       {{"a", 4, 1, 8}, {"b", 4, 8, 8}},
       Squeeze::bound_to_fewer,
       "SQUEEZED: more OpenMP threads than processors on rank(s) 0 (a): the launcher bound "},
      {"64 threads on a 15-processor host",
       {{"a", 64, 15, 15}},
       Squeeze::host_too_small,
       "SQUEEZED: more OpenMP threads than the host has processors on rank(s) 0 (a): "},
      {"two ranks on a 6-processor host",
       {{"a", 4, 6, 6}, {"a", 4, 6, 6}},
       Squeeze::host_shared,
       "SQUEEZED: ranks sharing a host, with more OpenMP threads together than its processors "
       "on rank(s) 0-1 (a): run one rank per host"},
      {"two ranks that fit", {{"a", 3, 3, 6}, {"a", 3, 3, 6}}, Squeeze::none, nullptr},
      {"processors unknown", {{"a", 4, 0, 0}}, Squeeze::none, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<RankResult> results;
    for (const Rank& r : c.ranks) {
      results.push_back(rank_result(static_cast<int>(results.size()), {1.0}));
      results.back().host = r.host;
      results.back().threads = r.threads;
      results.back().usable_processors = r.usable;
      results.back().host_processors = r.host_processors;
    }
    const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
    EXPECT_EQ(summary.ranks[0].squeeze, c.expected) << c.name;
    std::ostringstream table, json;
    write_fleet_table(table, results, summary, kKnown, 10.0);
    write_fleet_json(json, results, summary, kKnown, 10.0);
    if (c.line) {
      EXPECT_NE(table.str().find("ok, SQUEEZED"), std::string::npos) << c.name << table.str();
      EXPECT_NE(table.str().find(c.line), std::string::npos) << c.name << table.str();
      EXPECT_EQ(table.str().find("SQUEEZED: ", table.str().find("SQUEEZED: ") + 1),
                std::string::npos)
          << c.name << ": one cause only\n"
          << table.str();
    } else {
      EXPECT_EQ(table.str().find("SQUEEZED"), std::string::npos) << c.name << table.str();
      EXPECT_NE(json.str().find("\"squeezed\": null"), std::string::npos) << json.str();
    }
  }
}

// The JSON says why, beside the processors it is judged from.
TEST(FleetSummary, TheJsonNamesTheSqueezeAndTheProcessors) {
  std::vector<RankResult> results = {rank_result(0, {1.0}), rank_result(1, {1.0})};
  results[1].usable_processors = 1;
  results[0].usable_processors = 0;
  results[0].host_processors = 0;
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  std::ostringstream json;
  write_fleet_json(json, results, summary, kKnown, 10.0);
  EXPECT_NE(json.str().find("\"threads\": 4, \"usable_processors\": 1, \"host_processors\": 8, "
                            "\"more_threads_than_processors\": true, "
                            "\"squeezed\": \"bound_to_fewer_processors\""),
            std::string::npos)
      << json.str();
  EXPECT_NE(json.str().find("\"usable_processors\": null, \"host_processors\": null"),
            std::string::npos)
      << json.str();
}

// A rank of another build than most ranks' is named with what differs, and is
// no timing unless mixed builds are allowed, when it is marked.
TEST(FleetSummary, ARankOfAnotherBuildIsNamedAndNotTimed) {
  std::vector<RankResult> results = {rank_result(0, {1.0, 1.0, 1.0, 1.0, 1.0}),
                                     rank_result(1, {1.1, 1.1, 1.1, 1.1, 1.1}),
                                     rank_result(2, {4.0, 4.0, 4.0, 4.0, 4.0})};
  results[2].kernel = "scalar_sse4";
  results[2].build_id = "y";
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  EXPECT_TRUE(summary.every_total_right);
  EXPECT_FALSE(summary.every_build_same);
  EXPECT_EQ(summary.ranks[2].other_build,
            "build_id y (the fleet's: x), kernel scalar_sse4 (the fleet's: avx2)");
  EXPECT_FALSE(summary.ranks[2].timed);
  EXPECT_FALSE(summary.ranks[2].slow) << "no timing, so not slow";
  EXPECT_DOUBLE_EQ(*summary.median_wall_seconds, 1.05) << "the fleet's build alone";
  std::ostringstream table, json;
  write_fleet_table(table, results, summary, kKnown, 10.0);
  write_fleet_json(json, results, summary, kKnown, 10.0);
  EXPECT_NE(table.str().find("  OTHER BUILD\n"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("OTHER BUILD on rank(s) 2 (node2): build_id y (the fleet's: x), "
                             "kernel scalar_sse4 (the fleet's: avx2): no timing"),
            std::string::npos)
      << table.str();
  EXPECT_NE(json.str().find("\"every_build_same\": false"), std::string::npos);

  // Allowed, the other build is a kind of its own, timed against the fleet's.
  const FleetSummary allowed = summarize_fleet(results, kKnown, 10.0, true);
  EXPECT_TRUE(allowed.ranks[2].timed);
  EXPECT_FALSE(allowed.ranks[2].slow) << "a kind of one node";
  ASSERT_EQ(allowed.kinds.size(), 2u);
  EXPECT_FALSE(allowed.kinds[1].judged);
  EXPECT_DOUBLE_EQ(*allowed.kinds[1].ratio_to_fastest_kind, 4.0 / 1.05);
  std::ostringstream allowed_table;
  write_fleet_table(allowed_table, results, allowed, kKnown, 10.0);
  EXPECT_NE(allowed_table.str().find("ok, OTHER BUILD"), std::string::npos) << allowed_table.str();
  EXPECT_NE(
      allowed_table.str().find(
          "another build\n    rank 2 (node2), 1 node: median 4.000 s, 3.81 x the fastest kind; "
          "alone in its kind: no verdict on its speed"),
      std::string::npos)
      << allowed_table.str();
  EXPECT_NE(allowed_table.str().find("timed all the same (--allow-mixed)"), std::string::npos);
}

// Nodes that share a host name are told apart by their identity: each has
// its own entry among the nodes, numbered, and a warning names the clash.
// Ranks of one node share its entry.
TEST(FleetSummary, NodesOfOneHostNameAreToldApart) {
  std::vector<RankResult> results;
  for (const char* node : {"boot-a", "boot-b", "boot-b", "boot-c"}) {
    results.push_back(rank_result(static_cast<int>(results.size()), {1.0}));
    results.back().host = "vm";
    results.back().node = node;
  }
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  std::vector<std::string> names;
  for (const RankVerdict& v : summary.ranks) names.push_back(v.node_name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"vm (node 1)", "vm (node 2)", "vm (node 2)", "vm (node 3)"}));
  ASSERT_EQ(summary.warnings.size(), 1u);
  EXPECT_NE(summary.warnings[0].find("3 nodes share the host name vm"), std::string::npos);
  std::ostringstream json;
  write_fleet_json(json, results, summary, kKnown, 10.0);
  for (const char* key : {"\"vm (node 1)\": {", "\"vm (node 2)\": {", "\"vm (node 3)\": {"}) {
    EXPECT_NE(json.str().find(key), std::string::npos) << key << json.str();
  }
  EXPECT_EQ(json.str().find("\"vm\": {"), std::string::npos);
}

// The spread of each round's starts over the ranks, and a warning where it is
// more than a hundredth of the median run.
TEST(FleetSummary, TheSpreadOfRoundStarts) {
  std::vector<RankResult> results = {rank_result(0, {1.0, 1.0}), rank_result(1, {1.0, 1.0})};
  results[0].start_seconds = {1000.0, 1002.0};
  results[1].start_seconds = {1000.004, 1002.02};
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  ASSERT_EQ(summary.round_start_spread_seconds.size(), 2u);
  EXPECT_NEAR(summary.round_start_spread_seconds[0], 0.004, 1e-9);
  EXPECT_NEAR(summary.round_start_spread_seconds[1], 0.020, 1e-9);
  ASSERT_EQ(summary.warnings.size(), 1u) << "20 ms of a 1 s run";
  EXPECT_NE(summary.warnings[0].find("did not start at once"), std::string::npos);
  std::ostringstream table;
  write_fleet_table(table, results, summary, kKnown, 10.0);
  EXPECT_NE(table.str().find("round starts: at most 20.000 ms apart"), std::string::npos)
      << table.str();
  results[1].start_seconds = {1000.004, 1002.005};
  EXPECT_TRUE(summarize_fleet(results, kKnown, 10.0).warnings.empty()) << "5 ms of 1 s";
}

// What makes ranks of one kind: the processor's model, the usable
// processors, the threads, the operating system's kernel and the build.
TEST(NodeKinds, FromTheRanksContexts) {
  const struct {
    const char* name;
    void (*change)(RankResult&);  // made to rank 1 of two
    bool same_kind;
  } cases[] = {
      {"alike", [](RankResult&) {}, true},
      {"another host", [](RankResult& r) { r.host = "elsewhere"; }, true},
      {"other processors", [](RankResult& r) { r.usable_processors = 2; }, false},
      {"other threads", [](RankResult& r) { r.threads = 2; }, false},
      {"another model", [](RankResult& r) { r.processor = "Intel Xeon 6985P"; }, false},
      {"another kernel", [](RankResult& r) { r.kernel_release = "6.12.9"; }, false},
      {"another build", [](RankResult& r) { r.compiler = "clang 14.0.6"; }, false},
  };
  for (const auto& c : cases) {
    std::vector<RankResult> results = {rank_result(0, {1.0}), rank_result(1, {1.0})};
    c.change(results[1]);
    std::vector<NodeKind> kinds;
    EXPECT_EQ(number_kinds(results, kinds), (std::vector<int>{0, c.same_kind ? 0 : 1})) << c.name;
  }
  EXPECT_EQ(describe_kind(kind_of(rank_result(0, {})), build_of(rank_result(0, {}))),
            "AMD EPYC 9R45, 4 processors, 4 threads, Linux 6.1.0-28-amd64");
}

// Three nodes of 4 processors and three of 2, each rank with a thread per
// processor: the small nodes are slower by design, and not SLOW; a slow big
// node is, though it is faster than every small one; a rank alone in its kind
// gets no verdict.
TEST(NodeKinds, SlowIsJudgedWithinAKind) {
  std::vector<RankResult> results;
  for (const double wall : {1.0, 1.02, 1.3, 2.0, 2.04, 1.98}) {
    results.push_back(rank_result(static_cast<int>(results.size()), std::vector<double>(5, wall)));
    if (wall > 1.5) results.back().threads = results.back().usable_processors = 2;
    results.back().component = wall > 1.5 ? "component 1" : "component 0";
  }
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  ASSERT_EQ(summary.kinds.size(), 2u);
  EXPECT_EQ(summary.kinds[1].ranks, (std::vector<int>{3, 4, 5}));
  std::vector<bool> slow;
  for (const RankVerdict& v : summary.ranks) slow.push_back(v.slow);
  EXPECT_EQ(slow, (std::vector<bool>{false, false, true, false, false, false}));
  EXPECT_DOUBLE_EQ(*summary.ranks[2].ratio_to_kind_median, 1.3 / 1.02);
  EXPECT_DOUBLE_EQ(*summary.kinds[1].ratio_to_fastest_kind, 2.0 / 1.02);
  std::ostringstream table, json;
  write_fleet_table(table, results, summary, kKnown, 10.0);
  write_fleet_json(json, results, summary, kKnown, 10.0);
  for (const char* line :
       {"  kind 1: AMD EPYC 9R45, 4 processors, 4 threads, Linux 6.1.0-28-amd64\n"
        "    ranks 0-2 (node[0-2]), 3 nodes: median 1.020 s, 1.00 x the fastest kind\n",
        "  kind 2: AMD EPYC 9R45, 2 processors, 2 threads, Linux 6.1.0-28-amd64\n"
        "    ranks 3-5 (node[3-5]), 3 nodes: median 2.000 s, 1.96 x the fastest kind\n",
        "confidence: 2 (node2)\n",
        "parts of the job:\n  component 0: 0-2 (node[0-2])\n  component 1: 3-5 (node[3-5])\n"}) {
    EXPECT_NE(table.str().find(line), std::string::npos) << line << table.str();
  }
  EXPECT_NE(json.str().find("\"ranks\": \"3-5\", \"rank_count\": 3, \"nodes\": \"node[3-5]\", "
                            "\"node_count\": 3"),
            std::string::npos)
      << json.str();

  results.resize(4);  // the small kind now has one rank
  const FleetSummary lone = summarize_fleet(results, kKnown, 10.0);
  EXPECT_FALSE(lone.kinds[1].judged);
  EXPECT_FALSE(lone.ranks[3].ratio_lower_bound);
  std::ostringstream lone_table;
  write_fleet_table(lone_table, results, lone, kKnown, 10.0);
  EXPECT_NE(lone_table.str().find("alone in its kind: no verdict on its speed"), std::string::npos)
      << lone_table.str();
}

// Past LARGE_FLEET_RANKS ranks the table lists the flagged ones and a line
// per kind, unless every rank is asked for; the slow nodes as one hostlist.
TEST(NodeKinds, ALargeFleetListsItsFlaggedRanks) {
  std::vector<RankResult> results;
  for (int rank = 0; rank < 300; ++rank) {
    const bool slow = rank == 17 || rank == 18 || rank == 250;
    results.push_back(rank_result(rank, std::vector<double>(5, slow ? 1.5 : 1.0)));
    char host[16];
    std::snprintf(host, sizeof host, "cn%03d", rank + 1);
    results.back().host = host;
  }
  const FleetSummary summary = summarize_fleet(results, kKnown, 10.0);
  const auto rows = [&](TableRows mode) {
    std::ostringstream table;
    write_fleet_table(table, results, summary, kKnown, 10.0, mode);
    const std::string text = table.str();
    int count = 0;
    for (std::size_t at = text.find("  ok"); at != std::string::npos;
         at = text.find("  ok", at + 1))
      ++count;
    for (std::size_t at = text.find("  SLOW\n"); at != std::string::npos;
         at = text.find("  SLOW\n", at + 1)) {
      ++count;
    }
    return std::make_pair(count, text);
  };
  const auto [automatic, text] = rows(TableRows::automatic);
  EXPECT_EQ(automatic, 3) << text;
  EXPECT_NE(text.find("the flagged ranks (3 of 300)"), std::string::npos) << text;
  EXPECT_NE(text.find("confidence: 17-18,250 (cn[018-019,251])\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ranks 0-299 (cn[001-300]), 300 nodes"), std::string::npos) << text;
  EXPECT_EQ(rows(TableRows::every_rank).first, 300);
  results.resize(LARGE_FLEET_RANKS);
  const FleetSummary small = summarize_fleet(results, kKnown, 10.0);
  std::ostringstream every, flagged_only;
  write_fleet_table(every, results, small, kKnown, 10.0);
  write_fleet_table(flagged_only, results, small, kKnown, 10.0, TableRows::flagged);
  EXPECT_EQ(every.str().find("the flagged ranks"), std::string::npos);
  EXPECT_NE(flagged_only.str().find("the flagged ranks (2 of 32)"), std::string::npos);
}

// What rank 0 reads is what the rank sent, doubles to the last bit, and a
// host name of any bytes whole.
TEST(RankMessage, RoundTripsEveryField) {
  RankResult sent = rank_result(3, {0.1, 1.0 / 3.0, 1e-300}, kKnown);
  sent.host = std::string("h\xffn\nkernel: fake\t\0x", 19);
  sent.processor = "12:x\n";
  sent.totals[1] = -5;
  sent.context_json = "{\"kernel\": \"avx2\",\n \"x\": \"a b\"}";
  sent.node = "0b2a-boot net:[4026531840]";
  sent.start_seconds = {1766589000.123456, 1766589001.5, 1766589003.25};
  sent.component = "1";
  const auto received = decode_rank_result(encode_rank_result(sent), 3);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->rank, 3);
  EXPECT_EQ(received->host, sent.host);
  EXPECT_EQ(received->threads, sent.threads);
  EXPECT_EQ(received->usable_processors, sent.usable_processors);
  EXPECT_EQ(received->host_processors, sent.host_processors);
  EXPECT_EQ(received->kernel, sent.kernel);
  EXPECT_EQ(received->wall_seconds, sent.wall_seconds);
  EXPECT_EQ(received->totals, sent.totals);
  EXPECT_EQ(received->context_json, sent.context_json);
  EXPECT_EQ(received->node, sent.node);
  EXPECT_EQ(received->build_id, sent.build_id);
  EXPECT_EQ(received->compiler, sent.compiler);
  EXPECT_EQ(received->openmp_runtime, sent.openmp_runtime);
  EXPECT_EQ(received->start_seconds, sent.start_seconds);
  EXPECT_EQ(received->processor, sent.processor);
  EXPECT_EQ(received->kernel_release, sent.kernel_release);
  EXPECT_EQ(received->component, "1");
  for (const std::string garbled :
       {"", "4:host\n", "5:host\n", "4:host", "x:host\n", "99999999999:h\n",
        "1:h\n1:k\n0:\n1:x\n3:gcc\n7:libgomp\n0:\n0:\n0:\n4 4 8 2\n0.5\n"}) {
    EXPECT_FALSE(decode_rank_result(garbled, 0)) << garbled;
  }
}

std::map<std::string, std::string> launch_environment;

const char* launch_getenv(const char* name) {
  const auto found = launch_environment.find(name);
  return found == launch_environment.end() ? nullptr : found->second.c_str();
}

// Each launcher's own variables, as Open MPI's mpirun, MPICH's Hydra and srun
// set them; the MPI launchers' ahead of a Slurm step's.
// A Slurm heterogeneous job tells each task the component's nodes, not its
// component: the task finds its node among them, under either name.
TEST(JobPart, ASlurmComponentFromItsNodes) {
  const struct {
    std::map<std::string, std::string> environment;
    const char* node;
    const char* part;
  } cases[] = {
      {{}, "node1", ""},
      {{{"SLURM_HET_SIZE", "2"},
        {"SLURM_JOB_NODELIST_HET_GROUP_0", "node[1-2]"},
        {"SLURM_JOB_NODELIST_HET_GROUP_1", "node[3-4]"}},
       "node3",
       "component 1"},
      {{{"SLURM_HET_SIZE", "2"},
        {"SLURM_JOB_NODELIST_PACK_GROUP_0", "big[01-02]"},
        {"SLURM_JOB_NODELIST_PACK_GROUP_1", "small7"}},
       "big02",
       "component 0"},
      {{{"SLURM_HET_SIZE", "2"}, {"SLURM_JOB_NODELIST_HET_GROUP_0", "node[1-2]"}}, "node9", ""},
      {{{"SLURM_HET_SIZE", "1"}, {"SLURM_JOB_NODELIST_HET_GROUP_0", "node[1-"}}, "node1", ""},
  };
  for (const auto& c : cases) {
    launch_environment = c.environment;
    EXPECT_EQ(slurm_component(launch_getenv, c.node), c.part) << c.node;
  }
}

TEST(LaunchCheck, ReadsWhatEachLauncherAnnounces) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<std::string> variable;
    int tasks;
    std::optional<int> rank;
  };
  const Case cases[] = {
      {{}, std::nullopt, 0, std::nullopt},
      {{{"OMPI_COMM_WORLD_SIZE", "3"}, {"OMPI_COMM_WORLD_RANK", "1"}},
       "OMPI_COMM_WORLD_SIZE",
       3,
       1},
      {{{"PMI_SIZE", "2"}, {"PMI_RANK", "0"}}, "PMI_SIZE", 2, 0},
      {{{"SLURM_STEP_NUM_TASKS", "4"}, {"SLURM_PROCID", "2"}}, "SLURM_STEP_NUM_TASKS", 4, 2},
      // salloc -n 3 mpirun: the step is the launcher's one daemon per node.
      {{{"SLURM_STEP_NUM_TASKS", "1"}, {"OMPI_COMM_WORLD_SIZE", "3"}},
       "OMPI_COMM_WORLD_SIZE",
       3,
       std::nullopt},
      {{{"PMI_SIZE", "x"}, {"SLURM_STEP_NUM_TASKS", "2"}}, "SLURM_STEP_NUM_TASKS", 2, std::nullopt},
      {{{"OMPI_COMM_WORLD_SIZE", ""}}, std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    launch_environment = c.environment;
    const auto launch = announced_launch(launch_getenv);
    ASSERT_EQ(launch.has_value(), c.variable.has_value());
    if (!launch) continue;
    EXPECT_EQ(launch->variable, *c.variable);
    EXPECT_EQ(launch->tasks, c.tasks);
    EXPECT_EQ(launch->rank, c.rank);
  }
}

TEST(LaunchCheck, NamesBothNumbersAndTheLikelyCause) {
  EXPECT_EQ(launch_mismatch({"PMI_SIZE", 3, 0}, 3, "Open MPI v4.1.4"), "");
  EXPECT_EQ(launch_mismatch({"OMPI_COMM_WORLD_SIZE", 3, 0}, 1, "MPICH Version: 4.0.2"),
            "the launcher started 3 task(s) (OMPI_COMM_WORLD_SIZE=3), but MPI sees 1 rank(s): "
            "Open MPI's launcher started a build for another MPI; this build uses MPICH Version: "
            "4.0.2");
  EXPECT_NE(launch_mismatch({"PMI_SIZE", 2, 0}, 1, "Open MPI v4.1.4")
                .find("MPICH's launcher (or srun --mpi=pmi2) started a build for another MPI"),
            std::string::npos);
  EXPECT_NE(launch_mismatch({"SLURM_STEP_NUM_TASKS", 3, 0}, 1, "MPICH Version: 4.0.2")
                .find("srun ran without the PMI plugin this MPI needs (--mpi=pmix for Open MPI, "
                      "--mpi=pmi2 for MPICH)"),
            std::string::npos);
}

TEST(LaunchCheck, SrunWithoutAPmiPluginIsToldBeforeMpiStarts) {
  const std::pair<std::map<std::string, std::string>, bool> cases[] = {
      {{{"SLURM_STEP_NUM_TASKS", "3"}}, true},
      {{{"SLURM_STEP_NUM_TASKS", "3"}, {"PMIX_RANK", "0"}}, false},
      {{{"SLURM_STEP_NUM_TASKS", "3"}, {"PMI_RANK", "0"}, {"PMI_FD", "5"}}, false},
      {{{"SLURM_STEP_NUM_TASKS", "1"}, {"OMPI_COMM_WORLD_RANK", "0"}}, false},
      {{{"SLURM_STEP_NUM_TASKS", "1"}}, false},  // a world of one is one
      {{}, false},
  };
  for (const auto& [environment, told] : cases) {
    launch_environment = environment;
    const std::string line = started_without_pmi(launch_getenv);
    EXPECT_EQ(!line.empty(), told) << line;
    if (told) {
      EXPECT_EQ(line,
                "srun started 3 tasks (SLURM_STEP_NUM_TASKS) without a PMI plugin to join "
                "them into one MPI world: give srun --mpi=pmix for Open MPI, --mpi=pmi2 "
                "for MPICH");
    }
  }
}

}  // namespace
