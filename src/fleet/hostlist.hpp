#pragma once

// Host names as Slurm's tools write them: "node[001-128,130],gpu[1-2]-ib",
// a comma-separated list in which a bracket holds numbers and ranges of
// them, zero padding kept. Several hosts are named this way wherever the
// fleet names them, so that a partition of hundreds of nodes reads in a line.

#include <optional>
#include <string>
#include <vector>

namespace scenebench {

// The hosts as a hostlist: sorted, each once, the hosts that differ only in
// the last number of their names (same prefix, same suffix) in one bracket,
// consecutive numbers as a range. "" for no hosts.
std::string hostlist(std::vector<std::string> hosts);

// The hosts a hostlist names, in its order, each bracket expanded (several
// brackets in a name give every combination); nullopt where the text is not
// a hostlist (an unclosed bracket, a range from high to low) or names more
// than max_hosts.
std::optional<std::vector<std::string>> expand_hostlist(const std::string& list,
                                                        std::size_t max_hosts = 1000000);

// Numbers such as ranks as ranges: {0, 1, 2, 3, 7} as "0-3,7"; sorted, each
// once.
std::string number_ranges(std::vector<int> numbers);

// Ranks and the hosts they ran on, as the fleet names several of them:
// "17-18,250 (cn[018-019,251])".
std::string ranks_on_hosts(std::vector<int> ranks, std::vector<std::string> hosts);

}  // namespace scenebench
