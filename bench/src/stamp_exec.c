/* Prints the wall-clock time and then becomes the given program: the closest a
 * script can get to "note the system time, then run the command", which is
 * how a user compares a clock utility's output against the system clock.
 *
 * Usage: stamp_exec PROGRAM [ARGS...]
 * Writes "SECONDS.MICROSECONDS\n" (gettimeofday, as the tools read the clock)
 * to standard output, then execs PROGRAM with the same environment. */
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  struct timeval now;
  gettimeofday(&now, NULL);
  char line[64];
  int n = snprintf(line, sizeof line, "%lld.%06ld\n", (long long)now.tv_sec, (long)now.tv_usec);
  if (write(STDOUT_FILENO, line, (size_t)n) != n) return 1;
  execvp(argv[1], argv + 1);
  perror(argv[1]);
  return 127;
}
