/* Runs a program and prints its peak resident set size in KiB and the minor
 * page faults it took.
 *
 * Usage: peak_rss PROGRAM [ARGS...]
 * Prints "PEAK_KIB MINOR_FAULTS". The kernel counts a child's peak from before its exec too, when
 * it is still a copy of its parent; this launcher is small, so the figure is the program's own (a
 * launcher such as a Python interpreter would lend it its whole size). */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 1;
  }
  printf("%ld %ld\n", usage.ru_maxrss, usage.ru_minflt);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
