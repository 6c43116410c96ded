// clockdrift-keeper run as the boot script or cron runs it, under the device
// simulator, and without the right to set a clock: setpriv drops CAP_SYS_TIME
// from its bounding set, so should the preload ever be lost a clock set fails
// instead of reaching the host's clock. Under an emulator (qemu-arm) setpriv
// runs natively and starts the emulator, which starts the keeper.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim_env.h"
#include "tool_run.h"

const char *keeper_path();

// The keeper with `args` under `env`'s simulator.
tool_result run_keeper(const sim_env &env, const std::vector<std::string> &args,
                       const std::vector<std::string> &extra_env = {}, int timeout_seconds = 120);

// The same, `while_running` called with the keeper's process id once it has
// started (what it prints is read after the call: keep that short).
tool_result run_keeper_while(const sim_env &env, const std::vector<std::string> &args,
                             const std::vector<std::string> &extra_env,
                             const std::function<void(int)> &while_running,
                             int timeout_seconds = 120);

// devsimctl under `env`'s configuration; its standard output.
std::string devsimctl(const sim_env &env, const std::vector<std::string> &args);

// "devsimctl now" as numbers.
struct sim_clocks {
  double true_time = 0, system = 0;
};
sim_clocks clocks_now(const sim_env &env);

// A device for the keeper: the simulator's clocks, the keeper's configuration
// (CONF) naming them, a state folder path (not made) and a run folder.
struct keeper_device {
  sim_env env;
  std::string conf;
  std::string state;  // STATE
  std::string state_dir;
  std::string run_dir;
  std::string state_keeper() const { return state + ".keeper"; }
  tool_result keeper(const std::string &action) const;
};

// `lines` as for make_sim; the keeper's configuration names $D, $M, the state
// file <dir>/var/lib/clockdrift/rtcsync and the run folder <dir>/run.
keeper_device make_keeper_device(const std::string &lines);
