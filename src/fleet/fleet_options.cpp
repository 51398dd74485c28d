/*
 * Turns a command line into options, writes the help text, and lets ranks compare what they were
 * given. A rank's options pass through shared_settings and encode_settings into a message;
 * decode_settings restores the pairs, and settings_difference puts into words how they depart from
 * rank 0's. A bad command line travels the same way, as a settings list that holds its error, so
 * one comparison covers both cases. Nothing here prints or exits: complaints go back to the caller
 * as text.
 */
#include "fleet/fleet_options.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "fleet/rank_message.hpp"
#include "info/context_format.hpp"
#include "info/exit_status_help.hpp"
#include "system/names.hpp"

namespace scenebench {

namespace {

// Digits only, with no sign or space. The limit of six characters keeps the sum at 999999 or less,
// far from overflowing an int; the last test refuses 0. On failure value may already have been
// changed.
bool parse_int(std::string_view text, int& value) {
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1;
}

// strtod needs a terminated string, which a string_view does not promise, hence the copy.
// Requiring end to be the copy's end refuses "10s" but takes "1e3". A NaN fails the comparison
// with 0, and infinity the upper bound.
bool parse_seconds(std::string_view text, double& value) {
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size() && value > 0.0 &&
         value <= MOST_TIMEOUT_SECONDS;
}

bool parse_percent(std::string_view text, double& value) {
  // One percent sign may follow the number, so "10%" and "10" both give 10.
  if (text.ends_with('%')) text.remove_suffix(1);
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  // The test for empty text matters here: given "" or a lone "%", strtod reads nothing and returns
  // 0, end equals the copy's end, and 0 is a threshold in range.
  return !copy.empty() && end == copy.c_str() + copy.size() && value >= 0.0 &&
         value <= MOST_SLOW_THRESHOLD_PERCENT;
}

// "--repeat 4", "--allow-mixed", "no --json": a setting as a message names it.
std::string setting_text(const std::pair<std::string, std::string>& setting) {
  const auto& [name, value] = setting;
  if (value.empty()) return "no " + name;
  if (value == "yes") return name;
  return name + ' ' + printable(value);
}

}  // namespace

// The defaults come from the constants, so a changed default shows here by itself, but the line
// breaks around it are fixed in the text.
std::string fleet_usage() {
  return "Usage: scenebench-mpi [OPTION]...\n"
         "Runs scenebench's whole run on every rank of an MPI job at once (after a\n"
         "barrier), times each rank with a monotonic clock, checks every total and flags\n"
         "the ranks slower than the median of their kind of node (processor model,\n"
         "processors, threads, kernel and build alike), and those with more OpenMP\n"
         "threads than processors. Start it under the MPI's launcher (mpirun [MPI options]\n"
         "scenebench-mpi, or srun --mpi=pmix for Open MPI, --mpi=pmi2 for MPICH); started\n"
         "alone, it is a fleet of one. A launch that started more tasks than MPI's world\n"
         "holds (a build for one MPI started by another's launcher, srun without its PMI\n"
         "plugin) is refused. Only rank 0 writes.\n"
         "\n"
         "  --repeat N                rounds, each after a barrier (default " +
         std::to_string(FLEET_DEFAULT_ROUNDS) +
         ", the\n"
         "                            fewest for a verdict on slow ranks)\n"
         "  --slow-threshold PERCENT  flag ranks slower than their kind's median by more,\n"
         "                            with 95% confidence from their rounds (default " +
         number_text(FLEET_DEFAULT_SLOW_THRESHOLD_PERCENT) +
         ")\n"
         "  --timeout SECONDS         end the job where a rank sends nothing for this long\n"
         "                            (default " +
         number_text(FLEET_DEFAULT_TIMEOUT_SECONDS) +
         ")\n"
         "  --json FILE               also write the results as JSON (a new file, or a\n"
         "                            device or pipe; an existing file with --force)\n"
         "  --junit FILE              also write a JUnit XML test case per node\n"
         "  --prometheus FILE         also write a text file for Prometheus' node\n"
         "                            exporter: per node its ratio and verdict\n"
         "  --force                   replace the files that the outputs name\n"
         "  --allow-mixed             time and compare ranks of another build than the\n"
         "                            fleet's (kernel, compiler, OpenMP runtime or build\n"
         "                            id) all the same, marked\n"
         "  --summary                 list only the flagged ranks, and a line per kind of\n"
         "                            node (the default past " +
         std::to_string(LARGE_FLEET_RANKS) +
         " ranks)\n"
         "  --all-ranks               list every rank, however many\n"
         "  --part NAME               name the part of the job this rank was started in,\n"
         "                            as each line of srun --multi-prog can (a Slurm\n"
         "                            heterogeneous job's components and an MPMD launch's\n"
         "                            programs are named without it)\n"
         "  --help, --version\n"
         "\n" +
         exit_status_help("scenebench-mpi");
}

// Stops at the first bad argument, leaving the options only partly filled, so the caller has to
// look at error before using them. The error must be empty on entry, or the loop does not run at
// all. Where an option with a value is repeated, the last one counts.
FleetOptions parse_fleet_options(int argc, const char* const* argv, std::string& error) {
  FleetOptions options;
  for (int i = 1; i < argc && error.empty(); ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    // Splits at the first equals sign only, so "--json=a=b" names the file "a=b". An empty value,
    // as in "--json=", still sets has_value, which keeps the next argument from being taken in its
    // place.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Moves i on past a value given as its own argument, so the loop does not read it again as an
    // option. It takes that argument whatever it looks like, and fails only at the end of the
    // command line.
    const auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    // Flags take no value: "--help=yes" matches none of these branches and ends as an unrecognized
    // argument.
    if (arg == "--help" && !has_value) {
      options.help = true;
    } else if (arg == "--version" && !has_value) {
      options.version = true;
    } else if (arg == "--force" && !has_value) {
      options.force = true;
    } else if (arg == "--allow-mixed" && !has_value) {
      options.allow_mixed_builds = true;
    } else if ((arg == "--summary" || arg == "--all-ranks") && !has_value) {
      const TableRows rows = arg == "--summary" ? TableRows::flagged : TableRows::every_rank;
      // Repeating the same one of the two is allowed; only the pair contradicts itself.
      if (options.rows != TableRows::automatic && options.rows != rows) {
        error = "--summary and --all-ranks ask for different tables: give one";
      }
      options.rows = rows;
    } else if (arg == "--repeat") {
      if (!take_value() || !parse_int(value, options.repeat)) {
        error = "--repeat takes a whole number of rounds from 1 to 999999";
      }
    } else if (arg == "--slow-threshold") {
      if (!take_value() || !parse_percent(value, options.slow_threshold_percent)) {
        error = "--slow-threshold takes a percentage from 0 to " +
                std::to_string(static_cast<long long>(MOST_SLOW_THRESHOLD_PERCENT)) +
                ", such as 10";
      }
    } else if (arg == "--timeout") {
      if (!take_value() || !parse_seconds(value, options.timeout_seconds)) {
        error = "--timeout takes a number of seconds above 0 and at most " +
                std::to_string(static_cast<long long>(MOST_TIMEOUT_SECONDS)) + ", such as 600";
      }
    } else if (arg == "--part") {
      // Bytes of 0x80 and above pass, so names in UTF-8 are accepted; the limit of 100 counts
      // bytes, not characters. This local name hides the function printable that setting_text
      // calls.
      const auto printable = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) >= ' ' && c != 127; });
      };
      if (!take_value() || value.empty() || value.size() > 100 || !printable(value)) {
        error = "--part takes a name of 1 to 100 printable characters";
      }
      options.part = value;
    } else if (arg == "--json" || arg == "--junit" || arg == "--prometheus") {
      // The conditional below yields a reference to one of the three path members, which is then
      // assigned. It is assigned after an error too, but that error ends the loop.
      if (!take_value() || value.empty()) error = std::string(arg) + " takes a file name";
      (arg == "--json"    ? options.json_path
       : arg == "--junit" ? options.junit_path
                          : options.prometheus_path) = value;
    } else {
      // Quotes argv[i] rather than arg, which has lost its value if there was an equals sign.
      error = "unrecognized argument '" + std::string(argv[i]) + "'";
    }
  }
  return options;
}

FleetSettings shared_settings(const FleetOptions& options, const std::string& error) {
  // Two pairs with "error" second is the shape by which settings_difference knows a bad command
  // line; the list of a good one is longer, so the two cannot be confused.
  if (!error.empty()) return {{"a good command line", ""}, {"error", error}};
  const auto given = [](bool yes) { return std::string(yes ? "yes" : ""); };
  const char* rows = options.rows == TableRows::flagged      ? "--summary"
                     : options.rows == TableRows::every_rank ? "--all-ranks"
                                                             : "";
  // Lists are compared pair by pair at the same position, so an option must keep its place on
  // every rank. --part is left out because it may differ between ranks. With neither table option
  // given, the last pair reads in a message as "no --summary or --all-ranks".
  return {{"--help", given(options.help)},
          {"--version", given(options.version)},
          {"--repeat", std::to_string(options.repeat)},
          {"--slow-threshold", number_text(options.slow_threshold_percent)},
          {"--timeout", number_text(options.timeout_seconds)},
          {"--json", options.json_path},
          {"--junit", options.junit_path},
          {"--prometheus", options.prometheus_path},
          {"--force", given(options.force)},
          {"--allow-mixed", given(options.allow_mixed_builds)},
          {rows[0] ? rows : "--summary or --all-ranks", given(rows[0] != '\0')}};
}

std::string encode_settings(const FleetSettings& settings) {
  std::string text;
  for (const auto& [name, value] : settings) text += message_field(name) + message_field(value);
  return text;
}

// Each field taken shortens text from the front, which is what ends the loop. A name without its
// value is garbled, while an empty message gives an empty list.
std::optional<FleetSettings> decode_settings(std::string_view text) {
  FleetSettings settings;
  while (!text.empty()) {
    auto name = take_message_field(text);
    if (!name) return std::nullopt;
    auto value = take_message_field(text);
    if (!value) return std::nullopt;
    settings.emplace_back(std::move(*name), std::move(*value));
  }
  return settings;
}

// Only the first difference is told, and errors go before options, since a list holding an error
// has no options to compare. Two ranks with the same error are equal and give "".
std::string settings_difference(const FleetSettings& other, const FleetSettings& first) {
  if (other == first) return "";
  const auto error_of = [](const FleetSettings& settings) -> std::string {
    return settings.size() == 2 && settings[1].first == "error" ? settings[1].second : "";
  };
  if (const std::string error = error_of(other); !error.empty()) {
    return error + (error_of(first).empty() ? ", where rank 0's command line is good"
                                            : ", where rank 0's says: " + error_of(first));
  }
  // The other rank's command line is good here, as its own error would have returned above.
  if (!error_of(first).empty())
    return "a good command line, where rank 0's says: " + error_of(first);
  // With --repeat 4 here and 2 on rank 0, the lists first differ at the third pair, which gives
  // "--repeat 4, where rank 0 has --repeat 2". The shorter list bounds the loop.
  for (std::size_t i = 0; i < other.size() && i < first.size(); ++i) {
    if (other[i] != first[i]) {
      return setting_text(other[i]) + ", where rank 0 has " + setting_text(first[i]);
    }
  }
  // Reached where one list is the beginning of the other, so that they differ in length alone.
  return "other options than rank 0's";
}

}  // namespace scenebench
