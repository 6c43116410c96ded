// The first pass of clockdrift's command line on arbitrary argument vectors:
// it must pick at most two devices, each an argument beginning with a slash,
// and take the state paths from the arguments or the default, nothing else.
#include <stdlib.h>
#include <string.h>

#include "dispatch.h"
#include "fuzz_argv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_argv args("clockdrift", data, size);
  std::vector<std::string> before = args.strings;
  command_line line;
  memset(&line, 0xa5, sizeof line);
  parse_command_line(args.argc(), args.argv(), &line);

  if (line.device_count < 0 || line.device_count > 2) abort();
  for (int i = 0; i < line.device_count; ++i)
    if (!args.is_argument(line.devices[i]) || line.devices[i][0] != '/') abort();
  if (line.device_count == 2 && line.devices[0] == line.devices[1]) abort();
  if (!line.read_path) abort();
  if (!args.is_argument(line.read_path) && strcmp(line.read_path, default_read_path) != 0) abort();
  if (line.write_path && !args.is_argument(line.write_path)) abort();
  if (args.strings != before) abort();  // the arguments are only read
  return 0;
}
