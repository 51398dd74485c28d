#pragma once

// A probe that stands in front of the maths library's sine and cosine (scalar and
// vector variants), the calendar clock and fflush, counts what it is asked for and
// forwards every call to the real routine.
//
// Linked into a test it answers the calls below. Preloaded into a whole program
// (LD_PRELOAD) it writes, at exit, to the file named by MATH_PROBE_OUT:
//   clock sines=S cosines=C stdout_bytes=B      one line per calendar-clock reading
//   flush stdout_bytes=B                        one line per fflush of stdout
//   total sines=S cosines=C                     the whole run's values
// where S and C count sine and cosine values (a vector call of N lanes counts N)
// and B is the size of standard output, when it is a regular file, at that moment.

#ifdef __cplusplus
extern "C" {
#endif

// Whether the probe stands in front of the maths library here: on ELF systems it
// does; where a program cannot interpose on its libraries' functions (Windows)
// nothing is counted, and the tests of the work skip.
int math_probe_interposes(void);

void math_probe_reset(void);
unsigned long long math_probe_sine_values(void);
unsigned long long math_probe_cosine_values(void);

#ifdef __cplusplus
}
#endif
