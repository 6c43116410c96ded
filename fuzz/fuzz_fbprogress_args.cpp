// fbprogress's argument checks on arbitrary argument vectors: never a read
// past the argument list (ASan), help or version only for the first argument,
// and a success only with usable settings.
#include <stdlib.h>
#include <string.h>

#include "arguments.h"
#include "fuzz_argv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_argv args("fbprogress", data, size);
  std::vector<std::string> before = args.strings;
  progress_settings settings;
  memset(&settings, 0xa5, sizeof settings);
  const run_request request = requested_run(args.argc(), args.argv());
  const char *first = args.argc() >= 2 ? args.argv()[1] : "";
  if ((request == run_help) != (strcmp(first, "--help") == 0)) abort();
  if ((request == run_version) != (strcmp(first, "--version") == 0)) abort();
  int result = read_settings(args.argc(), args.argv(), &settings);
  if (result != 0 && result != -1) abort();
  if (result == 0) {
    if (args.argc() < 2 || settings.maximum == 0 || !settings.device_path) abort();
    if (strcmp(settings.device_path, "/dev/fb0") != 0 && !args.is_argument(settings.device_path))
      abort();
  }
  if (args.strings != before) abort();
  return 0;
}
