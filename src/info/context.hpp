#pragma once

// The context of a result: what this build is, what it runs on, and which
// kernel it chooses there. Gathered without running any pass.

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scenebench {

struct ContextEntry {
  std::string key;
  std::variant<std::string, long long, std::vector<std::string>> value;
};

// Every entry, in the order printed. The kernel is the one a pass uses,
// kernel_in_use().
std::vector<ContextEntry> gather_context();

// The processor's name from the text of /proc/cpuinfo, or "" where it names none.
std::string processor_from_cpuinfo(std::istream& cpuinfo);

// The processor's name from its brand string (x86's CPUID), without the blanks
// and NULs that pad it, or "" where it is blank.
std::string processor_from_brand_string(std::string_view brand);

// One "key: value" line per entry; a list's items are separated by ", ".
void write_context_text(std::ostream& out, const std::vector<ContextEntry>& context);

// text as a JSON string, quoted and escaped.
void write_json_string(std::ostream& out, std::string_view text);

// One JSON object: strings, integers and arrays of strings.
void write_context_json(std::ostream& out, const std::vector<ContextEntry>& context);

}  // namespace scenebench
