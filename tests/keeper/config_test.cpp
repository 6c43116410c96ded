// The configuration file: KEY=VALUE lines as a shell would assign them, and
// every line a shell would do more with refused with its line number.
#include "config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds short configuration texts from memory to the parser and checks the values taken, or the
// problem reported with its line number and wording. parse() fills in the defaults, runs the
// parser with collect() as its callback, and returns the verdict, the configuration and the noted
// problems together. The tests then look at that one result, mostly in a loop over a table of
// cases. An error makes the verdict false, while a warning is noted and leaves it true.
struct noted {
  std::vector<config_problem> problems;
};

// The context must be the noted that parse() passes along with this callback, as the cast cannot
// check it. The struct is copied into the list, so the pointer need not stay valid after the call.
void collect(const config_problem *problem, void *context) {
  static_cast<noted *>(context)->problems.push_back(*problem);
}

// The verdict is kept apart from the problems because a list that is not empty does not mean
// failure: a warning is listed too.
struct parsed {
  bool ok;
  keeper_config config;
  std::vector<config_problem> problems;
};

// The defaults go in before the text is parsed, so a key that the text leaves out can be checked
// against its default.
parsed parse(const std::string &text) {
  parsed p;
  default_config(&p.config);
  noted n;
  p.ok = parse_config_text(text.c_str(), &p.config, collect, &n);
  p.problems = n.problems;
  return p;
}

TEST(Config, DefaultsWithoutAnyLine) {
  // Empty text, a bare newline, and comments mixed with blank and indented lines must all pass
  // without even a warning.
  for (const char *text : {"", "\n", "# only a comment\n\n   \n\t# another\n"}) {
    parsed p = parse(text);
    EXPECT_TRUE(p.ok) << text;
    EXPECT_TRUE(p.problems.empty());
    EXPECT_STREQ(p.config.drifter, "/dev/rtc0");
    EXPECT_STREQ(p.config.master, "/dev/rtc1");
    EXPECT_STREQ(p.config.state, "/var/lib/clockdrift/rtcsync");
    EXPECT_STREQ(p.config.run_dir, "/run");
  }
}

struct value_case {
  const char *line;
  const char *drifter;  // the value taken
};

TEST(Config, ValuesAsAShellAssignsThem) {
  // Quoted and bare pieces join into one word: /dev/ then 'rt' then c then "2" gives /dev/rtc2. A
  // # opens a comment only after a blank, so /dev/rtc#2 is kept whole. An empty value, quoted or
  // not, leaves the default /dev/rtc0.
  const value_case cases[] = {
      {"DRIFTER=/dev/rtc2", "/dev/rtc2"},
      {"DRIFTER='/dev/rtc 2'", "/dev/rtc 2"},
      {"DRIFTER=\"/dev/rtc2\"", "/dev/rtc2"},
      {"DRIFTER=\"/dev/a\\\"b\"", "/dev/a\"b"},
      {"DRIFTER=\"/dev/a\\$b\"", "/dev/a$b"},
      {"DRIFTER='/dev/a$b'", "/dev/a$b"},
      {"DRIFTER=/dev/a\\ b", "/dev/a b"},
      {"DRIFTER=/dev/'rt'c\"2\"", "/dev/rtc2"},
      {"  DRIFTER=/dev/rtc2   # the board's own", "/dev/rtc2"},
      {"DRIFTER=/dev/rtc#2", "/dev/rtc#2"},
      {"DRIFTER=/dev/rtc2\r", "/dev/rtc2"},
      {"DRIFTER=", "/dev/rtc0"},
      {"DRIFTER=''", "/dev/rtc0"},
  };
  for (const value_case &c : cases) {
    // The newline added here turns the case ending in \r into a CRLF line, whose carriage return
    // must not end up in the path.
    parsed p = parse(std::string(c.line) + "\n");
    EXPECT_TRUE(p.ok) << c.line;
    EXPECT_STREQ(p.config.drifter, c.drifter) << c.line;
  }
}

TEST(Config, EveryKeyIsTaken) {
  // Each value differs from its default and from the others, so a key that is ignored or stored in
  // the wrong field shows up.
  parsed p = parse("DRIFTER=/d\nMASTER=/m\nSTATE=/s/state\nRUN_DIR=/r\n");
  ASSERT_TRUE(p.ok);
  EXPECT_STREQ(p.config.drifter, "/d");
  EXPECT_STREQ(p.config.master, "/m");
  EXPECT_STREQ(p.config.state, "/s/state");
  EXPECT_STREQ(p.config.run_dir, "/r");
}

TEST(Config, LastLineWithoutNewline) {
  parsed p = parse("MASTER=/dev/rtc3");
  EXPECT_TRUE(p.ok);
  EXPECT_STREQ(p.config.master, "/dev/rtc3");
}

struct error_case {
  const char *text;
  int line;
  const char *message;
};

TEST(Config, ErrorsNameTheLine) {
  // Comments and blank lines count towards the line number, hence 4 in the second case.
  // PATH=/bin:$PATH is refused for its expansion but PATH=/bin for its key, so the syntax of the
  // value is judged before the name.
  const error_case cases[] = {
      {"FOO=1\n", 1, "unknown key FOO"},
      {"# c\n\nDRIFTER=/a\nPATH=/bin:$PATH\n", 4, "expansions ($ and `) are not supported"},
      {"PATH=/bin\n", 1, "unknown key PATH"},
      {"drifter=/dev/rtc0\n", 1, "unknown key drifter"},
      {"DRIFTER rtc0\n", 1, "not a KEY=VALUE line"},
      {"DRIFTER = /dev/rtc0\n", 1, "not a KEY=VALUE line"},
      {"=x\n", 1, "not a KEY=VALUE line"},
      {"export DRIFTER=/dev/rtc0\n", 1, "not a KEY=VALUE line"},
      {"DRIFTER=/dev/rtc0 /dev/rtc1\n", 1,
       "more than one word after '=' (quote a value with blanks)"},
      {"DRIFTER='/dev/rtc0\n", 1, "a single quote is not closed"},
      {"DRIFTER=\"/dev/rtc0\n", 1, "a double quote is not closed"},
      {"DRIFTER=\"$(reboot)\"\n", 1, "expansions ($ and `) are not supported"},
      {"DRIFTER=`reboot`\n", 1, "expansions ($ and `) are not supported"},
      {"DRIFTER=/dev/rtc0;reboot\n", 1, "';' is not part of a value (quote it)"},
      {"DRIFTER=/dev/rtc0|x\n", 1, "'|' is not part of a value (quote it)"},
      {"DRIFTER=/dev/rtc0\\\n", 1, "a backslash ends the line"},
      {"DRIFTER=rtc0\n", 1, "DRIFTER must be an absolute path, not 'rtc0'"},
      {"MASTER=dev/rtc1\n", 1, "MASTER must be an absolute path, not 'dev/rtc1'"},
      {"RUN_DIR=run\n", 1, "RUN_DIR must be an absolute path, not 'run'"},
      {"STATE=/rtcsync\n", 1, "STATE must be an absolute path inside a folder, not '/rtcsync'"},
      {"STATE=/var/lib/\n", 1, "STATE must be an absolute path inside a folder, not '/var/lib/'"},
      {"STATE=state\n", 1, "STATE must be an absolute path, not 'state'"},
  };
  for (const error_case &c : cases) {
    parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    // Stops here when nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(p.problems.empty()) << c.text;
    EXPECT_EQ(p.problems.back().line, c.line) << c.text;
    EXPECT_FALSE(p.problems.back().warning) << c.text;
    EXPECT_STREQ(p.problems.back().message, c.message) << c.text;
  }
}

TEST(Config, TheFirstErrorEndsTheParse) {
  // Both lines have an unknown key, so a single problem shows that the second was not reached.
  parsed p = parse("FOO=1\nBAR=2\n");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.problems.size(), 1u);
}

TEST(Config, ShellKeepersClockdriftPathIsAWarningOnly) {
  // MASTER follows the warned line to show that parsing goes on after a warning.
  parsed p = parse("CLOCKDRIFT=/usr/sbin/clockdrift\nMASTER=/dev/rtc5\n");
  EXPECT_TRUE(p.ok);
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_TRUE(p.problems[0].warning);
  EXPECT_EQ(p.problems[0].line, 1);
  EXPECT_STREQ(p.problems[0].message, "CLOCKDRIFT is not used any more; ignored");
  EXPECT_STREQ(p.config.master, "/dev/rtc5");
}

TEST(Config, TooLongValuesAreRefused) {
  // The slash makes this config_path_size + 1 characters, one more than the limit's own number.
  std::string long_path = "/" + std::string(config_path_size, 'a');
  parsed p = parse("DRIFTER=" + long_path + "\n");
  EXPECT_FALSE(p.ok);
  EXPECT_STREQ(p.problems.back().message, "the value is too long");
  // Room is kept for the suffixes the keeper adds to STATE.
  std::string nearly = "/a/" + std::string(config_path_size - 40, 'b');
  // This path has 3 + config_path_size - 40 characters, 37 fewer than config_path_size. It passes
  // the general length check and is stopped by the stricter one for STATE, which has its own
  // message.
  p = parse("STATE=" + nearly + "\n");
  EXPECT_FALSE(p.ok);
  EXPECT_STREQ(p.problems.back().message, "STATE is too long");
}

}  // namespace
