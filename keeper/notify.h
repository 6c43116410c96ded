// Telling a service manager that the boot step's work is done: READY=1 as a
// datagram to the AF_UNIX socket named by $NOTIFY_SOCKET (a path, or an
// abstract name when it begins with '@'). Nothing when the variable is unset,
// so that a Type=notify unit never waits on a keeper run by other means.
#pragma once

// A service manager slow to read does not hold the step up for longer.
constexpr int notify_send_limit_seconds = 5;

// 0 when sent or not asked for; -1 with errno when it could not be sent.
int notify_ready();

// READY=1 once in a run, at the first call (later ones do nothing); a send
// that fails is reported as a warning.
void tell_boot_step_done();
