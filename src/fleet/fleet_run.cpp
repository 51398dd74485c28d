// The MPI side of scenebench-mpi: options, the timed rounds after barriers,
// and the gathering of every rank's results on rank 0. MPI does all start-up
// and communication; a rank that dies ends the job through MPI's runtime.

#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_info.hpp"
#include "context.hpp"
#include "fleet.hpp"
#include "fleet_summary.hpp"
#include "kernel.hpp"
#include "openmp_environment.hpp"
#include "passes.hpp"

namespace scenebench {

namespace {

constexpr char USAGE[] =
    "Usage: mpirun [MPI options] scenebench-mpi [--repeat N] [--slow-threshold PERCENT]\n"
    "                                          [--json FILE]\n"
    "Runs scenebench's whole run on every rank at once (after a barrier), times each rank\n"
    "with a monotonic clock, checks every total and flags the ranks slower than the\n"
    "fleet's median. Started without mpirun, it is a fleet of one.\n"
    "\n"
    "  --repeat N                rounds, each after a barrier (default 1)\n"
    "  --slow-threshold PERCENT  flag ranks slower than the median by more (default 10)\n"
    "  --json FILE               also write the results as JSON\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0, every total right; 1, the JSON could not be written; 2, a bad\n"
    "argument; 3, a wrong total on some rank; 4, a malformed OMP_NUM_THREADS or\n"
    "OMP_THREAD_LIMIT.\n";

struct Options {
  int repeat = 1;
  double slow_threshold_percent = 10.0;
  std::string json_path;
  bool help = false;
  bool version = false;
};

bool parse_int(std::string_view text, int& value) {
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1;
}

bool parse_percent(std::string_view text, double& value) {
  if (text.ends_with('%')) text.remove_suffix(1);
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size() && value >= 0.0 && value < 1e6;
}

// The options, or a one-line complaint in error.
Options parse_options(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc && error.empty(); ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    const auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--help" && !has_value) {
      options.help = true;
    } else if (arg == "--version" && !has_value) {
      options.version = true;
    } else if (arg == "--repeat") {
      if (!take_value() || !parse_int(value, options.repeat)) {
        error = "--repeat takes a whole number of rounds from 1 to 999999";
      }
    } else if (arg == "--slow-threshold") {
      if (!take_value() || !parse_percent(value, options.slow_threshold_percent)) {
        error = "--slow-threshold takes a percentage of 0 or more, such as 10";
      }
    } else if (arg == "--json") {
      if (!take_value() || value.empty()) error = "--json takes a file name";
      options.json_path = value;
    } else {
      error = "unrecognized argument '" + std::string(argv[i]) + "'";
    }
  }
  return options;
}

// Every rank's string, on rank 0 (empty elsewhere).
std::vector<std::string> gather_strings(const std::string& mine, int rank, int size) {
  const int length = static_cast<int>(mine.size());
  std::vector<int> lengths(rank == 0 ? size : 0);
  MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> offsets(lengths.size());
  int all = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    offsets[i] = all;
    all += lengths[i];
  }
  std::vector<char> bytes(static_cast<std::size_t>(all));
  MPI_Gatherv(mine.data(), length, MPI_CHAR, bytes.data(), lengths.data(), offsets.data(), MPI_CHAR,
              0, MPI_COMM_WORLD);
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    strings.emplace_back(bytes.data() + offsets[i], static_cast<std::size_t>(lengths[i]));
  }
  return strings;
}

std::string context_json() {
  std::ostringstream json;
  write_context_json(json, gather_context());
  std::string text = json.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Writes text to path under a temporary name first, so that a failed write
// leaves no half-written file; false where it fails.
bool write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp-" + std::to_string(static_cast<long long>(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// Whether any rank says yes.
bool any_rank(bool mine) {
  int flag = mine ? 1 : 0, any = 0;
  MPI_Allreduce(&flag, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return any != 0;
}

int finish(int status) {
  MPI_Finalize();
  return status;
}

}  // namespace

int fleet_main(int argc, char** argv, std::int32_t (*run)()) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  std::string error;
  const Options options = parse_options(argc, argv, error);
  if (!error.empty()) {
    if (rank == 0) {
      std::cerr << "scenebench-mpi: " << error << "\nTry 'scenebench-mpi --help'.\n";
    }
    return finish(FLEET_EXIT_USAGE);
  }
  if (options.help || options.version) {
    if (rank == 0) {
      if (options.help) {
        std::cout << USAGE;
      } else {
        std::cout << "scenebench-mpi " << build_info::VERSION << " (build " << build_info::BUILD_ID
                  << ")\n";
      }
    }
    return finish(FLEET_EXIT_OK);
  }
  // LLVM's libomp may abort or hang on these, leaving the other ranks waiting.
  const std::string problem =
      openmp_environment_problem([](const char* name) -> const char* { return std::getenv(name); });
  if (!problem.empty()) std::cerr << "scenebench-mpi: rank " << rank << ": " << problem << '\n';
  if (any_rank(!problem.empty())) return finish(FLEET_EXIT_BAD_OPENMP_ENV);

  std::vector<double> walls;
  std::vector<std::int32_t> totals;
  for (int round = 0; round < options.repeat; ++round) {
    MPI_Barrier(MPI_COMM_WORLD);
    const auto start = std::chrono::steady_clock::now();
    totals.push_back(run());
    const auto end = std::chrono::steady_clock::now();
    walls.push_back(std::chrono::duration<double>(end - start).count());
  }

  char host[MPI_MAX_PROCESSOR_NAME] = {};
  int host_length = 0;
  MPI_Get_processor_name(host, &host_length);
  const int threads = omp_get_max_threads();

  std::vector<int> all_threads(rank == 0 ? size : 0);
  MPI_Gather(&threads, 1, MPI_INT, all_threads.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<double> all_walls(rank == 0 ? walls.size() * size : 0);
  MPI_Gather(walls.data(), options.repeat, MPI_DOUBLE, all_walls.data(), options.repeat, MPI_DOUBLE,
             0, MPI_COMM_WORLD);
  std::vector<std::int32_t> all_totals(rank == 0 ? totals.size() * size : 0);
  MPI_Gather(totals.data(), options.repeat, MPI_INT32_T, all_totals.data(), options.repeat,
             MPI_INT32_T, 0, MPI_COMM_WORLD);
  const auto hosts =
      gather_strings(std::string(host, static_cast<std::size_t>(host_length)), rank, size);
  const auto kernels = gather_strings(kernel_in_use().name, rank, size);
  const auto contexts = gather_strings(context_json(), rank, size);

  int status = FLEET_EXIT_OK;
  if (rank == 0) {
    std::vector<RankResult> results;
    for (int r = 0; r < size; ++r) {
      const auto first = static_cast<std::ptrdiff_t>(r) * options.repeat;
      results.push_back({r,
                         hosts[r],
                         all_threads[r],
                         kernels[r],
                         {all_walls.begin() + first, all_walls.begin() + first + options.repeat},
                         {all_totals.begin() + first, all_totals.begin() + first + options.repeat},
                         contexts[r]});
    }
    const FleetSummary summary =
        summarize_fleet(results, KNOWN_TOTAL, options.slow_threshold_percent);
    write_fleet_table(std::cout, results, summary, KNOWN_TOTAL, options.slow_threshold_percent);
    std::cout.flush();
    if (!summary.every_total_right) status = FLEET_EXIT_WRONG_TOTAL;
    if (!options.json_path.empty()) {
      std::ostringstream json;
      write_fleet_json(json, results, summary, KNOWN_TOTAL, options.slow_threshold_percent);
      if (!write_file(options.json_path, json.str())) {
        std::cerr << "scenebench-mpi: " << options.json_path << ": cannot be written\n";
        if (status == FLEET_EXIT_OK) status = FLEET_EXIT_FAILED;
      }
    }
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return finish(status);
}

}  // namespace scenebench
