// Hostlists as Slurm writes them, both ways, and rank numbers as ranges.

#include "fleet/hostlist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scenebench::expand_hostlist;
using scenebench::hostlist;
using scenebench::number_ranges;
using scenebench::ranks_on_hosts;

struct Case {
  std::vector<std::string> hosts;  // in the order written by expand_hostlist
  std::string list;
};

// Each pair is checked in both directions, so a row only fits here if its hosts are already sorted
// and free of repeats and its list is exactly what hostlist writes. A form that can be read but is
// never written, such as node[3,1], would fail the first half.
const Case kCases[] = {
    {{}, ""},
    {{"login"}, "login"},
    {{"node7"}, "node7"},
    {{"node1", "node2", "node3"}, "node[1-3]"},
    {{"node001", "node002", "node003", "node005"}, "node[001-003,005]"},
    {{"node9", "node10", "node11"}, "node[9-11]"},  // no padding: the width grows
    {{"node098", "node099", "node100"}, "node[098-100]"},
    {{"n8", "n09"}, "n[8,09]"},                            // one value, two widths: not one range
    {{"gpu1-ib", "gpu2-ib", "gpu4-ib"}, "gpu[1-2,4]-ib"},  // a suffix
    {{"a1", "a2", "b1", "b2", "login"}, "a[1-2],b[1-2],login"},  // several prefixes
    {{"rack1n3", "rack1n4"}, "rack1n[3-4]"},                     // the last number ranges
};

TEST(Hostlist, WritesAndReadsBack) {
  for (const Case& c : kCases) {
    EXPECT_EQ(hostlist(c.hosts), c.list);
    const auto expanded = expand_hostlist(c.list);
    // Guards the dereference below: a refused list ends the test here instead of reading an empty
    // optional.
    ASSERT_TRUE(expanded) << c.list;
    EXPECT_EQ(*expanded, c.hosts) << c.list;
  }
}

TEST(Hostlist, SortsAndDropsRepeats) {
  // Numbers sort by value, so node10 follows node3, where plain text order would put it right
  // after node1.
  EXPECT_EQ(hostlist({"node3", "node1", "node2", "node1", "login", "node10"}),
            "login,node[1-3,10]");
}

TEST(Hostlist, ReadsWhatSlurmWrites) {
  // Two bracket groups multiply out with the last one running fastest.
  EXPECT_EQ(*expand_hostlist("r[1-2]n[01-02],x"),
            (std::vector<std::string>{"r1n01", "r1n02", "r2n01", "r2n02", "x"}));
  // Reading keeps the order as written; only hostlist sorts.
  EXPECT_EQ(*expand_hostlist("node[3,1]"), (std::vector<std::string>{"node3", "node1"}));
}

TEST(Hostlist, RefusesWhatIsNoHostlist) {
  for (const char* bad : {"node[1-3", "node1-3]", "node[3-1]", "node[]", "node[a-b]", "a,,b", "a,",
                          "node[[1]]", "node[1-2-3]"}) {
    EXPECT_FALSE(expand_hostlist(bad)) << bad;
  }
  // A hostile list cannot make a billion names.
  EXPECT_FALSE(expand_hostlist("n[0-999999999]"));
  // No single range here is large, but their product is 1000 * 1000 * 1000 names.
  EXPECT_FALSE(expand_hostlist("a[1-1000][1-1000][1-1000]"));
  // The limit is inclusive and counts names over the whole list: five pass, and x as a sixth
  // refuses everything rather than cutting the list short.
  EXPECT_EQ(expand_hostlist("n[1-5]", 5)->size(), 5u);
  EXPECT_FALSE(expand_hostlist("n[1-5],x", 5));
}

TEST(Hostlist, NumbersAsRanges) {
  EXPECT_EQ(number_ranges({}), "");
  EXPECT_EQ(number_ranges({4}), "4");
  EXPECT_EQ(number_ranges({7, 0, 1, 2, 3, 3}), "0-3,7");
  EXPECT_EQ(number_ranges({1, 3, 5, 6}), "1,3,5-6");
}

TEST(Hostlist, RanksOnTheirHosts) {
  // Ranks and hosts are sorted separately, so the text does not pair rank 250 with cn251.
  EXPECT_EQ(ranks_on_hosts({250, 17, 18}, {"cn251", "cn018", "cn019"}),
            "17-18,250 (cn[018-019,251])");
  EXPECT_EQ(ranks_on_hosts({0, 1}, {"solo", "solo"}), "0-1 (solo)");
}

}  // namespace
