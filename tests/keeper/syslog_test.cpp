// The keeper's messages in the system log: each line also goes to syslog
// (facility daemon, at its level's severity) unless standard error is the
// journal's stream. The log is a datagram socket of the test's own, put at
// /dev/log in a mount namespace of the test process (the host's /dev is not
// touched; the namespace ends with the process).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "report.h"
#include "report_capture.h"

namespace {

// A /dev of the test's own holding the log socket and the few nodes a run
// needs, bound over /dev in a private mount namespace; undone at the end.
class private_log {
 public:
  explicit private_log(const std::string &dir) {
    if (unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("no mount namespace: ") + strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("cannot make the mounts private: ") + strerror(errno);
      return;
    }
    std::string dev = dir + "/dev";
    mkdir(dev.c_str(), 0755);
    for (const char *node : {"null", "zero", "urandom", "random"}) {
      std::string path = dev + "/" + node;
      write_file(path, "");
      if (mount((std::string("/dev/") + node).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) !=
          0) {
        why_ = std::string("cannot bind /dev/") + node + ": " + strerror(errno);
        return;
      }
    }
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = dev + "/log";
    if (path.size() >= sizeof address.sun_path) {
      why_ = "the test folder's path is too long for a socket";
      return;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      why_ = std::string("cannot bind the log socket: ") + strerror(errno);
      return;
    }
    if (mount(dev.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      why_ = std::string("cannot bind the test's /dev: ") + strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~private_log() {
    if (mounted_) umount2("/dev", MNT_DETACH);
    if (socket_ >= 0) close(socket_);
  }
  // Why the log could not be set up; empty when it is.
  const std::string &why() const { return why_; }
  // The datagrams received so far.
  std::vector<std::string> lines() {
    std::vector<std::string> got;
    char buffer[2048];
    for (ssize_t n; (n = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      got.emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int socket_ = -1;
  bool mounted_ = false;
  std::string why_;
};

// The line of `lines` that holds `text`; empty when none does.
std::string line_with(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &line : lines) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

// "<PRI>" at a syslog line's start, as a number; -1 when it has none.
int priority(const std::string &line) {
  int value = -1;
  return sscanf(line.c_str(), "<%d>", &value) == 1 ? value : -1;
}

constexpr int kDaemon = 3 << 3;

TEST(JournalStream, MatchesOnlyTheDescriptorItNames) {
  std::string dir = make_test_dir("keeper_journal_stream");
  int fd = open((dir + "/stream").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat st = {};
  ASSERT_EQ(fstat(fd, &st), 0);
  std::string named = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  EXPECT_TRUE(is_journal_stream(named.c_str(), fd));
  for (const std::string &wrong :
       {other, std::string(""), std::string("x"), named + "x", named + ":1", ":" + named}) {
    EXPECT_FALSE(is_journal_stream(wrong.c_str(), fd)) << wrong;
  }
  EXPECT_FALSE(is_journal_stream(nullptr, fd));
  close(fd);
}

TEST(Syslog, EachLevelAtItsSeverityUnlessStandardErrorIsTheJournal) {
  std::string dir = make_test_dir("keeper_syslog_levels");
  private_log log(dir);
  if (!log.why().empty()) GTEST_SKIP() << log.why();
  {
    // The journal's stream: the line there, with its severity, and not in syslog.
    report_capture capture;
    report_at(report_level::warning, "to the journal %d", 1);
    EXPECT_EQ(capture.text(), "<4>clockdrift-keeper: to the journal 1\n");
    EXPECT_TRUE(log.lines().empty());
  }
  setenv("JOURNAL_STREAM", "1:1", 1);  // a stream that is not this standard error
  report_at(report_level::error, "an error");
  report_at(report_level::warning, "a warning");
  report("a notice");
  report_at(report_level::info, "an info");
  unsetenv("JOURNAL_STREAM");
  std::vector<std::string> lines = log.lines();
  struct expected {
    const char *text;
    int severity;
  };
  for (const expected &e : {expected{"an error", 3}, expected{"a warning", 4},
                            expected{"a notice", 5}, expected{"an info", 6}}) {
    std::string line = line_with(lines, std::string("]: ") + e.text);
    ASSERT_NE(line, "") << e.text;
    EXPECT_EQ(priority(line), kDaemon + e.severity) << line;
    EXPECT_NE(line.find(" clockdrift-keeper["), std::string::npos) << line;
  }
  EXPECT_EQ(lines.size(), 4u);
}

TEST(Syslog, ABootScriptsRunIsLogged) {
  keeper_device d = make_keeper_device(kDevice);
  private_log log(d.env.dir);
  if (!log.why().empty()) GTEST_SKIP() << log.why();
  boot(d);  // the system clock starts in 1970: the step sets it
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.err, "");
  std::vector<std::string> lines = log.lines();
  // Every line of standard error is in the log, once.
  size_t count = 0;
  for (size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string text = r.err.substr(at, end - at);
    std::string message = text.substr(strlen("clockdrift-keeper: "));
    std::string line = line_with(lines, "]: " + message);
    EXPECT_NE(line, "") << message;
    ++count;
  }
  EXPECT_EQ(lines.size(), count);
  std::string set = line_with(lines, "]: system clock stepped +1700000000.");
  ASSERT_NE(set, "") << r.err;
  EXPECT_NE(set.find(" from " + d.env.master + " (the master)"), std::string::npos) << set;
  EXPECT_EQ(priority(set), kDaemon + 5) << set;
}

TEST(Syslog, AFailureIsLoggedAsAnError) {
  sim_env env = make_sim("clock virtual start=1700000000\nrtc $D\nrtc $M\n");
  private_log log(env.dir);
  if (!log.why().empty()) GTEST_SKIP() << log.why();
  std::string missing = env.path("missing.conf");
  tool_result r = run_keeper(env, {"-c", missing, "periodic"}, {"JOURNAL_STREAM=1:1"});
  EXPECT_EQ(r.status, 1);
  std::string line = line_with(log.lines(), "]: cannot read " + missing);
  ASSERT_NE(line, "") << r.err;
  EXPECT_EQ(priority(line), kDaemon + 3) << line;
  r = run_keeper(env, {"bogus"});
  EXPECT_EQ(r.status, 2);
  line = line_with(log.lines(), "]: 'bogus' is not an action");
  ASSERT_NE(line, "") << r.err;
  EXPECT_EQ(priority(line), kDaemon + 3) << line;
}

}  // namespace
