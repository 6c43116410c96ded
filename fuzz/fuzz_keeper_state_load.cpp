// The keeper's state file read from arbitrary text: no crash, no read beyond
// the text, and the result rules: a file taken (parse_ok) holds only values
// in range and is written again as a file that reads back the same with
// nothing refused; a file not taken leaves the initial state and no refusal.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "discipline.h"
#include "keeper_state.h"

namespace {
char g_text[keeper_state_text_size];
char g_again[keeper_state_text_size];
char g_third[keeper_state_text_size];

bool all_in_range(const keeper_state *s, const state_refusals *r) {
  if (r->count < 0 || fabs(s->frequency_ppm) > max_frequency_ppm || !history_valid(&s->history)) {
    return false;
  }
  for (int i = 0; i < r->count && i < state_refusals_kept; ++i) {
    if (r->first[i].line < 2 || !r->first[i].dropped || !r->first[i].suffix) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= sizeof g_text) return 0;  // the loader refuses a file this large unread
  memcpy(g_text, data, size);
  g_text[size] = '\0';

  keeper_state s;
  state_refusals refused;
  int result = parse_keeper_state(g_text, &s, &refused);
  if (result != parse_ok) {
    if (result != parse_damaged && result != parse_newer) abort();
    if (refused.count != 0 || s.history.count != 0 || s.drifter_known || s.certain_at != 0 ||
        s.last_run_at != 0 || s.frequency_learnt)
      abort();
    return 0;
  }
  if (!all_in_range(&s, &refused)) abort();
  // Saved and read again: the same state, nothing refused.
  int length = format_keeper_state(&s, g_again, sizeof g_again);
  if (length < 0) abort();
  keeper_state again;
  state_refusals none;
  if (parse_keeper_state(g_again, &again, &none) != parse_ok || none.count != 0) abort();
  if (format_keeper_state(&again, g_third, sizeof g_third) != length ||
      memcmp(g_again, g_third, static_cast<size_t>(length)) != 0)
    abort();
  return 0;
}
