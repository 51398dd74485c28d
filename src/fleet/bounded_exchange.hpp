#pragma once

// The fleet's exchanges between ranks, each bounded in time. A rank that is
// stopped, hangs in the kernel or has lost its link would otherwise leave the
// others waiting until the scheduler's limit, or forever: here, rank 0 names
// every rank it has not heard from by the deadline, in one line, and ends the
// job through MPI_Abort so that the scheduler frees the nodes. Waiting polls
// with short sleeps, not a spin at full speed.

#include <string>
#include <vector>

namespace scenebench {

// Ends this process with `status` `seconds` from now, whatever MPI is doing
// then: for the calls that may wait on a link that is gone (MPI_Abort,
// MPI_Finalize), once everything the rank has to say is written.
void end_process_after(int seconds, int status);

class BoundedExchange {
 public:
  BoundedExchange(int rank, int size, double timeout_seconds);

  // Every rank's message, on rank 0 in rank order (empty elsewhere). `when`
  // says in the line that names a rank not heard from what it was missing at,
  // such as "at the start of round 2".
  std::vector<std::string> gather(const std::string& mine, const std::string& when);

  // Rank 0's value, on every rank. The other ranks wait twice as long as rank 0
  // does for them, so that where a rank is stuck it is rank 0 that names it.
  int share(int value, const std::string& when);

  // Returns once every rank has called it, within the exchanges' bounds;
  // ends the job where a rank does not come. Through rank 0 alone (each rank
  // to rank 0, then rank 0 to each), so that every pair of ranks that ever
  // exchanged anything has sent both ways: MPICH 4.0's UCX finalization
  // disconnects every endpoint and waits for the disconnects before it enters
  // the launcher's final barrier, and over UCX's TCP transport an endpoint
  // that has sent anything is flushed by a message its peer must answer from
  // its progress loop, which a peer already in that barrier never does (fixed
  // in MPICH 4.2: pull requests 6593 and 6596 of pmodels/mpich). A barrier of
  // MPI's own (dissemination) leaves pairs that sent one way only.
  void barrier(const std::string& when);

  // The ranks' hosts, once rank 0 knows them, for the lines that name ranks.
  void know_hosts(std::vector<std::string> hosts);

  // This rank's host, for its own line where rank 0 falls silent.
  void know_own_host(const std::string& host);

 private:
  [[noreturn]] void end_job(const std::string& line) const;
  // "2-3 (node[3-4])": the ranks and their hosts, as ranges.
  std::string named(const std::vector<int>& ranks) const;
  // The next exchange's tag, the same on every rank: every rank makes the
  // same exchanges in the same order.
  int next_tag();

  int rank_, size_;
  int exchanges_ = 0;
  double timeout_seconds_;
  std::vector<std::string> hosts_;
  std::string own_host_;
};

}  // namespace scenebench
