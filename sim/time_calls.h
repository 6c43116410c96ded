// The time entry points of the C library (time_calls.cpp).
#pragma once

// Without a configuration a setter of the clock is refused: prints why on
// standard error and returns -1 with errno EPERM.
int refuse_unsimulated_clock_set(const char *caller);
