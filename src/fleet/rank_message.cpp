/*
 * Turns a rank's result into one text message and back. The names go first as length-prefixed
 * fields, which decoding peels off the front of a view; the numbers after them are read as a
 * stream separated by blanks, and what is left is the context. Encoder and decoder must keep the
 * same order, as nothing in the message labels its parts.
 */
#include "fleet/rank_message.hpp"

#include <array>
#include <cstdio>
#include <sstream>

namespace scenebench {

std::string message_field(std::string_view text) {
  return std::to_string(text.size()) + ':' + std::string(text) + '\n';
}

std::optional<std::string> take_message_field(std::string_view& message) {
  const auto colon = message.find(':');
  // At most nine digits, so the length stays below 1000000000 and the sum cannot overflow.
  if (colon == std::string_view::npos || colon == 0 || colon > 9) return std::nullopt;
  std::size_t length = 0;
  for (const char c : message.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  // The size is tested first, so the index after it stays in range. "5:node1\n" has colon 1 and
  // length 5: it needs 8 bytes, with the newline at 7. A failure leaves message unmoved.
  if (message.size() < colon + 1 + length + 1 || message[colon + 1 + length] != '\n') {
    return std::nullopt;
  }
  std::string field(message.substr(colon + 1, length));
  message.remove_prefix(colon + 1 + length + 1);
  return field;
}

namespace {

// The names of a result, in the order they are sent.
template <class Result>
auto names_of(Result& result) {
  // Both directions walk this one list, so a name added here is sent and read in step.
  return std::array{&result.host,      &result.kernel,         &result.node,
                    &result.build_id,  &result.compiler,       &result.openmp_runtime,
                    &result.processor, &result.kernel_release, &result.component};
}

}  // namespace

// The names, each a field; a line of threads, usable and host processors,
// and rounds; the wall seconds; the totals; the rounds' starts; then the
// context, to the end.
std::string encode_rank_result(const RankResult& result) {
  std::ostringstream out;
  for (const std::string* name : names_of(result)) out << message_field(*name);
  out << result.threads << ' ' << result.usable_processors << ' ' << result.host_processors << ' '
      << result.wall_seconds.size() << '\n';
  for (const double wall : result.wall_seconds) {
    char text[40];
    // 17 significant digits bring a double back exactly.
    std::snprintf(text, sizeof text, "%.17g ", wall);
    out << text;
  }
  out << '\n';
  // Sent without a count of their own: the decoder expects as many totals and starts as wall
  // times.
  for (const std::int32_t total : result.totals) out << total << ' ';
  out << '\n';
  for (const double start : result.start_seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g ", start);
    out << text;
  }
  out << '\n' << result.context_json;
  return out.str();
}

std::optional<RankResult> decode_rank_result(const std::string& message, int rank) {
  RankResult result;
  result.rank = rank;
  std::string_view rest = message;
  for (std::string* name : names_of(result)) {
    auto field = take_message_field(rest);
    if (!field) return std::nullopt;
    *name = std::move(*field);
  }
  std::istringstream in{std::string(rest)};
  std::size_t rounds = 0;
  // The count is bounded before it sizes the three vectors.
  if (!(in >> result.threads >> result.usable_processors >> result.host_processors >> rounds) ||
      rounds > 1000000) {
    return std::nullopt;
  }
  result.wall_seconds.resize(rounds);
  result.totals.resize(rounds);
  result.start_seconds.resize(rounds);
  for (double& wall : result.wall_seconds) {
    if (!(in >> wall)) return std::nullopt;
  }
  for (std::int32_t& total : result.totals) {
    if (!(in >> total)) return std::nullopt;
  }
  for (double& start : result.start_seconds) {
    if (!(in >> start)) return std::nullopt;
  }
  // Reading the last start stops right after its digits; this drops the blank and newline that
  // follow, so the context begins at its own first byte.
  std::string end_of_starts;
  std::getline(in, end_of_starts);
  std::ostringstream context;
  context << in.rdbuf();
  result.context_json = context.str();
  return result;
}

}  // namespace scenebench
