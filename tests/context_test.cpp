// The companion's context: its keys, its kernel choice (the one a pass makes,
// forced here through the processor's answers), and its JSON.

#include "info/context.hpp"
#include "info/context_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "info/context_keys.hpp"
#include "info/openmp_settings.hpp"
#include "kernels/kernel.hpp"

namespace {

using namespace scenebench;

// Returns a reference into context, so a temporary context serves only within the full expression
// that makes it. A missing key throws, which fails the test with the key's name.
const ContextEntry& entry(const std::vector<ContextEntry>& context, const std::string& key) {
  for (const ContextEntry& e : context) {
    if (e.key == key) return e;
  }
  throw std::runtime_error("no key " + key);
}

// Throws where the entry holds another type, so each use also checks that the value is text. The
// copy it returns outlives a temporary context.
std::string text(const ContextEntry& e) { return std::get<std::string>(e.value); }

// Every key of the list, in its order; the keys of the machine's state only
// where the machine shows them.
TEST(Context, HasEveryKeyInOrder) {
  std::vector<std::string> keys;
  for (const ContextEntry& e : gather_context()) keys.push_back(e.key);
  std::vector<std::string> expected;
  for (const std::string_view key : CONTEXT_KEYS) {
    const bool machine_state =
        std::find(std::begin(MACHINE_STATE_KEYS), std::end(MACHINE_STATE_KEYS), key) !=
        std::end(MACHINE_STATE_KEYS);
    // A machine-state key is expected only if it was gathered, any other key without condition. A
    // missing fixed key, an unlisted key or a wrong order therefore makes the lists differ.
    if (!machine_state || std::find(keys.begin(), keys.end(), key) != keys.end()) {
      expected.emplace_back(key);
    }
  }
  EXPECT_EQ(keys, expected);
}

TEST(Context, NamesTheKernelInUse) {
  // The temporary context lives until the whole assertion is done, so the reference from entry
  // stays good.
  EXPECT_EQ(text(entry(gather_context(), "kernel")), kernel_in_use().name);
}

TEST(Context, ListsTheCompiledKernelsAndStrictFlags) {
  const auto context = gather_context();
  std::vector<std::string> compiled;
  for (const Kernel* kernel : compiled_kernels()) compiled.emplace_back(kernel->name);
  // Compares whole vectors, so the order of the kernels counts as well as their names.
  EXPECT_EQ(std::get<std::vector<std::string>>(entry(context, "kernels_compiled").value), compiled);
  EXPECT_EQ(text(entry(context, "fp_contract")), "off");
}

// Every compiled kernel's maths library is named, with its version, once.
TEST(Context, NamesTheMathsLibraryOfEveryCompiledKernel) {
  const auto libraries =
      std::get<std::vector<std::string>>(entry(gather_context(), "maths_libraries").value);
  for (const Kernel* kernel : compiled_kernels()) {
    SCOPED_TRACE(kernel->name);
    // The blank ends the name, so that a library whose name merely begins with this one is not
    // counted.
    const std::string named = std::string(kernel->maths.library) + ' ';
    // Exactly one: kernels that share a library must not list it twice.
    EXPECT_EQ(std::count_if(libraries.begin(), libraries.end(),
                            [&](const std::string& l) { return l.starts_with(named); }),
              1);
  }
  // Pins the order too: the last compiled kernel is the one that uses the plain libm.
  EXPECT_EQ(compiled_kernels().back()->maths.library, std::string("libm"));
}

TEST(Context, NamesTheCompilerWithoutBlanksAround) {
  const std::string compiler = text(entry(gather_context(), "compiler"));
  // Looks only at the end of the name; the quotes in the message make a trailing blank visible.
  EXPECT_FALSE(compiler.ends_with(' ') || compiler.ends_with('\t')) << '"' << compiler << '"';
}

TEST(Context, CountsTheProcessorsThisProcessMayUse) {
  const auto context = gather_context();
  // Both counts must be held as long long, or std::get throws.
  const auto usable = std::get<long long>(entry(context, "usable_processors").value);
  // At least the processor the test runs on, and at most those of the machine, since an affinity
  // mask can only narrow them.
  EXPECT_GE(usable, 1);
  EXPECT_LE(usable, std::get<long long>(entry(context, "logical_processors").value));
}

// The processor's name, from whichever source names it, and never a crash where
// it is blank: the caller then says "unknown".
TEST(ProcessorName, FromTheBrandString) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside a literal; made from a plain literal, the string would stop
  // at the first. Padding by blanks or NULs must go, while blanks within the name stay, and
  // padding alone gives an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"  Intel(R) Xeon(R) CPU @ 2.20GHz\0\0\0"s, "Intel(R) Xeon(R) CPU @ 2.20GHz"},
      {"AMD EPYC 7B13 64-Core Processor                "s, "AMD EPYC 7B13 64-Core Processor"},
      {std::string(48, ' '), ""},
      {std::string(48, '\0'), ""},
      {"   \0\0  \0"s, ""},
      {""s, ""},
  };
  for (const auto& [brand, name] : cases) {
    // The quotes show where a brand's blanks begin and end when a case fails.
    EXPECT_EQ(processor_from_brand_string(brand), name) << '"' << brand << '"';
  }
}

TEST(ProcessorName, FromCpuinfo) {
  // The second case has a blank model name, which must not end the search: the Hardware line below
  // it gives the name. In the third no line offers one, so the result is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"processor\t: 0\nmodel name\t: AMD EPYC 7B13\nflags\t: sse2\n", "AMD EPYC 7B13"},
      {"processor\t: 0\nmodel name\t:   \nHardware\t: BCM2835\n", "BCM2835"},
      {"processor\t: 0\nmodel name\t:\nBogoMIPS\t: 50.00\n", ""},
      {"", ""},
  };
  for (const auto& [cpuinfo, name] : cases) {
    std::istringstream in(cpuinfo);
    EXPECT_EQ(processor_from_cpuinfo(in), name) << cpuinfo;
  }
}

TEST(Context, WritesTextAndEscapedJson) {
  // One entry for each kind of value, with the awkward ones among them: a quote, a backslash and a
  // newline in one text, a double without a fraction, an empty list, empty settings and a byte
  // that is not UTF-8.
  const std::vector<ContextEntry> context = {
      {"name", std::string("say \"hi\"\\\n")},
      {"count", 15LL},
      {"share", 2.5},
      {"whole", 2.0},
      {"active", true},
      {"list", std::vector<std::string>{"a", "b"}},
      {"empty", std::vector<std::string>{}},
      {"settings", Settings{{"OMP_PLACES", "{0},{1}"}, {"KMP_X", "a\"b"}}},
      {"none", Settings{}},
      {"host", std::string("h\xffn")},
  };
  std::ostringstream text_out, json_out;
  write_context_text(text_out, context);
  write_context_json(json_out, context);
  // Quotes and backslashes pass as they are, so the name's own backslash stands before the \x0a
  // that replaces its newline. 2.0 is written as 2, and an empty list or settings leaves nothing
  // after the colon and blank.
  EXPECT_EQ(text_out.str(),
            "name: say \"hi\"\\\\x0a\ncount: 15\nshare: 2.5\nwhole: 2\nactive: true\nlist: a, b\n"
            "empty: \nsettings: OMP_PLACES={0},{1} KMP_X=a\"b\nnone: \nhost: h\\xffn\n")
      << "a control character or a byte that is not UTF-8, escaped: no line forged";
  EXPECT_EQ(json_out.str(),
            "{\"name\": \"say \\\"hi\\\"\\\\\\u000a\", \"count\": 15, \"share\": 2.5, "
            "\"whole\": 2, \"active\": true, \"list\": [\"a\", \"b\"], \"empty\": [], "
            "\"settings\": {\"OMP_PLACES\": \"{0},{1}\", \"KMP_X\": \"a\\\"b\"}, \"none\": {}, "
            "\"host\": \"h\xef\xbf\xbdn\"}\n")
      << "valid UTF-8, U+FFFD for the byte that is not";
}

}  // namespace
