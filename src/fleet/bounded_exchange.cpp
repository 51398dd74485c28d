#include "fleet/bounded_exchange.hpp"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "fleet/fleet.hpp"
#include "fleet/hostlist.hpp"
#include "system/names.hpp"

namespace scenebench {

namespace {

// Each exchange has a tag of its own, in a cycle that every MPI allows
// (MPI_TAG_UB is at least 32767): rank 0 can then take a gather's messages
// in the order they come, from any source, without taking the next
// exchange's message of a rank that has gone on.
constexpr int TAG_CYCLE = 32000;
// How long a rank waits for MPI_Abort to end it before it ends itself.
constexpr int ABORT_GRACE_SECONDS = 5;

using Clock = std::chrono::steady_clock;

// Sleeps between polls, from 50 microseconds doubling up to 2 milliseconds:
// an exchange that completes at once costs little, and a long wait costs
// next to no processor time.
class Pause {
 public:
  // Successive waits last 50, 100, 200, 400, 800 and 1600 microseconds, then 2000 from there on,
  // as 3200 is cut to the cap.
  void wait() {
    std::this_thread::sleep_for(length_);
    length_ = std::min(length_ * 2, std::chrono::microseconds(2000));
  }
  void reset() { length_ = std::chrono::microseconds(50); }

 private:
  std::chrono::microseconds length_{50};
};

// The steady clock keeps a change of the system's time from shortening or stretching a deadline.
Clock::time_point deadline_after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// %g drops trailing zeros: 30.0 reads "30" and 2.5 reads "2.5", where std::to_string would give
// "30.000000".
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

BoundedExchange::BoundedExchange(int rank, int size, double timeout_seconds)
    : rank_(rank), size_(size), timeout_seconds_(timeout_seconds) {}

void BoundedExchange::know_hosts(std::vector<std::string> hosts) { hosts_ = std::move(hosts); }

void BoundedExchange::know_own_host(const std::string& host) { own_host_ = printable(host); }

std::string BoundedExchange::named(const std::vector<int>& ranks) const {
  std::vector<std::string> hosts;
  for (const int rank : ranks) {
    const auto index = static_cast<std::size_t>(rank);
    hosts.push_back(index < hosts_.size() ? printable(hosts_[index]) : "host unknown");
  }
  return ranks_on_hosts(ranks, std::move(hosts));
}

int BoundedExchange::next_tag() { return 1 + exchanges_++ % TAG_CYCLE; }

void end_process_after(int seconds, int status) {
  // The thread is detached so that the caller can go on into a call that may block; it copies both
  // values because the caller's frame may be gone when it wakes. std::_Exit runs no destructors or
  // exit handlers, which could themselves block.
  std::thread([seconds, status] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(status);
  }).detach();
}

void BoundedExchange::end_job(const std::string& line) const {
  std::cerr << "scenebench-mpi: " + line + '\n' << std::flush;  // one write
  // MPI_Abort asks the launcher to end every rank, and may itself wait on a
  // link that is gone: this rank ends its own process a few seconds on.
  end_process_after(ABORT_GRACE_SECONDS, EXIT_SILENT_RANK);
  MPI_Abort(MPI_COMM_WORLD, EXIT_SILENT_RANK);
  std::_Exit(EXIT_SILENT_RANK);  // MPI_Abort does not return; should it, end anyway
}

std::vector<std::string> BoundedExchange::gather(const std::string& mine, const std::string& when) {
  const int tag = next_tag();
  if (rank_ != 0) {
    // Small messages leave at once; a large one waits for rank 0 to take it.
    MPI_Request request;
    MPI_Isend(mine.data(), static_cast<int>(mine.size()), MPI_CHAR, 0, tag, MPI_COMM_WORLD,
              &request);
    const auto deadline = deadline_after(2 * timeout_seconds_);
    Pause pause;
    for (int done = 0;;) {
      MPI_Test(&request, &done, MPI_STATUS_IGNORE);
      if (done) return {};
      if (Clock::now() > deadline) {
        end_job("rank " + std::to_string(rank_) + " (" + own_host_ + "): rank 0 took nothing " +
                when + " within " + seconds_text(2 * timeout_seconds_) + " s; ending the job");
      }
      pause.wait();
    }
  }
  std::vector<std::string> messages(static_cast<std::size_t>(size_));
  std::vector<bool> heard(messages.size(), false);
  messages[0] = mine;
  heard[0] = true;
  int missing = size_ - 1;
  const auto deadline = deadline_after(timeout_seconds_);
  Pause pause;
  while (missing > 0) {
    // Whatever has come, from any rank: a poll costs what arrived, not the
    // ranks, so that a fleet of thousands is gathered in time linear in them.
    bool progress = false;
    for (int arrived = 1; arrived && missing > 0;) {
      MPI_Status status;
      MPI_Iprobe(MPI_ANY_SOURCE, tag, MPI_COMM_WORLD, &arrived, &status);
      if (!arrived) break;
      const int source = status.MPI_SOURCE;
      int length = 0;
      MPI_Get_count(&status, MPI_CHAR, &length);
      messages[source].resize(static_cast<std::size_t>(length));
      MPI_Recv(messages[source].data(), length, MPI_CHAR, source, tag, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      if (!heard[source]) --missing;  // one message per rank and tag: always so
      heard[source] = true;
      progress = true;
    }
    if (missing == 0) break;
    if (Clock::now() > deadline) {
      std::vector<int> silent;
      for (int source = 1; source < size_; ++source) {
        if (!heard[source]) silent.push_back(source);
      }
      end_job("rank(s) " + named(silent) + " sent nothing " + when + " within " +
              seconds_text(timeout_seconds_) +
              " s (--timeout): stopped, hung or cut off; ending the job");
    }
    if (progress) {
      pause.reset();
    } else {
      pause.wait();
    }
  }
  return messages;
}

int BoundedExchange::share(int value, const std::string& when) {
  const int tag = next_tag();
  std::vector<MPI_Request> requests;
  const bool root = rank_ == 0;
  if (root) {
    requests.resize(static_cast<std::size_t>(size_ - 1));
    for (int target = 1; target < size_; ++target) {
      MPI_Isend(&value, 1, MPI_INT, target, tag, MPI_COMM_WORLD, &requests[target - 1]);
    }
  } else {
    requests.resize(1);
    MPI_Irecv(&value, 1, MPI_INT, 0, tag, MPI_COMM_WORLD, &requests[0]);
  }
  const double waited = root ? timeout_seconds_ : 2 * timeout_seconds_;
  const auto deadline = deadline_after(waited);
  Pause pause;
  std::vector<bool> taken(requests.size(), false);
  for (;;) {
    bool all_taken = true;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (taken[i]) continue;
      int done = 0;
      MPI_Test(&requests[i], &done, MPI_STATUS_IGNORE);
      taken[i] = done != 0;
      all_taken = all_taken && taken[i];
    }
    if (all_taken) return value;
    if (Clock::now() > deadline) {
      if (!root) {
        end_job("rank " + std::to_string(rank_) + " (" + own_host_ + "): rank 0 sent nothing " +
                when + " within " + seconds_text(waited) +
                " s: stopped, hung or cut off; ending the job");
      }
      std::vector<int> silent;
      for (std::size_t i = 0; i < taken.size(); ++i) {
        if (!taken[i]) silent.push_back(static_cast<int>(i) + 1);
      }
      end_job("rank(s) " + named(silent) + " took nothing " + when + " within " +
              seconds_text(waited) + " s (--timeout): stopped, hung or cut off; ending the job");
    }
    pause.wait();
  }
}

void BoundedExchange::barrier(const std::string& when) {
  gather("", when);
  share(0, when);
}

}  // namespace scenebench
