// Telling a service manager that the boot step's work is done: READY=1 as a
// datagram to the AF_UNIX socket named by $NOTIFY_SOCKET (a path, or an
// abstract name when it begins with '@'). Nothing when the variable is unset,
// so that a Type=notify unit never waits on a keeper run by other means.
#pragma once

// 0 when sent or not asked for; -1 with errno when it could not be sent.
int notify_ready();
