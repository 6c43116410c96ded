// Runs a program under ptrace and stops it at an exact system-call boundary
// inside its state-file save, so that power loss can be replayed point by point.
//
//   syscall_stop --dir DIR --count            -- program args...
//   syscall_stop --dir DIR --kill-at K        -- program args...
//   syscall_stop --dir DIR --remove-dir-at K  -- program args...
//   syscall_stop --dir DIR --fail-at K        -- program args...
//   syscall_stop --dir DIR --rename-at K FROM TO -- program args...
//   (any mode) --log FILE: the name of each syscall entered in the window, one a line
//   (any mode) --from-path PATH: the window opens instead at the entry of the
//              first open of exactly PATH (any flags: the save's first look at
//              its file)
//
// The window opens at the entry of the first open that may create a file in
// DIR (open, openat, openat2 or creat with O_CREAT or O_TMPFILE naming a path
// under DIR, directly or relative to a folder descriptor). From there every syscall entry and every
// syscall exit is one stop, numbered from 0. A kill at an entry stop means the call never ran; at
// an exit stop the call has completed: together they cover every moment at
// which a crash or power loss can strike between two calls.
//
// The device simulator answers some calls that change a device in memory,
// with no system call of their own (an RTC set); it marks them with a
// harmless write of "devsim mark NAME PATH" to descriptor -1 right before and
// right after (sim/devsim.h). --count prints each mark met in the window as
// "mark NAME PATH at stop K" (K its entry stop; K + 1 its exit) on standard
// error, so that a trial can kill right before or right after the change.
//
// --count runs the program to its end and prints the number of stops in the
// window ("stops N") on standard error. --kill-at sends SIGKILL at stop K.
// --remove-dir-at removes DIR (and everything in it) at stop K and lets the
// program go on. --rename-at renames FROM over TO at stop K (another process
// swapping a file in while the program is stopped there) and lets it go on. --fail-at makes the
// call entered at stop K (an entry stop) fail with EIO without running it, as a failing disk would;
// the process's exit and its memory calls (mmap, brk, ...) are never failed. The exit status is the
// program's (128 + signal when killed).
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

enum class mode { count, kill_at, remove_dir_at, fail_at, rename_at };

struct settings {
  std::string dir;
  mode what = mode::count;
  long stop = -1;
  std::string log;
  std::string from_path;
  std::string rename_from, rename_to;
  char **program = nullptr;
};

bool parse(int argc, char **argv, settings *s) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (a == "--dir" && i + 1 < argc) {
      s->dir = argv[++i];
    } else if (a == "--log" && i + 1 < argc) {
      s->log = argv[++i];
    } else if (a == "--from-path" && i + 1 < argc) {
      s->from_path = argv[++i];
    } else if (a == "--rename-at" && i + 3 < argc) {
      s->what = mode::rename_at;
      s->stop = strtol(argv[++i], nullptr, 10);
      s->rename_from = argv[++i];
      s->rename_to = argv[++i];
    } else if (a == "--count") {
      s->what = mode::count;
    } else if ((a == "--kill-at" || a == "--remove-dir-at" || a == "--fail-at") && i + 1 < argc) {
      s->what = a == "--kill-at"         ? mode::kill_at
                : a == "--remove-dir-at" ? mode::remove_dir_at
                                         : mode::fail_at;
      s->stop = strtol(argv[++i], nullptr, 10);
    } else {
      return false;
    }
  }
  if (i + 1 >= argc || s->dir.empty()) return false;
  s->program = argv + i + 1;
  return true;
}

std::string read_tracee_string(pid_t pid, unsigned long long addr) {
  char buf[4096];
  iovec local{buf, sizeof buf - 1};
  iovec remote{reinterpret_cast<void *>(addr), sizeof buf - 1};
  ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (n <= 0) return {};
  buf[n] = '\0';
  return std::string(buf, strnlen(buf, static_cast<size_t>(n)));
}

#if defined(__x86_64__)
// The simulator's mark at this entry stop ("NAME PATH"), or empty.
std::string simulator_mark(pid_t pid, const user_regs_struct &r) {
  static const char prefix[] = "devsim mark ";
  if (r.orig_rax != SYS_write || static_cast<int>(r.rdi) != -1 || r.rdx >= 4096) return {};
  char buf[4096];
  iovec local{buf, r.rdx};
  iovec remote{reinterpret_cast<void *>(r.rsi), r.rdx};
  ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  if (text.rfind(prefix, 0) != 0) return {};
  return text.substr(sizeof prefix - 1);
}

// The folder a path given to an *at call is relative to, as the tracee sees it.
std::string folder_of_fd(pid_t pid, long long dirfd) {
  std::string link = "/proc/" + std::to_string(pid) +
                     (dirfd == AT_FDCWD ? std::string("/cwd") : "/fd/" + std::to_string(dirfd));
  char target[4096];
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  return std::string(target, static_cast<size_t>(n));
}

// The path the open at this entry stop opens, taken relative to its folder
// descriptor where it is not absolute, and its flags; empty for other calls.
std::string opened_path(pid_t pid, const user_regs_struct &r, unsigned long long *open_flags) {
  unsigned long long path = 0;
  unsigned long long flags = 0;
  long long dirfd = AT_FDCWD;
  switch (r.orig_rax) {
    case SYS_open:
      path = r.rdi;
      flags = r.rsi;
      break;
    case SYS_creat:
      path = r.rdi;
      flags = O_CREAT;
      break;
    case SYS_openat:
      dirfd = static_cast<int>(r.rdi);
      path = r.rsi;
      flags = r.rdx;
      break;
    case SYS_openat2: {
      dirfd = static_cast<int>(r.rdi);
      path = r.rsi;
      open_how how{};
      iovec local{&how, sizeof how};
      iovec remote{reinterpret_cast<void *>(r.rdx), sizeof how};
      if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == sizeof how) flags = how.flags;
      break;
    }
    default:
      return {};
  }
  *open_flags = flags;
  std::string p = read_tracee_string(pid, path);
  if (!p.empty() && p[0] != '/') p = folder_of_fd(pid, dirfd) + "/" + p;
  return p;
}

// Whether the syscall at this entry stop opens the window: an open of exactly
// `from_path` when one is given, else an open with O_CREAT or O_TMPFILE of a
// path under `dir`.
bool opens_window(pid_t pid, const user_regs_struct &r, const settings &s) {
  unsigned long long flags = 0;
  std::string p = opened_path(pid, r, &flags);
  if (p.empty()) return false;
  if (!s.from_path.empty()) return p == s.from_path;
  if ((flags & O_CREAT) == 0 && (flags & __O_TMPFILE) != __O_TMPFILE) return false;
  return p.compare(0, s.dir.size(), s.dir) == 0;
}
#endif

// Names of the calls a save is made of; others are logged by number.
std::string syscall_name(unsigned long long nr) {
  switch (nr) {
    case SYS_open:
      return "open";
    case SYS_openat:
      return "openat";
    case SYS_openat2:
      return "openat2";
    case SYS_creat:
      return "creat";
    case SYS_close:
      return "close";
    case SYS_write:
      return "write";
    case SYS_writev:
      return "writev";
    case SYS_pwrite64:
      return "pwrite64";
    case SYS_fsync:
      return "fsync";
    case SYS_fdatasync:
      return "fdatasync";
    case SYS_sync_file_range:
      return "sync_file_range";
    case SYS_rename:
      return "rename";
    case SYS_renameat:
      return "renameat";
    case SYS_renameat2:
      return "renameat2";
    case SYS_link:
      return "link";
    case SYS_linkat:
      return "linkat";
    case SYS_unlink:
      return "unlink";
    case SYS_unlinkat:
      return "unlinkat";
    case SYS_fchmod:
      return "fchmod";
    case SYS_fchmodat:
      return "fchmodat";
    case SYS_fchown:
      return "fchown";
    case SYS_ftruncate:
      return "ftruncate";
    case SYS_newfstatat:
      return "newfstatat";
    case SYS_fstat:
      return "fstat";
    case SYS_lseek:
      return "lseek";
    case SYS_read:
      return "read";
    case SYS_readlink:
      return "readlink";
    case SYS_readlinkat:
      return "readlinkat";
    case SYS_flock:
      return "flock";
    case SYS_fcntl:
      return "fcntl";
    case SYS_getdents64:
      return "getdents64";
    case SYS_getrandom:
      return "getrandom";
    case SYS_exit_group:
      return "exit_group";
    default:
      return "sys" + std::to_string(nr);
  }
}

// Calls that manage the process's memory: a failing disk does not fail them
// (a sanitizer's allocator maps memory in the middle of a save).
bool is_memory_call(unsigned long long nr) {
  return nr == SYS_mmap || nr == SYS_munmap || nr == SYS_mremap || nr == SYS_mprotect ||
         nr == SYS_madvise || nr == SYS_brk;
}

void remove_tree(const std::string &dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "syscall_stop: could not remove %s\n", dir.c_str());
}

int exit_code(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 125;
}

}  // namespace

int main(int argc, char **argv) {
  settings s;
  if (!parse(argc, argv, &s)) {
    fprintf(stderr,
            "usage: syscall_stop --dir DIR [--from-path PATH] (--count | --kill-at K | "
            "--remove-dir-at K | --fail-at K | --rename-at K FROM TO) -- program args...\n");
    return 125;
  }
#if !defined(__x86_64__)
  fprintf(stderr, "syscall_stop: only x86-64 is supported\n");
  return 125;
#else
  pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    // LeakSanitizer cannot work under ptrace; a sanitized program's other checks still do.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(s.program[0], s.program);
    _exit(127);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);  // the SIGSTOP before exec
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
  FILE *log = s.log.empty() ? nullptr : fopen(s.log.c_str(), "w");
  bool in_window = false;
  bool at_entry = true;    // syscall stops alternate: entry, exit, entry, ...
  int refuse_at_exit = 0;  // the errno the call skipped at its entry returns
  long stop = 0;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr,
               reinterpret_cast<void *>(static_cast<long>(deliver))) != 0)
      break;
    deliver = 0;
    if (waitpid(child, &wstatus, 0) < 0) break;
    if (WIFEXITED(wstatus) || WIFSIGNALED(wstatus)) break;
    if (!WIFSTOPPED(wstatus)) continue;
    int sig = WSTOPSIG(wstatus);
    if (sig != (SIGTRAP | 0x80)) {
      // exec event or a real signal: pass real signals on, swallow the rest.
      if (sig != SIGTRAP && sig != SIGSTOP) deliver = sig;
      continue;
    }
    if (at_entry) {
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, child, nullptr, &regs);
      if (!in_window) in_window = opens_window(child, regs, s);
      if (in_window && log) fprintf(log, "%s\n", syscall_name(regs.orig_rax).c_str());
      if (in_window && s.what == mode::count) {
        std::string mark = simulator_mark(child, regs);
        if (!mark.empty()) fprintf(stderr, "mark %s at stop %ld\n", mark.c_str(), stop);
      }
      bool exiting = regs.orig_rax == SYS_exit_group || regs.orig_rax == SYS_exit;
      if (in_window && s.what == mode::fail_at && stop == s.stop && !exiting &&
          !is_memory_call(regs.orig_rax))
        refuse_at_exit = EIO;
      if (refuse_at_exit) {
        regs.orig_rax = static_cast<unsigned long long>(-1);  // no such call: the kernel skips it
        ptrace(PTRACE_SETREGS, child, nullptr, &regs);
      }
    } else if (refuse_at_exit) {
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, child, nullptr, &regs);
      regs.rax = static_cast<unsigned long long>(-refuse_at_exit);
      ptrace(PTRACE_SETREGS, child, nullptr, &regs);
      refuse_at_exit = 0;
    }
    if (in_window) {
      if (stop == s.stop && s.what == mode::kill_at) {
        if (log) fclose(log);
        kill(child, SIGKILL);
        waitpid(child, &wstatus, 0);
        return exit_code(wstatus);
      }
      if (stop == s.stop && s.what == mode::remove_dir_at) remove_tree(s.dir);
      if (stop == s.stop && s.what == mode::rename_at &&
          rename(s.rename_from.c_str(), s.rename_to.c_str()) != 0)
        perror("syscall_stop: rename");
      ++stop;
    }
    at_entry = !at_entry;
  }
  if (log) fclose(log);
  if (s.what == mode::count) fprintf(stderr, "stops %ld\n", stop);
  return exit_code(wstatus);
#endif
}
