#include "rtc_write.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "observe.h"
#include "seconds.h"

int write_rtc_from_tick(const char *device, epoch_seconds master_second, double master_tick_raw) {
  int fd = open_rtc_device(device, O_RDWR);
  if (fd < 0) {
    return -1;
  }
  // Written right after one of the master's ticks: a tick read a while ago
  // (before the drifter's, at a boot) is followed by the next one first.
  double since_tick = raw_seconds_now() - master_tick_raw;
  double into_second = since_tick - seconds_as_double(whole_seconds(since_tick));
  if (into_second > write_after_tick_seconds) {
    sleep_seconds(1.0 - into_second);
  }
  // Taken at the last moment, so that a process held up after the tick
  // still writes the second the master shows (a sleep may end a little
  // before the tick it was for).
  since_tick = raw_seconds_now() - master_tick_raw + write_after_tick_seconds;
  epoch_seconds value = master_second + whole_seconds(since_tick);
  rtc_time record;
  int result = epoch_to_rtc_time(value, &record);
  if (result == 0) {
    result = ioctl(fd, RTC_SET_TIME, &record);
  }
  int error = errno;
  close(fd);
  errno = error;
  return result < 0 ? -1 : 0;
}
