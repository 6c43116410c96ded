#include "e2e_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

const char kDevice[] =
    "clock virtual start=1700000000 step=0.001\n"
    "rtc $D rate=2.5 time=1700000000 phase=0.3\n"
    "rtc $M\n";

void boot(const keeper_device &d) { devsimctl(d.env, {"boot", "0"}); }
void unplug_master(const keeper_device &d) { devsimctl(d.env, {"unplug", d.env.master}); }
void plug_master(const keeper_device &d) { devsimctl(d.env, {"plug", d.env.master}); }

void advance(const keeper_device &d, double seconds) {
  char text[64];
  snprintf(text, sizeof text, "%.6f", seconds);
  devsimctl(d.env, {"advance", text});
}

double system_error(const keeper_device &d) {
  sim_clocks c = clocks_now(d.env);
  return c.system - c.true_time;
}

keeper_state read_keeper_state(const keeper_device &d) {
  keeper_state s;
  state_refusals refused;
  std::string text = read_file(d.state_keeper());
  EXPECT_EQ(parse_keeper_state(text.c_str(), &s, &refused), parse_ok) << text;
  EXPECT_EQ(refused.count, 0) << text;
  return s;
}

void measure_for_hours(const keeper_device &d, int hours) {
  boot(d);
  tool_result r = d.keeper("boot");
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < hours; ++i) {
    advance(d, 3600);
    r = d.keeper("periodic");
    ASSERT_EQ(r.status, 0) << r.err;
  }
}
