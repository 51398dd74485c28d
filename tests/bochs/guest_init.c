// The first process of the emulated machine (/init of its initramfs): runs
// each program named on its command line in turn, from the initramfs's root,
// says how each ended on the serial console, and powers the machine off.
// Kernel parameters of the form NAME=VALUE reach it as its environment, and
// pass on to the programs.
//
// Its lines, each at the start of a line:
//   scenebench-guest: start
//   scenebench-guest: <program> exited <status>      (or: killed by signal <n>)
//   scenebench-guest: end
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The programs, as the initramfs holds them. A kernel parameter without '='
// would be passed in argv; none is used.
static const char* const PROGRAMS[] = {"/kernel_tests", "/one_pass"};

static void power_off(void) {
  sync();
  tcdrain(STDOUT_FILENO);  // the serial console loses its last lines otherwise
  usleep(200000);
  // Bochs's own shutdown port, which needs no ACPI in the kernel.
  if (iopl(3) == 0) {
    for (const char* m = "Shutdown"; *m; ++m) outb(*m, 0x8900);
  }
  reboot(RB_POWER_OFF);
  for (;;) pause();
}

int main(void) {
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {  // no console yet
    mkdir("/dev", 0755);
    mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
    int fd = open("/dev/console", O_RDWR);
    if (fd < 0) fd = open("/dev/ttyS0", O_RDWR);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
  }
  mkdir("/proc", 0755);
  mount("proc", "/proc", "proc", 0, NULL);
  setvbuf(stdout, NULL, _IONBF, 0);

  printf("\nscenebench-guest: start\n");
  for (size_t i = 0; i < sizeof PROGRAMS / sizeof PROGRAMS[0]; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      execl(PROGRAMS[i], PROGRAMS[i], (char*)NULL);
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) {
      printf("scenebench-guest: %s could not be run\n", PROGRAMS[i]);
    } else if (WIFEXITED(status)) {
      printf("scenebench-guest: %s exited %d\n", PROGRAMS[i], WEXITSTATUS(status));
    } else {
      printf("scenebench-guest: %s killed by signal %d\n", PROGRAMS[i], WTERMSIG(status));
    }
  }
  printf("scenebench-guest: end\n");
  power_off();
}
