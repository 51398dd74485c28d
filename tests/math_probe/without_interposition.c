// The probe's interface where a program cannot stand in front of its
// libraries' functions (Windows): it counts nothing, and says so.
#include "math_probe.h"

int math_probe_interposes(void) { return 0; }
void math_probe_reset(void) {}
unsigned long long math_probe_sine_values(void) { return 0; }
unsigned long long math_probe_cosine_values(void) { return 0; }
