#pragma once

// The context of a result: what this build is, what it runs on, and which
// kernel it chooses there. Gathered without running any pass.

#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace scenebench {

struct ContextEntry {
  std::string key;
  std::variant<std::string, long long, std::vector<std::string>> value;
};

// Every entry, in the order printed. The kernel is chosen as a pass chooses it,
// by choose_kernel with cpu_supports (this_cpu_supports for the real machine).
std::vector<ContextEntry> gather_context(bool (*cpu_supports)(const char* feature));

// One "key: value" line per entry; a list's items are separated by ", ".
void write_context_text(std::ostream& out, const std::vector<ContextEntry>& context);

// One JSON object: strings, integers and arrays of strings.
void write_context_json(std::ostream& out, const std::vector<ContextEntry>& context);

}  // namespace scenebench
