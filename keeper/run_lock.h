// One run at a time: the boot step and the periodic step both measure and
// rewrite the state. The lock is flock(LOCK_EX) on a file in RUN_DIR (a
// tmpfs), so the kernel releases it when its holder ends, however it ends: a
// lock is never stale. A second run waits up to lock_wait_seconds (a step
// takes a second or two) and then reports and ends with status 1.
//
// No other local user can stop a run through the lock. RUN_DIR's lock is
// used only in a folder of this user's or root's that others may not write,
// or that is sticky (no one else can remove the keeper's file there), and
// only when the file at its name is a plain file of this user's with one name
// (made 0600; one that others may open is narrowed to 0600). A link, a FIFO or
// a file that another user put there first, or a RUN_DIR others could empty,
// is passed over with a warning for the lock in the state folder (which is
// this user's alone), and the step runs. Without RUN_DIR the lock lives in the
// state folder.
#pragma once

constexpr const char *lock_file_name = "clockdrift-keeper.flock";
constexpr double lock_wait_seconds = 10.0;
constexpr double lock_poll_seconds = 0.1;

// The descriptor that holds the lock (kept open to the end of the run), or
// -1 after a report.
int take_run_lock(const char *run_dir, const char *state_path);
