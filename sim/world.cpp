// The world shared by the processes of one configuration: true time, the
// simulated kernel's clock record (timekeeping.h) and the RTCs' records.
//
// "<config>.state" holds, after a short text summary for people and tests
// ("now NS", "system-offset NS", "boot NS", "rtc PATH S FRAC_NS TRUE_NS RATE"),
// the shared record at offset summary_bytes, mapped by every process. Reads
// are plain loads, the true time moves by atomic additions and an RTC's
// record is rewritten under a sequence count, so no change takes a system
// call and no process stopped at a system call (by a debugger, a tracer, a
// stop signal) can hold up another. The kernel's clock record is changed
// under a sequence count of its own; a count left odd by a process killed
// inside a change is closed by the first process that has waited two seconds
// for it. Only a process's start, which may create the record or add an RTC
// to it, takes an flock of the file. A process that cannot map the file
// keeps the record to itself. The summary is rewritten when a process exits.
#include "world.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "calendar.h"
#include "devsim.h"

namespace {

world_settings settings = {true, 0, 0, 0, 0, -1, 0};
constexpr int max_rtcs = 16;
constexpr long long summary_bytes = 4096;  // a page, so the record can be mapped on its own
constexpr char state_magic[16] = "devsim clock 4";

// One RTC's record; the fields are read and written as whole words, `seq` is
// odd while a writer changes them (readers then try again).
struct shared_rtc {
  unsigned seq;
  unsigned used;
  unsigned unplugged;  // the node is gone (devsimctl unplug) until plugged in again
  char path[512];
  long long clock_s;
  long long clock_frac_ns;
  long long true_ns;
  long long rate_bits;  // the double, bit for bit
  long long draws;      // reads that drew a latency from the noise sequence
};

struct shared_state {
  char magic[16];
  long long true_ns;       // virtual mode: true time now
  long long boot_true_ns;  // true time of the last simulated boot
  long long boots;
  unsigned kernel_seq;  // odd while a process changes `kernel`
  unsigned kernel_pad;
  kernel_clock kernel;  // the system clock and the interval clocks
  shared_rtc rtcs[max_rtcs];
};

shared_state local_world;  // until the file is mapped, or instead of it
shared_state *world = &local_world;

template <typename T>
T load(const T *p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T>
void store(T *p, T v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// ---- the host's clock -------------------------------------------------------

using clock_gettime_fn = int (*)(clockid_t, timespec *);
clock_gettime_fn host_clock_gettime = nullptr;

// On 32-bit targets the 64-bit-time variant, which fills the records
// declared here; elsewhere (or in a C library without it) the plain one.
void *host_symbol(const char *time64_name, const char *name) {
#if __SIZEOF_LONG__ == 4
  if (void *symbol = dlsym(RTLD_NEXT, time64_name)) return symbol;
#else
  (void)time64_name;
#endif
  return dlsym(RTLD_NEXT, name);
}

void resolve_host_clock() {
  if (!host_clock_gettime)
    host_clock_gettime =
        reinterpret_cast<clock_gettime_fn>(host_symbol("__clock_gettime64", "clock_gettime"));
}

long long host_clock_ns(clockid_t id) {
  resolve_host_clock();
  timespec ts = {};
  host_clock_gettime(id, &ts);
  return static_cast<long long>(ts.tv_sec) * nanos_per_second + ts.tv_nsec;
}

void host_sleep_ns(long long ns) {
  static int (*real)(clockid_t, int, const timespec *, timespec *);
  if (!real)
    real = reinterpret_cast<decltype(real)>(
        host_symbol("__clock_nanosleep_time64", "clock_nanosleep"));
  timespec ts = {static_cast<time_t>(ns / nanos_per_second),
                 static_cast<long>(ns % nanos_per_second)};
  while (real(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

// ---- the kernel's clock record ------------------------------------------------

long long true_now() {
  return settings.virtual_time ? load(&world->true_ns)
                               : host_clock_ns(CLOCK_REALTIME) + settings.shift_ns;
}

constexpr int kernel_word_count = sizeof(kernel_clock) / sizeof(long long);
static_assert(sizeof(kernel_clock) % sizeof(long long) == 0, "the record is whole words");

long long *kernel_words() { return reinterpret_cast<long long *>(&world->kernel); }

// A change takes well under a microsecond and makes no system call; a count
// that stays odd for seconds belongs to a writer that was killed inside its
// change, and is not waited for any longer.
constexpr long long stale_writer_ns = 2 * nanos_per_second;

// Counts the spins of a wait for a writer; true once it has lasted so long
// that the writer is taken for dead (the host's clock is read only now and
// then, to keep the wait cheap).
struct writer_wait {
  long spins = 0;
  long long since = -1;
  bool stale() {
    if ((++spins & 0xffff) != 0) return false;
    long long now = host_clock_ns(CLOCK_MONOTONIC);
    if (since < 0) since = now;
    return now - since > stale_writer_ns;
  }
};

// The record and true time as of one moment: a reader retries while a
// writer's count is odd or has moved, as with an RTC's record.
long long snapshot_kernel(kernel_clock *out) {
  long long *words = reinterpret_cast<long long *>(out);
  writer_wait wait;
  for (;;) {
    unsigned before = load(&world->kernel_seq);
    if (before & 1) {
      // The dead writer's change is closed as it stands.
      if (wait.stale())
        __atomic_compare_exchange_n(&world->kernel_seq, &before, before + 1, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      continue;
    }
    long long now = true_now();
    for (int i = 0; i < kernel_word_count; ++i)
      words[i] = __atomic_load_n(&kernel_words()[i], __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&world->kernel_seq, __ATOMIC_RELAXED) == before) return now;
  }
}

// Takes the count from even to odd; a stale odd count is taken over.
void lock_kernel() {
  unsigned seq = load(&world->kernel_seq);
  writer_wait wait;
  for (;;) {
    if ((seq & 1) && !wait.stale()) {
      seq = load(&world->kernel_seq);
      continue;
    }
    unsigned locked = (seq & 1) ? seq + 2 : seq + 1;
    if (__atomic_compare_exchange_n(&world->kernel_seq, &seq, locked, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return;
  }
}

// A change of the record: the writer takes the count from even to odd,
// works on a copy anchored at true time now, and stores it whole.
long long begin_kernel_change(kernel_clock *out) {
  lock_kernel();
  long long *words = reinterpret_cast<long long *>(out);
  for (int i = 0; i < kernel_word_count; ++i)
    words[i] = __atomic_load_n(&kernel_words()[i], __ATOMIC_RELAXED);
  long long now = true_now();
  kernel_anchor(out, now);
  return now;
}

void commit_kernel_change(const kernel_clock *record) {
  const long long *words = reinterpret_cast<const long long *>(record);
  for (int i = 0; i < kernel_word_count; ++i)
    __atomic_store_n(&kernel_words()[i], words[i], __ATOMIC_RELAXED);
  __atomic_fetch_add(&world->kernel_seq, 1, __ATOMIC_RELEASE);
}

// ---- the shared state file ----------------------------------------------------

bool state_path(char *buf, size_t size) {
  const char *config = devsim_config_path();
  return config && snprintf(buf, size, "%s.state", config) < static_cast<int>(size);
}

// The state file, open and locked for one change of the record; -1 when it
// cannot be opened (the change is then made without the lock).
int lock_state() {
  char path[4096];
  if (!state_path(path, sizeof path)) return -1;
  int fd = devsim_resolve_real()->open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

// Unlocked explicitly: the mapping made through the same descriptor keeps
// its open file, and with it an flock, alive after the close.
void unlock_state(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  devsim_resolve_real()->close(fd);
}

double rate_of(const shared_rtc *r) {
  long long bits = load(&r->rate_bits);
  double rate;
  memcpy(&rate, &bits, sizeof rate);
  return rate;
}

// The text at the head of the file, rewritten whole.
void write_summary(int fd) {
  if (fd < 0 || world == &local_world) return;
  char text[summary_bytes] = {};
  size_t used = 0;
  auto add = [&](const char *format, auto... args) {
    if (used >= sizeof text) return;
    int n = snprintf(text + used, sizeof text - used, format, args...);
    if (n > 0) used += static_cast<size_t>(n);
    if (used > sizeof text) used = sizeof text;
  };
  if (settings.virtual_time) add("now %lld\n", load(&world->true_ns));
  kernel_clock k;
  long long now = snapshot_kernel(&k);
  add("system-offset %lld\n", kernel_wall_ns(&k, now) - now);
  add("boot %lld\n", load(&world->boot_true_ns));
  for (int i = 0; i < max_rtcs; ++i) {
    world_rtc_record r;
    if (!load(&world->rtcs[i].used)) continue;
    world_read_rtc(i, &r);
    add("rtc %s %lld %lld %lld %.17g\n", world->rtcs[i].path, r.clock_s, r.clock_frac_ns, r.true_ns,
        r.rate);
  }
  // Whole lines only: a summary cut short loses its last line, never half of it.
  if (used >= sizeof text) {
    used = sizeof text - 1;
    while (used > 0 && text[used - 1] != '\n') --used;
  }
  memset(text + used, '\n', sizeof text - used);
  if (pwrite(fd, text, sizeof text, 0) != static_cast<ssize_t>(sizeof text)) {
    // The summary is for reading only; the record below it is what counts.
  }
}

void start_record(long long first_true_ns) {
  memset(world, 0, sizeof *world);
  world->true_ns = first_true_ns;
  world->boot_true_ns = first_true_ns;
  world->kernel.oscillator_nppm = settings.oscillator_nppm;
  world->kernel.ntp_configured = settings.ntp_configured;
  world->kernel.ntp_client = settings.ntp_configured == 1 ? 1 : 0;
  kernel_boot(&world->kernel, first_true_ns, first_true_ns, settings.mono_at_boot_ns);
  memcpy(world->magic, state_magic, sizeof state_magic);
}

// True time never falls below the configured start: a later run's higher
// start moves it forward (as a test's rewritten configuration expects).
void apply_start() {
  if (!settings.virtual_time) return;
  long long now = load(&world->true_ns);
  while (now < settings.start_ns &&
         !__atomic_compare_exchange_n(&world->true_ns, &now, settings.start_ns, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
}

// A process that may not write the state (another user's, a read-only
// folder) goes on from a copy of it: it sees the world as it was when it
// started, and what it changes stays its own.
void copy_state() {
  char path[4096];
  if (!state_path(path, sizeof path)) return;
  int fd = devsim_resolve_real()->open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  shared_state copy;
  if (pread(fd, &copy, sizeof copy, summary_bytes) == static_cast<ssize_t>(sizeof copy) &&
      memcmp(copy.magic, state_magic, sizeof state_magic) == 0)
    local_world = copy;
  devsim_resolve_real()->close(fd);
}

void map_state() {
  int fd = lock_state();
  if (fd >= 0) {
    struct stat st;
    long long size = summary_bytes + static_cast<long long>(sizeof(shared_state));
    bool sized = fstat(fd, &st) == 0 && (st.st_size >= size || ftruncate(fd, size) == 0);
    void *p =
        sized ? devsim_resolve_real()->mmap(nullptr, sizeof(shared_state), PROT_READ | PROT_WRITE,
                                            MAP_SHARED, fd, summary_bytes)
              : MAP_FAILED;
    if (p != MAP_FAILED) world = static_cast<shared_state *>(p);
  } else {
    copy_state();
  }
  if (memcmp(world->magic, state_magic, sizeof state_magic) != 0)
    start_record(settings.first_true_ns);
  apply_start();
  write_summary(fd);
  unlock_state(fd);
}

__attribute__((destructor)) void world_close() {
  if (!devsim_config_path() || world == &local_world) return;
  char path[4096];
  if (!state_path(path, sizeof path)) return;
  int fd = devsim_resolve_real()->open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  write_summary(fd);
  devsim_resolve_real()->close(fd);
}

}  // namespace

void world_open(const world_settings *settings_given) {
  settings = *settings_given;
  resolve_host_clock();
  if (world == &local_world) start_record(settings.first_true_ns);
  map_state();
}

long long world_true_ns() { return true_now(); }

void world_add_true_ns(long long ns) { __atomic_fetch_add(&world->true_ns, ns, __ATOMIC_ACQ_REL); }

long long world_note_boot(long long true_ns) {
  store(&world->boot_true_ns, true_ns);
  store(&world->boots, load(&world->boots) + 1);
  return load(&world->boots);
}

long long world_host_ns(clockid_t id) { return host_clock_ns(id); }

void world_host_sleep(long long ns) { host_sleep_ns(ns); }

long long world_kernel_snapshot(kernel_clock *k) { return snapshot_kernel(k); }

long long world_kernel_begin(kernel_clock *k) { return begin_kernel_change(k); }

void world_kernel_commit(const kernel_clock *k) { commit_kernel_change(k); }

long long world_rtc_draw(int index) {
  return __atomic_fetch_add(&world->rtcs[index].draws, 1, __ATOMIC_ACQ_REL);
}

int world_find_rtc(const char *path) {
  for (int i = 0; i < max_rtcs; ++i)
    if (load(&world->rtcs[i].used) && strcmp(world->rtcs[i].path, path) == 0) return i;
  return -1;
}

namespace {

// Writers take the count from even to odd (one at a time), readers retry
// while it is odd or has moved.
void put_record(shared_rtc *r, const world_rtc_record *record) {
  unsigned seq = load(&r->seq);
  while ((seq & 1) || !__atomic_compare_exchange_n(&r->seq, &seq, seq + 1, false, __ATOMIC_ACQ_REL,
                                                   __ATOMIC_ACQUIRE))
    seq = load(&r->seq);
  long long bits;
  memcpy(&bits, &record->rate, sizeof bits);
  __atomic_store_n(&r->clock_s, record->clock_s, __ATOMIC_RELAXED);
  __atomic_store_n(&r->clock_frac_ns, record->clock_frac_ns, __ATOMIC_RELAXED);
  __atomic_store_n(&r->true_ns, record->true_ns, __ATOMIC_RELAXED);
  __atomic_store_n(&r->rate_bits, bits, __ATOMIC_RELAXED);
  __atomic_fetch_add(&r->seq, 1, __ATOMIC_RELEASE);
}

}  // namespace

int world_attach_rtc(const char *path, const world_rtc_record *initial, world_rtc_record *current) {
  int fd = lock_state();
  int index = world_find_rtc(path);
  if (index < 0) {
    for (int i = 0; i < max_rtcs && index < 0; ++i) {
      if (load(&world->rtcs[i].used)) continue;
      shared_rtc *r = &world->rtcs[i];
      snprintf(r->path, sizeof r->path, "%s", path);
      put_record(r, initial);
      store(&r->used, 1u);
      index = i;
    }
    if (index >= 0) write_summary(fd);
  }
  if (index >= 0) world_read_rtc(index, current);
  unlock_state(fd);
  return index;
}

void world_read_rtc(int index, world_rtc_record *out) {
  const shared_rtc *r = &world->rtcs[index];
  for (;;) {
    unsigned before = load(&r->seq);
    if (before & 1) continue;
    out->clock_s = __atomic_load_n(&r->clock_s, __ATOMIC_RELAXED);
    out->clock_frac_ns = __atomic_load_n(&r->clock_frac_ns, __ATOMIC_RELAXED);
    out->true_ns = __atomic_load_n(&r->true_ns, __ATOMIC_RELAXED);
    out->rate = rate_of(r);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&r->seq, __ATOMIC_RELAXED) == before) return;
  }
}

bool world_rtc_unplugged(int index) { return load(&world->rtcs[index].unplugged) != 0; }

void world_set_rtc_unplugged(int index, bool unplugged) {
  store(&world->rtcs[index].unplugged, unplugged ? 1u : 0u);
}

void world_write_rtc(int index, const world_rtc_record *record) {
  put_record(&world->rtcs[index], record);
}
