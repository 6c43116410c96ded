#include "notify.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "report.h"

namespace {
bool told;  // READY=1 was sent (or tried) in this run
}  // namespace

int notify_ready() {
  const char *name = getenv("NOTIFY_SOCKET");
  if (!name || !*name) {
    return 0;
  }
  size_t length = strlen(name);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (length >= sizeof address.sun_path || (name[0] != '/' && name[0] != '@')) {
    errno = EINVAL;
    return -1;
  }
  memcpy(address.sun_path, name, length);
  if (name[0] == '@') {
    address.sun_path[0] = '\0';  // an abstract name
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  timeval limit = {notify_send_limit_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  static const char ready[] = "READY=1";
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  ssize_t sent = sendto(fd, ready, sizeof ready - 1, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&address), size);
  int error = errno;
  close(fd);
  errno = error;
  return sent < 0 ? -1 : 0;
}

void tell_boot_step_done() {
  if (told) {
    return;
  }
  told = true;
  if (notify_ready() != 0) {
    report_at(report_level::warning, "cannot tell the service manager the boot step is done: %m");
  }
}
