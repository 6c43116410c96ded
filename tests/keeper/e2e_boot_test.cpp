// The boot step end to end: the system clock from the master, or from the
// drifter through its measured drift, and the master not believed blindly.
#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "e2e_support.h"
#include "sync_state.h"

namespace {

// Runs the keeper's boot step on a simulated device with two hardware clocks, the drifter and the
// master, and judges it by exit status, messages, saved state, clock writes and the system clock's
// remaining error. A test first builds up a history with measure_for_hours() where it needs a
// known drift, lets time pass, and may unplug or falsify a clock. boot(d) then restarts the
// device, and it has to come before d.keeper("boot"), which sets the clock. The last test runs
// clockdrift itself on the state the keeper left.
bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(Boot, WithTheMasterTheSystemClockIsTheMastersToAMillisecond) {
  keeper_device d = make_keeper_device(kDevice);
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  // One line: from which clock, by how much, to what.
  EXPECT_EQ(r.err.rfind("clockdrift-keeper: system clock stepped +1700000000.", 0), 0u) << r.err;
  EXPECT_TRUE(has(r.err, " s to 2023-11-14 22:13:2")) << r.err;
  EXPECT_TRUE(has(r.err, " UTC from " + d.env.master + " (the master)\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.001);
  // Within the bound the drifter is left as it is: measured, not written.
  EXPECT_TRUE(d.env.sets().empty());
  keeper_state s = read_keeper_state(d);
  ASSERT_EQ(s.history.count, 1);
  EXPECT_NEAR(s.history.points[0].offset, 0.3, 0.002);
  EXPECT_TRUE(s.drifter_known);
  // clockdrift's own state file starts the same measurement.
  epoch_seconds sync_time = 0;
  double drift = 0, offset = 0;
  ASSERT_EQ(load_sync_state(d.state.c_str(), &sync_time, &drift, &offset), 0);
  EXPECT_EQ(sync_time, static_cast<epoch_seconds>(s.history.points[0].at));
  EXPECT_DOUBLE_EQ(offset, -std::round(s.history.points[0].offset * 1e6) / 1e6);
}

TEST(Boot, ADrifterFarOffIsWrittenFromTheMasterAndMeasuredAgain) {
  keeper_device d = make_keeper_device(
      "clock virtual start=1700000000 step=0.001\nrtc $D rate=2.5 time=1700000100 phase=0.3\n"
      "rtc $M\n");
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string wrote = "wrote " + d.env.drifter + " from " + d.env.master + ": it was ";
  ASSERT_TRUE(has(r.err, wrote)) << r.err;
  double was = 0;
  ASSERT_EQ(sscanf(r.err.c_str() + r.err.find(wrote) + wrote.size(), "%lf", &was), 1) << r.err;
  EXPECT_NEAR(was, 100.3, 0.002);
  auto sets = d.env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].device, d.env.drifter);
  keeper_state s = read_keeper_state(d);
  ASSERT_EQ(s.history.count, 2);
  EXPECT_EQ(s.history.points[1].segment, s.history.points[0].segment + 1);
  // Set right after the master's tick: a few milliseconds behind it.
  EXPECT_LT(std::fabs(s.history.points[1].offset), 0.01);
  EXPECT_LT(std::fabs(system_error(d)), 0.001);
}

TEST(Boot, WithoutAnyMeasurementTheDrifterIsTakenAsItIs) {
  keeper_device d = make_keeper_device(kDevice);
  unplug_master(d);
  boot(d);
  tool_result r = d.keeper("boot");
  // Set, but vouched for by nothing: monitoring tells it from a quiet success.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(
      has(r.err, "no vouched sync: the system clock is set from " + d.env.drifter + " as it is"))
      << r.err;
  EXPECT_NEAR(system_error(d), 0.3, 0.002);
}

TEST(Boot, WithoutTheMasterTheDriftCorrects) {
  keeper_device d = make_keeper_device(kDevice);
  // Seven hours is above the six that a drift needs before it is used.
  measure_for_hours(d, 7);
  // At 2.5 s a day the drifter gains 7.5 s in these three days, so the bound of 0.05 s holds only
  // if the drift is taken off.
  advance(d, 3 * 86400);
  unplug_master(d);
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "taken off for a drift of 2.5")) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.05);
  // The next boot reckons from the same measurement again, not once more.
  advance(d, 86400);
  boot(d);
  r = d.keeper("boot");
  EXPECT_LT(std::fabs(system_error(d)), 0.05) << r.err;
  EXPECT_TRUE(d.env.sets().empty()) << "the drifter was written";
}

TEST(Boot, ADriftOnLessThanSixHoursOfMeasurementIsNotUsed) {
  // Five and seven hours lie on either side of the six-hour limit, and everything else in the two
  // runs is the same.
  for (int hours : {5, 7}) {
    SCOPED_TRACE(hours);
    keeper_device d = make_keeper_device(kDevice);
    measure_for_hours(d, hours);
    advance(d, 2 * 86400);
    unplug_master(d);
    boot(d);
    tool_result r = d.keeper("boot");
    EXPECT_EQ(r.status, 0) << r.err;
    if (hours < 6) {
      EXPECT_TRUE(has(r.err, "(the last measured offset; no drift measured yet)")) << r.err;
      // The drift of two days stays: 5 s.
      EXPECT_NEAR(system_error(d), 5.0, 0.1);
    } else {
      EXPECT_TRUE(has(r.err, "taken off for a drift of")) << r.err;
      EXPECT_LT(std::fabs(system_error(d)), 0.05);
    }
  }
}

enum class master_write { none, reset, far_ahead };

struct faulty_case {
  const char *name;
  // Appended directly after "rtc $M", so a value that is not empty has to begin with a blank.
  const char *master_extra;  // added to the master's line
  master_write written;      // what was done to the master's time
  const char *message;
};

TEST(Boot, AFaultyMasterSetsNothing) {
  const faulty_case cases[] = {
      {"its cell died", "", master_write::reset, "before this program was built"},
      {"day 0", " fields=mday:0", master_write::none, "shows no time ("},
      {"month 12", " fields=mon:12", master_write::none, "shows no time ("},
      {"2099-06-05", "", master_write::far_ahead, "more than 10 years after"},
  };
  for (const faulty_case &c : cases) {
    SCOPED_TRACE(c.name);
    keeper_device d = make_keeper_device(kDevice);
    measure_for_hours(d, 7);
    advance(d, 86400);
    int points = read_keeper_state(d).history.count;
    rewrite_config(d.env, std::string("clock virtual start=1700000000 step=0.001\n"
                                      "rtc $D rate=2.5 time=1700000000 phase=0.3\nrtc $M") +
                              c.master_extra + "\n");
    const char *value = c.written == master_write::reset ? "946684800" : "4084387200";
    if (c.written != master_write::none) devsimctl(d.env, {"set-rtc", d.env.master, value});
    boot(d);
    tool_result r = d.keeper("boot");
    // A clock was refused: done, not quietly.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_TRUE(has(r.err, d.env.master + " shows ")) << r.err;
    EXPECT_TRUE(has(r.err, "going on without it")) << r.err;
    // The system clock from the drifter's reckoning, nothing written, nothing measured.
    EXPECT_LT(std::fabs(system_error(d)), 0.05) << r.err;
    EXPECT_TRUE(d.env.sets().empty());
    EXPECT_EQ(read_keeper_state(d).history.count, points);
  }
}

TEST(Boot, AMasterADayAheadOnceIsMendedAtTheNextContact) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 2);
  advance(d, 3600);
  char value[64];
  snprintf(value, sizeof value, "%.6f", clocks_now(d.env).true_time + 86400);
  devsimctl(d.env, {"set-rtc", d.env.master, value});
  boot(d);
  tool_result r = d.keeper("boot");
  // Nothing but the drifter says otherwise at a boot: the master is believed,
  // the disagreement reported.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(has(r.err, d.env.drifter + " is ")) << r.err;
  EXPECT_NEAR(system_error(d), 86400, 1.0);
  // Set right again: believed at the next boot, the day-ahead point dropped.
  snprintf(value, sizeof value, "%.6f", clocks_now(d.env).true_time);
  devsimctl(d.env, {"set-rtc", d.env.master, value});
  advance(d, 3600);
  boot(d);
  r = d.keeper("boot");
  EXPECT_TRUE(has(r.err, "measurements from ")) << r.err;
  EXPECT_TRUE(has(r.err, "are dropped")) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.001) << r.err;
  keeper_state s = read_keeper_state(d);
  EXPECT_LT(s.history.points[s.history.count - 1].at, clocks_now(d.env).true_time + 1);
  // And the drifter, written from it, reckons right without the master (but
  // for the hour's drift, 0.104 s, which two hours of history cannot tell).
  advance(d, 3600);
  unplug_master(d);
  boot(d);
  r = d.keeper("boot");
  EXPECT_LT(std::fabs(system_error(d)), 0.15) << r.err;
}

TEST(Boot, AMasterBeforeTheNewestCertainMomentIsNotTrusted) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 7);
  if (read_keeper_state(d).certain_at == 0) {
    GTEST_SKIP() << "waits for the state file to keep the newest certain moment";
  }
  advance(d, 86400);
  sim_clocks now = clocks_now(d.env);
  char value[64];
  snprintf(value, sizeof value, "%.6f", now.true_time - 2 * 86400);
  devsimctl(d.env, {"set-rtc", d.env.master, value});
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(has(r.err, "the newest time the keeper knew for certain")) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.05);
  // Set right again (by hand, from a good clock): trusted at once.
  now = clocks_now(d.env);
  snprintf(value, sizeof value, "%.6f", now.true_time);
  devsimctl(d.env, {"set-rtc", d.env.master, value});
  advance(d, 3600);
  r = d.keeper("periodic");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "not trusted")) << r.err;
  keeper_state s = read_keeper_state(d);
  ASSERT_GE(s.history.count, 9);
  EXPECT_NEAR(s.history.points[s.history.count - 1].at, clocks_now(d.env).true_time, 2.0);
}

TEST(Boot, ADrifterResetIsReportedAndNotReckonedFrom) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 7);
  double newest = read_keeper_state(d).history.points[7].at;
  advance(d, 86400);
  devsimctl(d.env, {"set-rtc", d.env.drifter, "946684800"});
  unplug_master(d);
  // Two boots in a row without the master: never set to 2000, but to the
  // newest time the keeper knew, and said so each time.
  for (int boots = 0; boots < 2; ++boots) {
    SCOPED_TRACE(boots);
    boot(d);
    tool_result r = d.keeper("boot");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err, d.env.drifter + " shows ")) << r.err;
    EXPECT_TRUE(has(r.err, "2000-01-0")) << r.err;
    EXPECT_TRUE(has(r.err, "it stopped or was reset")) << r.err;
    EXPECT_TRUE(has(r.err, "no clock vouches for a later time")) << r.err;
    EXPECT_NEAR(clocks_now(d.env).system, newest, 1.0) << "not set to the newest time known";
    EXPECT_FALSE(read_keeper_state(d).drifter_known);
  }
  // With the master back the drifter is written and measured anew.
  plug_master(d);
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_TRUE(has(r.err, "wrote " + d.env.drifter)) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.001);
  EXPECT_TRUE(read_keeper_state(d).drifter_known);
}

TEST(Boot, AMasterThatCannotBeReadIsGoneWithout) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 7);
  advance(d, 86400);
  // Here the master is present but its reads fail, unlike unplug_master(), so the keeper has to
  // report it and still fall back to the drifter.
  rewrite_config(d.env,
                 "clock virtual start=1700000000 step=0.001\n"
                 "rtc $D rate=2.5 time=1700000000 phase=0.3\nrtc $M fail=read\n");
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, d.env.master + " is there but cannot be read")) << r.err;
  EXPECT_TRUE(has(r.err, "taken off for a drift of")) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.05);
}

TEST(Boot, ADrifterThatCannotBeReadLeavesTheMastersTime) {
  keeper_device d =
      make_keeper_device("clock virtual start=1700000000 step=0.001\nrtc $D fail=read\nrtc $M\n");
  boot(d);
  tool_result r = d.keeper("boot");
  // The status is 1 although the clock was set from the master, because the drifter could not be
  // read.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "cannot read " + d.env.drifter + ": cannot be read:")) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.001);
  // Now neither clock can be used, and the system clock must stay untouched.
  unplug_master(d);
  boot(d);
  r = d.keeper("boot");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "the system clock is left alone")) << r.err;
}

// A datagram socket under an abstract name, as a service manager listens
// on for READY=1 (NOTIFY_SOCKET=@name).
class notify_listener {
 public:
  notify_listener() {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    name_ = "@clockdrift-keeper-test-" + std::to_string(getpid());
    address_.sun_family = AF_UNIX;
    memcpy(address_.sun_path + 1, name_.c_str() + 1, name_.size() - 1);
    size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address_), size_) == 0;
    // A safety net against a keeper that never sends, not a bound on its speed.
    timeval limit = {60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~notify_listener() {
    if (fd_ >= 0) close(fd_);
  }
  notify_listener(const notify_listener &) = delete;
  notify_listener &operator=(const notify_listener &) = delete;
  bool bound() const { return bound_; }
  std::string env() const { return "NOTIFY_SOCKET=" + name_; }
  // Fills the queue with datagrams of its own until a sender would block;
  // how many it took.
  int fill() {
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int sent = 0;
    while (sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr *>(&address_), size_) == 1) ++sent;
    close(sender);
    return sent;
  }
  // The next datagram; "" when there is none (waiting only when asked to).
  std::string next(bool wait) {
    char got[64] = {};
    ssize_t n = recv(fd_, got, sizeof got - 1, wait ? 0 : MSG_DONTWAIT);
    return n > 0 ? std::string(got, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
  std::string name_;
  sockaddr_un address_ = {};
  socklen_t size_ = 0;
  bool bound_ = false;
};

// A service manager waiting for the boot step (Type=notify) hears READY=1
// once, whatever the step found.
TEST(Boot, TheServiceManagerIsToldOnceTheBootStepIsDone) {
  struct notify_case {
    const char *name;
    const char *device;
    int status;
  };
  const notify_case cases[] = {
      {"with the master", kDevice, 0},
      {"a master refused: the drifter decides",
       "clock virtual start=1700000000 step=0.001\nrtc $D rate=2.5 time=1700000000 phase=0.3\n"
       "rtc $M time=1577923200\n",
       3},
      {"a master that cannot be read",
       "clock virtual start=1700000000 step=0.001\nrtc $D rate=2.5 time=1700000000 phase=0.3\n"
       "rtc $M fail=read\n",
       3},
      {"with neither clock", "clock virtual start=1700000000 step=0.001\nrtc $D fail=read\n", 1},
  };
  for (const notify_case &c : cases) {
    SCOPED_TRACE(c.name);
    keeper_device d = make_keeper_device(c.device);
    if (c.status == 1) unplug_master(d);
    notify_listener listener;
    ASSERT_TRUE(listener.bound()) << strerror(errno);
    boot(d);
    tool_result r = run_keeper(d.env, {"-c", d.conf, "boot"}, {listener.env()});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(listener.next(false), "READY=1");
    EXPECT_EQ(listener.next(false), "") << "told more than once";
  }
}

// With the master the boot waits for the system clock alone: the clock is
// set from the master's tick and the service manager told, and only then is
// the drifter's tick, 0.8 s after the master's, waited for. The service
// manager's queue is full, so the keeper stays in its send of READY=1 until
// the test reads: what the simulator logged and the keeper saved by then is
// what came before it.
TEST(Boot, WithTheMasterTheBootGoesOnBeforeTheDrifterIsRead) {
  // The master ticks 0.1 s after the start, the drifter (0.3 s ahead) at 0.8 s.
  keeper_device d = make_keeper_device(
      "clock virtual start=1699999999.9 step=0.001\n"
      "rtc $D rate=2.5 at=1699999999.9 time=1700000000.2\nrtc $M\n");
  notify_listener listener;
  ASSERT_TRUE(listener.bound()) << strerror(errno);
  int fillers = listener.fill();
  ASSERT_GT(fillers, 0);
  boot(d);
  bool waited_in_send = false;
  std::string log_at_ready;
  bool saved_at_ready = true;
  int ready = 0;
  auto at_ready = [&](int pid) {
    std::string proc = "/proc/" + std::to_string(pid);
    // Until it waits for room in the queue, or is gone (the safety net).
    for (int tries = 0; tries < 60000; ++tries) {
      std::string wchan = read_file(proc + "/wchan");
      std::string stat = read_file(proc + "/stat");
      if (wchan == "unix_wait_for_peer") {
        waited_in_send = true;
        break;
      }
      if (stat.empty() || stat.find(") Z ") != std::string::npos) break;
      usleep(1000);
    }
    log_at_ready = d.env.log();
    saved_at_ready = access(d.state_keeper().c_str(), F_OK) == 0;
    for (int i = 0; i <= fillers; ++i) {
      if (listener.next(true) == "READY=1") ++ready;
    }
  };
  tool_result r = run_keeper_while(d.env, {"-c", d.conf, "boot"}, {listener.env()}, at_ready);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(waited_in_send) << "READY=1 was not sent into the full queue\n" << r.err;
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(listener.next(false), "") << "told more than once";
  // By then: the system clock set, the drifter's wait not over (its node
  // still open), nothing measured or saved.
  std::string drifter_done = "close " + d.env.drifter + " ";
  EXPECT_TRUE(has(log_at_ready, "systime set to ")) << log_at_ready;
  EXPECT_FALSE(has(log_at_ready, drifter_done)) << log_at_ready;
  EXPECT_FALSE(saved_at_ready);
  // The drifter was read after, and measured as ever.
  std::string log = d.env.log();
  ASSERT_TRUE(has(log, drifter_done)) << log;
  EXPECT_LT(log.find("systime set to "), log.find(drifter_done)) << log;
  EXPECT_LT(std::fabs(system_error(d)), 0.001);
  keeper_state s = read_keeper_state(d);
  ASSERT_EQ(s.history.count, 1);
  EXPECT_NEAR(s.history.points[0].offset, 0.3, 0.002);
}

TEST(Boot, ClockdriftByHandAgreesWithTheKeeper) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 7);
  // Reads the state file that the keeper maintains, which shows that both programs understand it
  // alike.
  tool_result r = d.env.run({"-r", d.state, "-update", d.env.drifter, d.env.master});
  EXPECT_EQ(r.status, 0) << r.err;
  double measured = 0;
  ASSERT_EQ(sscanf(r.out.c_str() + r.out.find("Est drift is"), "Est drift is %lf", &measured), 1)
      << r.out;
  EXPECT_NEAR(measured, 2.5, 0.01);
  epoch_seconds sync_time = 0;
  double drift = 0, offset = 0;
  ASSERT_EQ(load_sync_state(d.state.c_str(), &sync_time, &drift, &offset), 0);
  EXPECT_NEAR(drift, 2.5, 0.01);
  // This is the first measurement, one second after the simulated start. Seven hours of measuring
  // and the update by hand must leave it as the beginning of the baseline.
  EXPECT_EQ(sync_time, 1700000001);
}

}  // namespace
