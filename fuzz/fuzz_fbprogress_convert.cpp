// fbprogress's colour and number conversions on arbitrary text, against the
// standard conversions they are defined by ("%06x" after an optional '#', "%u").
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // an argument ends at its first NUL

  uint32_t colour = 0x12345678u;
  int got = parse_colour(text.c_str(), &colour);
  unsigned expected = 0;
  const char *digits = text.c_str() + (text[0] == '#' ? 1 : 0);
  bool read = sscanf(digits, "%06x", &expected) == 1;
  if ((got == 0) != read) abort();
  if (got == 0 && colour != expected) abort();
  if (got != 0 && colour != 0x12345678u) abort();  // a failed conversion leaves it

  uint32_t number = 0x12345678u;
  got = parse_progress_number(text.c_str(), &number);
  unsigned expected_number = 0;
  read = sscanf(text.c_str(), "%u", &expected_number) == 1;
  if ((got == 0) != read) abort();
  if (got == 0 && number != expected_number) abort();
  return 0;
}
