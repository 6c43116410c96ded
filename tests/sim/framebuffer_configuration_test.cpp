// The simulator's configuration, framebuffer lines: a line the framebuffer
// model cannot read ends whatever runs under the simulator (here fbprogress)
// with the file and line, and no device is simulated.
#include <gtest/gtest.h>

#include <string>

#include "sim_env.h"

namespace {

// A line the framebuffer module cannot read ends whatever runs under the
// simulator, with the file and line, so that a typo fails its test.
struct bad_line {
  const char *options;
  const char *message;
  bool quotes_line = false;  // the message ends with the whole line
};

TEST(SimulatorConfiguration, UnreadableFramebufferLinesEndTheRun) {
  const bad_line cases[] = {
      {"colour=3", "unknown framebuffer option: colour=3"},
      {"visible=800", "bad framebuffer option: visible=800"},
      {"visible=800x-4", "bad framebuffer option: visible=800x-4"},
      {"memory=12k", "bad framebuffer option: memory=12k"},
      {"bpp=33", "bad framebuffer option: bpp=33"},
      {"rgba=5/11,6/5,5/0", "bad framebuffer option: rgba=5/11,6/5,5/0"},
      {"offset=3", "bad framebuffer option: offset=3"},
      {"visual=grey", "bad framebuffer option: visual=grey"},
      {"fourcc=YUV", "bad framebuffer option: fourcc=YUV"},
      {"fail=mmapp", "unknown framebuffer fault: mmapp"},
      {"fail=", "bad framebuffer fault list: "},
      {"line", "bad framebuffer option: line"},
      {"# a comment",
       "a '#' inside a line is not a comment (only lines that begin with '#' are): ", true},
  };
  for (const bad_line &c : cases) {
    const std::string line = std::string("fb /dev/fb0 800x480 $F ") + c.options;
    const sim_env sim = make_sim(line + "\n");
    const tool_result r = sim.run_program(fbprogress_path(), {"3", "10"});
    EXPECT_EQ(125, r.status) << c.options;
    EXPECT_EQ("devsim: " + sim.config + ":1: " + c.message +
                  (c.quotes_line ? sim.expand(line) : "") + "\n",
              r.err)
        << c.options;
    EXPECT_EQ("", read_file(sim.framebuffer)) << "no device was simulated";
  }
  for (const char *line :
       {"fb /dev/fb0 800x480", "fb /dev/fb0 800 /x.raw", "fb /dev/fb0 x480 /x"}) {
    const sim_env sim = make_sim(std::string(line) + "\n");
    const tool_result r = sim.run_program(fbprogress_path(), {"3", "10"});
    EXPECT_EQ(125, r.status) << line;
    EXPECT_EQ("devsim: " + sim.config +
                  ":1: bad framebuffer line, expected: fb PATH "
                  "WIDTHxHEIGHT PIXELFILE [OPTION]...\n",
              r.err)
        << line;
  }
}

}  // namespace
