/*
 * Probes descriptors 1 and 2 with fcntl and points each closed one at /dev/null.
 */
#include "standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

bool open_standard_streams() {
  for (int target = 1; target <= 2; ++target) {
    if (fcntl(target, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
      return false;
    }
    // With 0 closed, open returns 0: it is duplicated, then released.
    if (fd != target) {
      const bool moved = dup2(fd, target) == target;
      close(fd);
      if (!moved) {
        return false;
      }
    }
  }
  return true;
}
