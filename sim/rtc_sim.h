// The RTC model of the device simulator (rtc_sim.cpp), as devsimctl sees it;
// its hooks are registered with the core (devsim.h).
#pragma once

// The continuous reading of the RTC at `path` now (whole seconds and
// nanoseconds), and a write of it by something outside the simulated
// processes. False when no RTC of that path is known.
bool rtc_sim_reading(const char *path, long long *seconds, long long *frac_ns);
bool rtc_sim_write(const char *path, long long seconds, long long frac_ns);
// The same at a later true time, on the clock's present rate.
bool rtc_sim_reading_at(const char *path, long long true_ns, long long *seconds,
                        long long *frac_ns);
// The device is switched off (on): every clock with an off_rate runs at it
// (at its rate again) from now.
void rtc_sim_switch_off();
void rtc_sim_switch_on();
// The node is unplugged (gone to every call) or plugged in again; false
// when no RTC of that path is known.
bool rtc_sim_plug(const char *path, bool plugged);
