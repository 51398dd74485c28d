#include "info/context.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/facts.hpp"
#include "build_info.hpp"
#include "info/context_keys.hpp"
#include "info/machine_state.hpp"
#include "info/openmp_settings.hpp"
#include "kernels/kernel.hpp"
#include "system/names.hpp"

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif
#if __has_include(<dlfcn.h>)
#include <dlfcn.h>
#endif
#if __has_include(<unistd.h>)
#include <unistd.h>
#endif
#if __has_include(<sys/utsname.h>)
#include <sys/utsname.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if __has_include(<sleef.h>)
#include <sleef.h>  // for its version only
#endif

namespace scenebench {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t");
  return first == std::string_view::npos ? "" : std::string(text.substr(first, last - first + 1));
}

std::string compiler() {
  // Debian's __clang_version__ ends with a blank.
#if defined(__clang__)
  return "clang " + trimmed(__clang_version__);
#elif defined(__GNUC__)
  return "gcc " + trimmed(__VERSION__);
#else
  return "unknown";
#endif
}

// The value of the last `name=value` among the flags, or fallback.
std::string flag_value(std::string_view name, const std::string& fallback) {
  std::string value = fallback;
  std::istringstream flags(build_info::COMPILE_FLAGS);
  for (std::string flag; flags >> flag;) {
    if (flag.size() > name.size() && flag.starts_with(name) && flag[name.size()] == '=') {
      value = flag.substr(name.size() + 1);
    }
  }
  return value;
}

#if __has_include(<dlfcn.h>)
// The shared library, as loaded, that holds the definition of symbol; nullptr
// where no loaded library defines it.
const void* library_defining(const char* symbol) {
  Dl_info info{};
  void* address = dlsym(RTLD_DEFAULT, symbol);
  return address && dladdr(address, &info) ? info.dli_fbase : nullptr;
}
#endif

// The OpenMP runtime that serves this program, named by what it defines rather
// than by its file name: LLVM's libomp also stands in for GCC's libgomp, under
// libgomp's name (a link libgomp.so.1 -> libomp.so.5), through the entry points
// it shares with it. "<runtime>: <path>", or "<runtime> via <file>: <path> ->
// <real path>" where the file loaded bears another runtime's name.
std::string openmp_runtime() {
#if __has_include(<dlfcn.h>)
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&omp_get_max_threads), &info) || !info.dli_fname) {
    return "unknown";
  }
  const std::string path = info.dli_fname;
  const std::string file = path.substr(path.find_last_of('/') + 1);
  // Entry points that only LLVM's runtime (and Intel's, its origin) defines.
  const bool llvm = library_defining("__kmpc_fork_call") == info.dli_fbase;
  const bool gnu = !llvm && library_defining("GOMP_parallel") == info.dli_fbase;
  const std::string runtime = llvm ? "libomp (LLVM)" : gnu ? "libgomp (GCC)" : "";
  if (runtime.empty()) return path;
  const std::string own_name = runtime.substr(0, runtime.find(' '));
  if (file.starts_with(own_name) || (llvm && file.starts_with("libiomp"))) {
    return runtime + ": " + path;
  }
  std::string real_path = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    real_path = resolved;
    std::free(resolved);
  }
  return runtime + " via " + file + ": " + path + " -> " + real_path;
#else
  return "unknown";
#endif
}

std::string c_library() {
#if defined(__GLIBC__)
  return "glibc " + std::string(gnu_get_libc_version());
#elif defined(_WIN32)
  return "Microsoft C runtime (mingw-w64)";
#else
  return "unknown";
#endif
}

// A maths library that a kernel names, with its version: libm's and libmvec's
// are the C library's.
std::string maths_library_with_version(std::string_view library) {
#if defined(SLEEF_VERSION_MAJOR)
  if (library == "SLEEF") {
    return "SLEEF " + std::to_string(SLEEF_VERSION_MAJOR) + "." +
           std::to_string(SLEEF_VERSION_MINOR) + "." + std::to_string(SLEEF_VERSION_PATCHLEVEL);
  }
#endif
  if (library == "libm" || library == "libmvec")
    return std::string(library) + " (" + c_library() + ")";
  return std::string(library);
}

// Where the sines and cosines of the kernel in use come from: its library
// with its version, the routine a pass calls and the library's bound on its
// error ("SLEEF 3.5.1: Sleef_sincosd8_u35avx512f, within 3.5 ulp").
std::string kernel_maths() {
  const MathsRoutine& maths = kernel_in_use().maths;
  char bound[32];
  std::snprintf(bound, sizeof bound, "%g", maths.ulp);
  return maths_library_with_version(maths.library) + ": " + maths.entry + ", within " + bound +
         " ulp";
}

// The maths libraries the kernels compiled in call, each once, in the order of
// the kernels' preference.
std::vector<std::string> maths_libraries() {
  std::vector<std::string> libraries;
  for (const Kernel* kernel : compiled_kernels()) {
    const std::string library = maths_library_with_version(kernel->maths.library);
    if (std::find(libraries.begin(), libraries.end(), library) == libraries.end()) {
      libraries.push_back(library);
    }
  }
  return libraries;
}

std::string processor_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model = processor_from_cpuinfo(cpuinfo);
#if defined(__x86_64__) || defined(__i386__)
  unsigned int brand[12] = {};
  if (model.empty() && __get_cpuid(0x80000002, &brand[0], &brand[1], &brand[2], &brand[3]) &&
      __get_cpuid(0x80000003, &brand[4], &brand[5], &brand[6], &brand[7]) &&
      __get_cpuid(0x80000004, &brand[8], &brand[9], &brand[10], &brand[11])) {
    model = processor_from_brand_string({reinterpret_cast<const char*>(brand), sizeof brand});
  }
#endif
  return model.empty() ? "unknown" : model;
}

// The process's environment, as `environ` holds it.
const char* const* process_environment() {
#if defined(_WIN32)
  return _environ;
#elif defined(__unix__)
  return environ;
#else
  return nullptr;
#endif
}

// The machine's name and its operating system's release, as uname tells them.
std::string host_name() {
#if __has_include(<sys/utsname.h>)
  utsname names{};
  if (uname(&names) == 0 && names.nodename[0]) return names.nodename;
#endif
  return "unknown";
}

// The host name's bytes in hexadecimal, where they are not UTF-8: host_name
// then holds U+FFFD for each bad byte, and this tells such hosts apart.
std::optional<std::string> host_name_hex() {
  const std::string name = host_name();
  if (is_utf8(name)) return std::nullopt;
  return hex_of(name);
}

std::string kernel_release() {
#if __has_include(<sys/utsname.h>)
  utsname names{};
  if (uname(&names) == 0 && names.release[0])
    return std::string(names.sysname) + " " + names.release;
#endif
  return "unknown";
}

// Now, in UTC, as ISO 8601: when the context was gathered.
std::string date_utc() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "unknown";
  if (const std::tm* utc = std::gmtime(&now)) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  }
  return text;
}

// The instruction set features that matter to the kernels and that this
// processor and its operating system support.
std::vector<std::string> processor_features() {
  std::vector<std::string> features;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) features.push_back("sse2");
  if (__builtin_cpu_supports("sse4.1")) features.push_back("sse4.1");
  if (__builtin_cpu_supports("avx")) features.push_back("avx");
  if (__builtin_cpu_supports("avx2")) features.push_back("avx2");
  if (__builtin_cpu_supports("fma")) features.push_back("fma");
  if (__builtin_cpu_supports("avx512f")) features.push_back("avx512f");
#endif
  // And every feature a compiled kernel is chosen by (on aarch64: asimd, and
  // sveN for SVE vectors of N bits).
  for (const Kernel* kernel : compiled_kernels()) {
    if (!kernel->cpu_feature || !this_cpu_supports(kernel->cpu_feature)) continue;
    if (std::find(features.begin(), features.end(), kernel->cpu_feature) == features.end()) {
      features.emplace_back(kernel->cpu_feature);
    }
  }
  return features;
}

}  // namespace

std::string processor_from_cpuinfo(std::istream& cpuinfo) {
  // Linux names the model on one of these lines, depending on the processor.
  for (std::string line; std::getline(cpuinfo, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, colon));
    const std::string value = trimmed(std::string_view(line).substr(colon + 1));
    if ((key == "model name" || key == "Model" || key == "Hardware" || key == "cpu model") &&
        !value.empty()) {
      return value;
    }
  }
  return "";
}

std::string processor_from_brand_string(std::string_view brand) {
  // Padded with blanks and NULs, on either side, depending on the vendor.
  constexpr std::string_view padding(" \0", 2);
  const auto first = brand.find_first_not_of(padding);
  if (first == std::string_view::npos) return "";
  const auto last = brand.find_last_not_of(padding);
  return std::string(brand.substr(first, last - first + 1));
}

namespace {

// Finds a key's value into value; false where the machine does not show it.
// (Not an optional ContextValue: GCC 12 warns falsely of an uninitialized
// string in moving one, under the sanitizers.)
using Gather = std::function<bool(ContextValue& value)>;

// A key that every context has, from what find returns.
template <class Find>
Gather always(Find find) {
  return [find](ContextValue& value) {
    value = find();
    return true;
  };
}

// A fact of the machine, where the machine shows it.
template <class T>
bool where_shown(const std::optional<T>& fact, ContextValue& value) {
  if (!fact) return false;
  value = *fact;
  return true;
}

std::vector<std::string> kernels_compiled() {
  std::vector<std::string> names;
  for (const Kernel* kernel : compiled_kernels()) names.emplace_back(kernel->name);
  return names;
}

// How each key's value is found.
const std::map<std::string_view, Gather>& gatherers() {
  static const std::map<std::string_view, Gather> gather = {
      {"version", always([] { return std::string(build_info::VERSION); })},
      {"git_commit", always([] { return std::string(build_info::GIT_COMMIT); })},
      {"build_id", always([] { return std::string(build_info::BUILD_ID); })},
      {"kernels_compiled", always([] { return kernels_compiled(); })},
      {"kernel", always([] { return std::string(kernel_in_use().name); })},
      {"kernel_maths", always([] { return kernel_maths(); })},
      {"known_total", always([] { return static_cast<long long>(KNOWN_TOTAL); })},
      {"compiler", always([] { return compiler(); })},
      {"cxx_standard", always([] { return static_cast<long long>(__cplusplus); })},
      {"build_type", always([] { return std::string(build_info::BUILD_TYPE); })},
      {"compile_flags", always([] { return std::string(build_info::COMPILE_FLAGS); })},
      {"march", always([] { return flag_value("-march", "default"); })},
      {"fp_contract", always([] { return flag_value("-ffp-contract", "default"); })},
      {"openmp_version", always([] { return static_cast<long long>(_OPENMP); })},
      {"openmp_runtime", always([] { return openmp_runtime(); })},
      {"openmp_threads", always([] { return threads_of_a_parallel_region(); })},
      {"openmp_environment", always([] { return openmp_variables(process_environment()); })},
      {"openmp_proc_bind", always([] { return openmp_proc_bind(); })},
      {"openmp_places", always([] { return openmp_places(); })},
      {"c_library", always([] { return c_library(); })},
      {"maths_libraries", always([] { return maths_libraries(); })},
      {"processor", always([] { return processor_model(); })},
      {"logical_processors", always([] { return online_processors(); })},
      {"usable_processors", always([] { return processors_this_process_may_use(); })},
      {"cpu_quota", [](ContextValue& v) { return where_shown(cgroup_cpu_quota(), v); }},
      {"processor_features", always([] { return processor_features(); })},
      {"smt_active", [](ContextValue& v) { return where_shown(smt_active(), v); }},
      {"cpufreq_governor", [](ContextValue& v) { return where_shown(cpufreq_governor(), v); }},
      {"cpufreq_boost", [](ContextValue& v) { return where_shown(cpufreq_boost(), v); }},
      {"hypervisor", [](ContextValue& v) { return where_shown(hypervisor(), v); }},
      {"host_name", always([] { return host_name(); })},
      {"host_name_hex", [](ContextValue& v) { return where_shown(host_name_hex(), v); }},
      {"kernel_release", always([] { return kernel_release(); })},
      {"date_utc", always([] { return date_utc(); })},
  };
  return gather;
}

}  // namespace

std::vector<ContextEntry> gather_context() {
  const std::map<std::string_view, Gather>& gather = gatherers();
  if (gather.size() != std::size(CONTEXT_KEYS)) {
    throw std::logic_error("the context's values and its list of keys differ");
  }
  std::vector<ContextEntry> context;
  for (const std::string_view key : CONTEXT_KEYS) {
    const auto found = gather.find(key);
    if (found == gather.end()) {
      throw std::logic_error("no value for the context key " + std::string(key));
    }
    if (ContextValue value; found->second(value)) {
      context.push_back({std::string(key), std::move(value)});
    }
  }
  return context;
}

}  // namespace scenebench
