// One run at a time: the boot step and the periodic step both measure and
// rewrite the state. The lock is flock() on a file in RUN_DIR (a tmpfs), so
// the kernel releases it when its holder ends, however it ends: a lock is
// never stale. A second run waits up to lock_wait_seconds (a step takes a
// second or two) and then reports and ends with status 1. Without RUN_DIR
// the lock file lives in the state folder.
#pragma once

constexpr const char *lock_file_name = "clockdrift-keeper.flock";
constexpr double lock_wait_seconds = 10.0;
constexpr double lock_poll_seconds = 0.1;

// The descriptor that holds the lock (kept open to the end of the run), or
// -1 after a report.
int take_run_lock(const char *run_dir, const char *state_path);
