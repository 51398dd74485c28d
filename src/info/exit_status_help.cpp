#include "info/exit_status_help.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

#include "base/facts.hpp"

namespace scenebench {

namespace {

constexpr std::size_t WIDTH = 79;
constexpr std::size_t MEANING_COLUMN = 7;

// text's words after first, as lines of at most WIDTH columns, each line after
// the first indented to MEANING_COLUMN.
std::string wrapped(std::string first, std::string_view text) {
  std::string lines;
  std::istringstream words{std::string(text)};
  std::string line = std::move(first);
  bool empty = true;  // no word on the line yet
  for (std::string word; words >> word;) {
    if (!empty && line.size() + 1 + word.size() > WIDTH) {
      lines += line + '\n';
      line = std::string(MEANING_COLUMN, ' ');
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  return lines + line + '\n';
}

}  // namespace

std::string exit_status_help(std::string_view program) {
  std::vector<ExitStatusMeaning> meanings;
  for (const ExitStatusMeaning& m : EXIT_STATUS_MEANINGS) {
    if (m.program == program) meanings.push_back(m);
  }
  std::sort(meanings.begin(), meanings.end(),
            [](const auto& a, const auto& b) { return a.status < b.status; });
  std::string help = "Exit status:\n";
  for (const ExitStatusMeaning& m : meanings) {
    std::string status = "  " + std::to_string(m.status);
    status.resize(MEANING_COLUMN, ' ');
    help += wrapped(status, m.meaning);
  }
  return help;
}

}  // namespace scenebench
