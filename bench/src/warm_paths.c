/* Diagnostic only, never part of the tools: preloaded beside the simulator, it
 * runs a close and a wall-clock read once when the process starts, so that
 * their code (the program's, the C library's, the simulator's, the kernel's,
 * or under emulation the translated code) is no longer cold when the first
 * tick of a measurement is seen. Comparing runs with and without it shows how
 * much of the error comes from running that code for the first time inside
 * the first timed window. */
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

__attribute__((constructor)) static void warm_paths(void) {
  int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0) close(fd);
  struct timeval now;
  gettimeofday(&now, 0);
}
