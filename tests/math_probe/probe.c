// See math_probe.h. Written in C so that it can define the C library's own
// functions with the C library's own declarations.
#define _GNU_SOURCE
#include "forward.h"
#include "math_probe.h"

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Per-thread counters, so that fifteen threads counting hundreds of millions of
// calls do not fight over one cache line. Threads past SLOT_COUNT share the last.
enum { SLOT_COUNT = 1024 };
struct slot {
  _Alignas(64) atomic_ullong sines;
  atomic_ullong cosines;
};
static struct slot slots[SLOT_COUNT];
static atomic_int slots_taken;
// Initial-exec: the probe is loaded with the program (linked, or preloaded),
// never by dlopen, so its thread's slot is one load away rather than a call
// into the loader on every count.
static _Thread_local struct slot* own_slot __attribute__((tls_model("initial-exec")));

void math_probe_count(unsigned long long sines, unsigned long long cosines) {
  if (!own_slot) {
    int index = atomic_fetch_add_explicit(&slots_taken, 1, memory_order_relaxed);
    own_slot = &slots[index < SLOT_COUNT ? index : SLOT_COUNT - 1];
  }
  atomic_fetch_add_explicit(&own_slot->sines, sines, memory_order_relaxed);
  atomic_fetch_add_explicit(&own_slot->cosines, cosines, memory_order_relaxed);
}

static unsigned long long sum_slots(int cosines) {
  unsigned long long sum = 0;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    sum +=
        atomic_load_explicit(cosines ? &slots[i].cosines : &slots[i].sines, memory_order_relaxed);
  }
  return sum;
}

int math_probe_interposes(void) { return 1; }

void math_probe_reset(void) {
  for (int i = 0; i < SLOT_COUNT; ++i) {
    atomic_store_explicit(&slots[i].sines, 0, memory_order_relaxed);
    atomic_store_explicit(&slots[i].cosines, 0, memory_order_relaxed);
  }
}
unsigned long long math_probe_sine_values(void) { return sum_slots(0); }
unsigned long long math_probe_cosine_values(void) { return sum_slots(1); }

// The real routine: further on in the search order, or in a vector maths
// library (glibc's libmvec, SLEEF), which a test that links this probe may not
// have loaded itself.
void* math_probe_next_definition(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  static const char* const libraries[] = {"libmvec.so.1", "libsleef.so.3"};
  for (size_t i = 0; !p && i < sizeof libraries / sizeof libraries[0]; ++i) {
    void* library = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
    if (library) p = dlsym(library, name);
  }
  if (!p) abort();  // the program called a routine that does not exist
  return p;
}

FORWARD(double, sin, 1, 0, (double a), (a))
FORWARD(double, cos, 0, 1, (double a), (a))
FORWARD_VOID(sincos, 1, 1, (double a, double* s, double* c), (a, s, c))

// The order of the clock readings and the flushes, for a preloaded run. Only the
// main thread reads the clock and writes the report; later events are dropped.
enum { EVENT_COUNT = 64 };
static char events[EVENT_COUNT][96];
static int event_count;

static long long stdout_bytes(void) {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (long long)st.st_size;
}

// With a 64-bit time_t on a 32-bit system, glibc names the routine __time64.
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define MATH_PROBE_TIME_NAME "__time64"
#else
#define MATH_PROBE_TIME_NAME "time"
#endif

typedef time_t (*time_routine)(time_t*);
time_t time(time_t* t) {
  static _Atomic(time_routine) real;
  RESOLVE(time_routine, real, MATH_PROBE_TIME_NAME)
  if (event_count < EVENT_COUNT) {
    snprintf(events[event_count++], sizeof events[0],
             "clock sines=%llu cosines=%llu stdout_bytes=%lld", sum_slots(0), sum_slots(1),
             stdout_bytes());
  }
  return routine(t);
}

typedef int (*fflush_routine)(FILE*);
int fflush(FILE* stream) {
  static _Atomic(fflush_routine) real;
  RESOLVE(fflush_routine, real, "fflush")
  const int result = routine(stream);
  if (stream == stdout && event_count < EVENT_COUNT) {
    snprintf(events[event_count++], sizeof events[0], "flush stdout_bytes=%lld", stdout_bytes());
  }
  return result;
}

__attribute__((destructor)) static void write_events(void) {
  const char* path = getenv("MATH_PROBE_OUT");
  if (!path) return;
  FILE* out = fopen(path, "w");
  if (!out) return;
  for (int i = 0; i < event_count; ++i) fprintf(out, "%s\n", events[i]);
  fprintf(out, "total sines=%llu cosines=%llu\n", sum_slots(0), sum_slots(1));
  fclose(out);
}
