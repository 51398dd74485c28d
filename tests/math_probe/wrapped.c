// The probe for a statically linked program, where nothing can stand in front
// of a library at load time: linked with --wrap=NAME for each routine below,
// the program's every call of NAME reaches __wrap_NAME, which counts and calls
// the real routine, __real_NAME. See math_probe.h.
#include <stdatomic.h>

#include "forward.h"
#include "math_probe.h"

static atomic_ullong sines, cosines;

void math_probe_count(unsigned long long sine_values, unsigned long long cosine_values) {
  atomic_fetch_add_explicit(&sines, sine_values, memory_order_relaxed);
  atomic_fetch_add_explicit(&cosines, cosine_values, memory_order_relaxed);
}

int math_probe_interposes(void) { return 1; }
void math_probe_reset(void) {
  atomic_store(&sines, 0);
  atomic_store(&cosines, 0);
}
unsigned long long math_probe_sine_values(void) { return atomic_load(&sines); }
unsigned long long math_probe_cosine_values(void) { return atomic_load(&cosines); }

double __real_sin(double);
double __real_cos(double);
void __real_sincos(double, double*, double*);

double __wrap_sin(double a) {
  math_probe_count(1, 0);
  return __real_sin(a);
}
double __wrap_cos(double a) {
  math_probe_count(0, 1);
  return __real_cos(a);
}
void __wrap_sincos(double a, double* s, double* c) {
  math_probe_count(1, 1);
  __real_sincos(a, s, c);
}
