#include "keeper_main.h"

#include <sys/stat.h>

#include "command_line.h"
#include "config.h"
#include "notify.h"
#include "run_lock.h"
#include "state_folder.h"
#include "steps.h"
#include "unconstructed.h"

namespace {
// At namespace scope: a function's static with a constructor would need the
// C++ runtime's guard.
keeper_config config;
unconstructed<keeper_run> run_storage;
keeper_run &run = run_storage.value;

int run_action(const keeper_command *command) {
  if (!load_config(command->config_path, &config)) {
    return 1;
  }
  if (command->action == keeper_action::status) {
    // Read only: no folder is made, no lock taken, nothing written.
    return load_run_state(&run, &config) ? run_status(&run) : 1;
  }
  if (!prepare_state_folder(config.state)) {
    return 1;
  }
  int lock = take_run_lock(config.run_dir, config.state);
  if (lock < 0) {
    return 1;
  }
  if (!load_run_state(&run, &config)) {
    return 1;
  }
  return command->action == keeper_action::boot ? run_boot_step(&run) : run_periodic_step(&run);
}

}  // namespace

int keeper_main(int argc, char **argv) {
  // Whatever the keeper creates is root's alone.
  umask(077);
  keeper_command command;
  parse_keeper_command(argc, argv, &command);
  switch (command.action) {
    case keeper_action::help:
      print_usage(true);
      return 0;
    case keeper_action::version:
      print_version();
      return 0;
    case keeper_action::wrong:
      print_usage(false);
      return 2;
    case keeper_action::nothing:
      return 0;
    default:
      break;
  }
  int status = run_action(&command);
  // On every path: a Type=notify unit waits for it, whatever the step did.
  // (Sent once: a boot step that set the clock from the master told it then.)
  if (command.action == keeper_action::boot) {
    tell_boot_step_done();
  }
  return status;
}
