// Random bytes of the device simulator: with a "random seed=N" line,
// getrandom() and getentropy() answer from a sequence that starts anew from
// the seed in every process, so that a test knows the names a program will
// draw (the first process's first name is every process's first name).
// Each answer is logged with its bytes. Without the line they are the
// C library's.
#include "random_sim.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

#include "calendar.h"
#include "devsim.h"

namespace {

bool seeded = false;
uint64_t seed_value = 0;
uint64_t drawn = 0;  // words of the sequence used by this process

// splitmix64: a small, well-mixed sequence from a counter.
uint64_t mixed(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

void random_sim_bytes(uint64_t seed, uint64_t first_word, unsigned char *out, size_t length) {
  for (size_t i = 0; i < length; i += 8) {
    uint64_t word = mixed(seed + first_word + i / 8);
    for (size_t b = 0; b < 8 && i + b < length; ++b)
      out[i + b] = static_cast<unsigned char>(word >> (8 * b));
  }
}

bool random_sim_configure(const char *line) {
  if (strncmp(line, "random", 6) != 0 || (line[6] != ' ' && line[6] != '\t' && line[6] != '\0'))
    return false;
  const char *word = line + 6 + strspn(line + 6, " \t");
  long long seed;
  if (strncmp(word, "seed=", 5) != 0 || !parse_count(word + 5, 9223372036854775807LL, &seed))
    devsim_config_error("random: \"%s\" is not seed=N (a whole number)", word);
  seeded = true;
  seed_value = static_cast<uint64_t>(seed);
  return true;
}

long long random_sim_seed() { return seeded ? static_cast<long long>(seed_value) : -1; }

namespace {

// Draws `length` bytes; each call starts at a whole word of the sequence.
void draw(void *buffer, size_t length, const char *caller) {
  unsigned char *out = static_cast<unsigned char *>(buffer);
  random_sim_bytes(seed_value, drawn, out, length);
  drawn += (length + 7) / 8;
  // The first 64 bytes are logged; a call for none logs none.
  char hex[2 * 64 + 1] = "";
  for (size_t i = 0; i < length && i < 64; ++i) snprintf(hex + 2 * i, 3, "%02x", out[i]);
  devsim_log("%s %zu %s%s", caller, length, hex, length > 64 ? "..." : "");
}

template <typename F>
F real_symbol(F *slot, const char *name) {
  if (!*slot) *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return *slot;
}

}  // namespace

extern "C" ssize_t devsim_getrandom(void *buffer, size_t length, unsigned flags)
    DEVSIM_SYMBOL("getrandom");
extern "C" ssize_t devsim_getrandom(void *buffer, size_t length, unsigned flags) {
  static ssize_t (*real)(void *, size_t, unsigned);
  devsim_ensure_configured();
  if (!seeded) return real_symbol(&real, "getrandom")(buffer, length, flags);
  devsim_note_call("getrandom");
  // As the kernel: at most 32 MiB less one byte in one call.
  if (length > 33554431) length = 33554431;
  draw(buffer, length, "getrandom");
  return static_cast<ssize_t>(length);
}

extern "C" int devsim_getentropy(void *buffer, size_t length) DEVSIM_SYMBOL("getentropy");
extern "C" int devsim_getentropy(void *buffer, size_t length) {
  static int (*real)(void *, size_t);
  devsim_ensure_configured();
  if (!seeded) return real_symbol(&real, "getentropy")(buffer, length);
  devsim_note_call("getentropy");
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  draw(buffer, length, "getentropy");
  return 0;
}

DEVSIM_MODEL(random_model) = {.name = "random",
                              .prepare_rank = 1,
                              .configure = random_sim_configure,
                              .prepare = nullptr,
                              .start = nullptr,
                              .open = nullptr,
                              .ioctl = nullptr,
                              .mmap = nullptr,
                              .munmap = nullptr,
                              .close = nullptr,
                              .node = nullptr};
