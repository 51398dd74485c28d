// The MPI side of scenebench-mpi: options, the check of the launch, the timed
// rounds after a start that every rank reports to, and the gathering of every
// rank's results on rank 0. A rank that dies ends the job through MPI's
// runtime; one that falls silent, through the bound on every wait.

#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/facts.hpp"
#include "build_info.hpp"
#include "fleet/bounded_exchange.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_json.hpp"
#include "fleet/fleet_junit.hpp"
#include "fleet/fleet_options.hpp"
#include "fleet/fleet_prometheus.hpp"
#include "fleet/fleet_summary.hpp"
#include "fleet/fleet_table.hpp"
#include "fleet/hostlist.hpp"
#include "fleet/job_part.hpp"
#include "fleet/launch_check.hpp"
#include "fleet/rank_message.hpp"
#include "info/context.hpp"
#include "info/context_format.hpp"
#include "info/machine_state.hpp"
#include "info/openmp_environment.hpp"
#include "info/openmp_settings.hpp"
#include "kernels/kernel.hpp"
#include "system/names.hpp"
#include "system/output_file.hpp"

namespace scenebench {

namespace {

// The context as one JSON object, into result with the entries that the
// fleet compares between ranks.
void take_context(RankResult& result) {
  const std::vector<ContextEntry> context = gather_context();
  for (const ContextEntry& entry : context) {
    const auto* text = std::get_if<std::string>(&entry.value);
    if (!text) continue;
    if (entry.key == "build_id") result.build_id = *text;
    if (entry.key == "compiler") result.compiler = *text;
    if (entry.key == "openmp_runtime") result.openmp_runtime = *text;
    if (entry.key == "processor") result.processor = *text;
    if (entry.key == "kernel_release") result.kernel_release = *text;
  }
  std::ostringstream json;
  write_context_json(json, context);
  result.context_json = json.str();
  while (!result.context_json.empty() && result.context_json.back() == '\n') {
    result.context_json.pop_back();
  }
}

// The node, told apart from others of its host name: its boot id and its
// network namespace (nodes of a virtual cluster share the boot); "" where
// neither can be read.
std::string node_identity() {
  std::string boot_id;
  std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot_id);
  char namespace_name[64] = {};
  const ssize_t length = ::readlink("/proc/self/ns/net", namespace_name, sizeof namespace_name - 1);
  if (boot_id.empty() && length <= 0) return "";
  return boot_id + ' ' + (length > 0 ? std::string(namespace_name, length) : "");
}

// The MPI implementation's name for itself, up to its first comma, blanks
// squeezed: "Open MPI v4.1.4", "MPICH Version: 4.0.2".
std::string mpi_library() {
  char version[MPI_MAX_LIBRARY_VERSION_STRING] = {};
  int length = 0;
  MPI_Get_library_version(version, &length);
  std::string name;
  for (const char c : std::string_view(version, static_cast<std::size_t>(length))) {
    if (c == ',' || c == '\n') break;
    const bool blank = c == ' ' || c == '\t';
    if (blank && (name.empty() || name.back() == ' ')) continue;
    name += blank ? ' ' : c;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

const char* environment_variable(const char* name) { return std::getenv(name); }

// How long MPI_Finalize may take once every rank has reached it.
constexpr int FINALIZE_GRACE_SECONDS = 10;
// How long a rank waits after its last exchange before MPI_Finalize: long
// enough for its peers to leave their polling of that exchange, so that none
// is still answering a flush of MPICH's UCX finalization while another waits
// on it in the launcher's barrier (bounded_exchange.hpp).
constexpr auto AFTER_EXCHANGES = std::chrono::milliseconds(200);

// MPI_Finalize, bounded, on every way out after MPI_Init: MPICH over UCX's
// TCP transport can leave the ranks in it for good, each waiting on another
// that has gone on to the launcher's final barrier. Everything is written by
// then: the rank ends with its status after the grace, the last resort.
int finish(int status) {
  end_process_after(FINALIZE_GRACE_SECONDS, status);
  MPI_Finalize();
  return status;
}

// finish, on a way out once the ranks have exchanged messages.
int finish_after_exchanges(int status) {
  std::this_thread::sleep_for(AFTER_EXCHANGES);
  return finish(status);
}

// Where the launch gave the tasks no PMI to form MPI's world: said by task 0
// alone, before MPI_Init, which some MPIs cannot get past in such a launch.
bool refused_without_pmi() {
  const std::string without = started_without_pmi(environment_variable);
  if (without.empty()) return false;
  const char* task = std::getenv("SLURM_PROCID");
  if (!task || std::string_view(task) == "0") std::cerr << "scenebench-mpi: " << without << '\n';
  return true;
}

// The status of a command line that asks for no run: a bad argument, said in
// one line and a pointer to --help, or --help or --version, answered. Rank 0
// alone writes.
int answer_without_a_run(int rank, const FleetOptions& options, const std::string& error) {
  if (!error.empty()) {
    if (rank == 0) {
      std::cerr << "scenebench-mpi: " << error
                << "\nTry 'scenebench-mpi --help' for more information.\n";
    }
    return EXIT_USAGE;
  }
  if (rank == 0) {
    if (options.help) {
      std::cout << fleet_usage();
    } else {
      std::cout << "scenebench-mpi " << build_info::VERSION << " (build " << build_info::BUILD_ID
                << ")\n";
    }
  }
  return EXIT_OK;
}

// Whether the launcher started more tasks than MPI's world of `size` holds.
// Checked before any exchange: a task of such a launch is a world of its own,
// with no other rank to wait for or to tell. Every task that finds it says
// so, with its number: where one node runs a build for another MPI, that
// node's task alone finds it.
bool launch_mismatched(int size) {
  const auto launch = announced_launch(environment_variable);
  if (!launch) return false;
  const std::string mismatch = launch_mismatch(*launch, size, mpi_library());
  if (mismatch.empty()) return false;
  // One write, so that the tasks' lines do not interleave.
  std::cerr << "scenebench-mpi: " +
                   (launch->rank ? "task " + std::to_string(*launch->rank) + ": " : "") + mismatch +
                   '\n';
  return true;
}

// This rank's host, as MPI names it.
std::string processor_name() {
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  return std::string(name, static_cast<std::size_t>(length));
}

// The files the options ask for, each once.
std::vector<const std::string*> outputs_of(const FleetOptions& options) {
  std::vector<const std::string*> paths;
  for (const std::string* path :
       {&options.json_path, &options.junit_path, &options.prometheus_path}) {
    if (!path->empty()) paths.push_back(path);
  }
  return paths;
}

// Whether every rank was given the same options (--part aside), checked
// before anything else: ranks that would run other rounds, or write other
// outputs, would wait on each other until the timeout. Rank 0 names the
// ranks that differ and how, once for each difference. The status, on every
// rank: EXIT_USAGE where they differ.
int agree_on_options(BoundedExchange& exchange, int rank, const std::string& host,
                     const FleetSettings& mine, std::vector<std::string>& hosts) {
  const auto told = exchange.gather(message_field(host) + encode_settings(mine), "at the start");
  int status = EXIT_OK;
  if (rank == 0) {
    std::vector<std::string> differences;
    std::map<std::string, std::pair<std::vector<int>, std::vector<std::string>>> had_by;
    for (std::size_t r = 0; r < told.size(); ++r) {
      std::string_view message = told[r];
      hosts.push_back(take_message_field(message).value_or("?"));
      const auto settings = decode_settings(message);
      const std::string difference =
          settings ? settings_difference(*settings, mine) : "options that cannot be read";
      if (difference.empty()) continue;
      auto& [ranks, their_hosts] = had_by[difference];
      if (ranks.empty()) differences.push_back(difference);
      ranks.push_back(static_cast<int>(r));
      their_hosts.push_back(printable(hosts.back()));
    }
    for (const std::string& difference : differences) {
      const auto& [ranks, their_hosts] = had_by[difference];
      std::cerr << "scenebench-mpi: rank(s) " + ranks_on_hosts(ranks, their_hosts) + ": " +
                       difference + "; every rank takes the same options (--part aside)\n";
      status = EXIT_USAGE;
    }
    exchange.know_hosts(hosts);
  }
  return exchange.share(status, "at the start");
}

// The start, before anything is run: every rank reports what is unsound in
// its OpenMP settings, if anything (LLVM's libomp may abort or hang on some;
// a team larger than the node can start crashes), and rank 0 checks that the
// JSON can be written. Rank 0 says each problem once, with the ranks and
// hosts that have it. The fleet's status, on every rank.
int start(BoundedExchange& exchange, int rank, const std::vector<std::string>& hosts,
          const FleetOptions& options) {
  const std::string problem = openmp_start_problem(environment_variable);
  const auto reports = exchange.gather(problem, "at the start");
  int status = EXIT_OK;
  if (rank == 0) {
    std::vector<std::string> problems;  // each once, in the order of their first ranks
    std::map<std::string, std::pair<std::vector<int>, std::vector<std::string>>> had_by;
    for (std::size_t r = 0; r < reports.size(); ++r) {
      if (reports[r].empty()) continue;
      auto& [ranks, their_hosts] = had_by[reports[r]];
      if (ranks.empty()) problems.push_back(reports[r]);
      ranks.push_back(static_cast<int>(r));
      their_hosts.push_back(r < hosts.size() ? printable(hosts[r]) : "?");
    }
    for (const std::string& told : problems) {
      const auto& [ranks, their_hosts] = had_by[told];
      std::cerr << "scenebench-mpi: rank(s) " + ranks_on_hosts(ranks, their_hosts) + ": " + told +
                       '\n';
      status = EXIT_BAD_OPENMP_ENVIRONMENT;
    }
    for (const std::string* path : outputs_of(options)) {
      if (status != EXIT_OK) break;
      if (const OutputProblem output = check_output(*path, options.force)) {
        std::cerr << "scenebench-mpi: " << output_problem_line(printable(*path), output, "--force")
                  << '\n';
        status = output.kind == OutputProblem::exists ? EXIT_USAGE : EXIT_FAILED;
      }
    }
  }
  return exchange.share(status, "at the start");
}

// The part of the job this rank was started in: --part's name, a Slurm
// heterogeneous job's component, or the program of an MPMD launch; "" where
// none is known. Rank 0 drops them where every rank's is the same.
std::string job_part(const FleetOptions& options, const std::string& host) {
  if (!options.part.empty()) return options.part;
  const char* slurm_node = std::getenv("SLURMD_NODENAME");
  if (std::string component = slurm_component(environment_variable, slurm_node ? slurm_node : host);
      !component.empty()) {
    return component;
  }
  int* appnum = nullptr;
  int known = 0;
  MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_APPNUM, &appnum, &known);
  return known && *appnum >= 0 ? "program " + std::to_string(*appnum) : "";
}

// This rank's rounds, each started with every rank's, and what it ran on.
RankResult run_rounds(BoundedExchange& exchange, int rank, const std::string& host, int rounds,
                      std::int32_t (*run)()) {
  RankResult mine;
  mine.rank = rank;
  mine.host = host;
  for (int round = 0; round < rounds; ++round) {
    if (round > 0) {  // the first round starts as the start ends
      const std::string when = "at the start of round " + std::to_string(round + 1);
      exchange.gather("", when);
      exchange.share(EXIT_OK, when);
    }
    mine.start_seconds.push_back(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    const auto start = std::chrono::steady_clock::now();
    mine.totals.push_back(run());
    const auto end = std::chrono::steady_clock::now();
    mine.wall_seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  // After the rounds, so that the first one's time holds the thread team's
  // start-up, as the benchmark's own does.
  mine.threads = static_cast<int>(threads_of_a_parallel_region());
  mine.usable_processors = static_cast<int>(processors_this_process_may_use());
  mine.host_processors = static_cast<int>(online_processors());
  mine.kernel = kernel_in_use().name;
  mine.node = node_identity();
  take_context(mine);
  return mine;
}

// Rank 0's verdict on every rank's results.
struct Judgement {
  std::vector<RankResult> results;
  FleetSummary summary;
  int status = EXIT_OK;
};

Judgement judge(const std::vector<std::string>& messages, const FleetOptions& options) {
  Judgement judged;
  for (int r = 0; r < static_cast<int>(messages.size()); ++r) {
    auto result = decode_rank_result(messages[r], r);
    if (!result) {
      std::cerr << "scenebench-mpi: rank " << r << " sent results that cannot be read\n";
      judged.status = EXIT_FAILED;
      return judged;
    }
    judged.results.push_back(std::move(*result));
  }
  // A job of one part (every rank's the same, such as srun's one program) has
  // no parts to tell apart.
  if (std::all_of(judged.results.begin(), judged.results.end(), [&](const RankResult& r) {
        return r.component == judged.results[0].component;
      })) {
    for (RankResult& r : judged.results) r.component.clear();
  }
  judged.summary = summarize_fleet(judged.results, KNOWN_TOTAL, options.slow_threshold_percent,
                                   options.allow_mixed_builds);
  if (!judged.summary.every_total_right) {
    judged.status = EXIT_WRONG_TOTAL;
  } else if (!judged.summary.every_build_same && !options.allow_mixed_builds) {
    judged.status = EXIT_MIXED_BUILDS;
  }
  return judged;
}

// Rank 0's table, and its JSON, JUnit XML and Prometheus file where asked;
// the status, EXIT_FAILED where any cannot be written after all.
int write_results(const Judgement& judged, const FleetOptions& options, int status) {
  write_fleet_table(std::cout, judged.results, judged.summary, KNOWN_TOTAL,
                    options.slow_threshold_percent, options.rows);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "scenebench-mpi: the table cannot be written to standard output: "
              << std::strerror(errno) << '\n';
    std::cout.clear();
    status = status == EXIT_OK ? EXIT_FAILED : status;
  }
  // Each rare where it could be written at the start: this rank's status
  // alone says so, which the launcher passes on.
  const auto put = [&](const std::string& path, const std::ostringstream& text) {
    if (const OutputProblem problem = write_output(path, text.str(), options.force)) {
      std::cerr << "scenebench-mpi: " << output_problem_line(printable(path), problem, "--force")
                << '\n';
      if (status == EXIT_OK) status = EXIT_FAILED;
    }
  };
  const double threshold = options.slow_threshold_percent;
  if (!options.json_path.empty()) {
    std::ostringstream text;
    write_fleet_json(text, judged.results, judged.summary, KNOWN_TOTAL, threshold);
    put(options.json_path, text);
  }
  if (!options.junit_path.empty()) {
    std::ostringstream text;
    write_fleet_junit(text, judged.results, judged.summary, KNOWN_TOTAL, threshold);
    put(options.junit_path, text);
  }
  if (!options.prometheus_path.empty()) {
    std::ostringstream text;
    write_fleet_prometheus(text, judged.results, judged.summary);
    put(options.prometheus_path, text);
  }
  return status;
}

}  // namespace

int fleet_main(int argc, char** argv, std::int32_t (*run)()) {
#if defined(SIGPIPE)
  // A table into a pipe whose reader has gone is a failed write, said in
  // one line, not the end of rank 0 by a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (refused_without_pmi()) return EXIT_LAUNCH_MISMATCH;
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  std::string error;
  const FleetOptions options = parse_fleet_options(argc, argv, error);
  const std::string host = processor_name();
  // Every rank's options first, each rank bound by its own timeout, or the
  // default where its command line is bad: an MPMD launch may give its ranks
  // different ones.
  BoundedExchange exchange(rank, size,
                           error.empty() ? options.timeout_seconds : FLEET_DEFAULT_TIMEOUT_SECONDS);
  exchange.know_own_host(host);
  std::vector<std::string> hosts;
  if (size > 1) {
    if (const int status =
            agree_on_options(exchange, rank, host, shared_settings(options, error), hosts);
        status != EXIT_OK) {
      return finish_after_exchanges(status);
    }
  } else {
    hosts = {host};
  }
  if (!error.empty() || options.help || options.version) {
    return finish_after_exchanges(answer_without_a_run(rank, options, error));
  }
  if (launch_mismatched(size)) return finish(EXIT_LAUNCH_MISMATCH);

  if (const int status = start(exchange, rank, hosts, options); status != EXIT_OK) {
    return finish_after_exchanges(status);
  }
  RankResult mine = run_rounds(exchange, rank, host, options.repeat, run);
  mine.component = job_part(options, host);
  const auto messages = exchange.gather(encode_rank_result(mine), "with its results");

  // Rank 0 judges the results; every rank learns the fleet's status and says
  // it has it; only then does rank 0 print and write. A rank that falls silent
  // at the end, or rank 0 resuming after the others gave up on it, leaves no
  // table and no file that would look like a fleet's.
  Judgement judged;
  if (rank == 0) judged = judge(messages, options);
  int status = exchange.share(judged.status, "after the results");
  exchange.gather("", "at the end");
  if (rank == 0 && status != EXIT_FAILED) status = write_results(judged, options, status);
  exchange.barrier("at MPI_Finalize");
  std::cout.flush();
  return finish_after_exchanges(status);
}

}  // namespace scenebench
