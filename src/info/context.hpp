#pragma once

// The context of a result: what this build is, what it runs on, and which
// kernel it chooses there. Gathered without running any pass.

#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace scenebench {

// A context entry's value: a string, an integer, a number, a truth, a list of
// strings, or settings (names with their values, an object in JSON).
using ContextValue = std::variant<std::string, long long, double, bool, std::vector<std::string>,
                                  std::vector<std::pair<std::string, std::string>>>;

struct ContextEntry {
  std::string key;
  ContextValue value;
};

// Every entry, in the order of the list of keys (context_keys.json). The
// kernel is the one a pass uses, kernel_in_use(). Facts of the machine that it
// does not show (the list's machine_state) are left out.
std::vector<ContextEntry> gather_context();

// The processor's name from the text of /proc/cpuinfo, or "" where it names none.
std::string processor_from_cpuinfo(std::istream& cpuinfo);

// The processor's name from its brand string (x86's CPUID), without the blanks
// and NULs that pad it, or "" where it is blank.
std::string processor_from_brand_string(std::string_view brand);

}  // namespace scenebench
