// The clock discipline of the simulated kernel (adjtimex.cpp): the adjtime
// family's entry points, and the answer to their raw system calls.
#pragma once

// syscall(SYS_adjtimex, record) or syscall(SYS_clock_adjtime[64], id,
// record), the record given as its argument word: sets `answered` and
// returns the call's result when the simulator answers it (under a
// configuration, or a setting refused without one); a query without a
// configuration is left to the kernel.
long adjtimex_syscall(long number, long record_word, long id, const char *caller, bool *answered);
