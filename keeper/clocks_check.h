// The configured clocks: whether each is there and is an RTC, whether two
// names are one clock, and what the boot step says of them.
#pragma once

#include "config.h"
#include "keeper_state.h"

enum class clock_presence {
  there,      // an RTC node
  missing,    // no node by that name
  not_rtc,    // a node that is no RTC
  unreadable  // its folder cannot be searched (the reason in errno)
};

// What `path` is. A character device is taken as an RTC; so is a file that
// answers the RTC's read (a stand-in node, as the device simulator's).
clock_presence find_clock(const char *path);

// Whether two paths name one clock: the same path, the same node through
// links (/dev/rtc and /dev/rtc0), or two nodes of one device.
bool same_clock(const char *a, const char *b);

// "there", "not there", "not an RTC", "out of reach" (after "is").
const char *describe_presence(clock_presence presence);

// At the boot step: the defaults said when the default file is missing, a
// master that is not there (noted with its last sighting) or not an RTC (a
// warning), a drifter that is not there or not an RTC (an error). False for
// the drifter's faults (the step ends with status 1).
bool check_clocks_at_boot(const keeper_config *config, const keeper_state *state);
