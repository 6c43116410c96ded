// fbprogress run as a boot script runs it, on framebuffers of the device
// simulator. Each run's framebuffer starts filled with a sentinel and is
// compared whole afterwards, so a pixel written outside the bar shows; the
// simulator's log shows every call the tool made on the device, in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bar_geometry.h"
#include "sim_env.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp below so that the
// tool inherits the test's own environment.
extern char **environ;

namespace {

// It differs from every colour the runs here paint, black included, so an untouched pixel cannot
// be mistaken for a drawn one.
constexpr uint32_t sentinel = 0xdeadbeefu;
constexpr uint32_t white = 0x00ffffffu;
constexpr uint32_t green = 0x0000ff00u;
// The usage line begins with the name the tool was started under, so the tests put argv[0] in
// front of this text.
const char usage_tail[] = " [ -fb framebuffer ] [ -col #color ] current maximum\n";
const char colour_error[] = "Color format error\n";
const char number_error[] = "Format error with current progress and maximum progress\n";
const char too_small[] = "Framebuffer too small for the progress bar\n";

// One simulated framebuffer at `node`, in the test's own folder.
struct sim_fb {
  sim_env sim;
  std::string node;
  uint32_t width = 0, height = 0;

  // The options go at the end of the one configuration line, so a test can add a failure, a layout
  // or a memory size without the constructor knowing about it. The node path is a parameter
  // because one test needs a device with an odd name.
  sim_fb(uint32_t w, uint32_t h, const std::string &options = "",
         const std::string &node_path = "/dev/fb0")
      : sim(make_sim("fb " + node_path + " " + std::to_string(w) + "x" + std::to_string(h) +
                     " $F " + options + "\n")),
        node(node_path),
        width(w),
        height(h) {
    // Screens above 2^24 pixels, 64 MiB at 4 bytes each, are not filled, to keep a test for a huge
    // screen cheap. The product must be taken in 64 bits: 65536 x 65537 wraps to 65536 in 32 bits,
    // would pass this check, and the fill would then ask for some 16 GiB.
    if (uint64_t(w) * h <= (uint64_t{1} << 24)) {
      const std::vector<uint32_t> fill(size_t(w) * h, sentinel);
      write_file(sim.framebuffer,
                 std::string(reinterpret_cast<const char *>(fill.data()), fill.size() * 4));
    }
  }

  tool_result run(const std::vector<std::string> &args, const tool_options &options = {}) const {
    return sim.run_program(fbprogress_path(), args, options);
  }

  // Gives the device memory as 32-bit words in the host's byte order; up to three bytes at the end
  // that make no whole word are dropped. An empty file, as for a screen of 0 x 480, gives an empty
  // vector, whose data pointer may be null and is therefore kept away from memcpy.
  std::vector<uint32_t> screen() const {
    const std::string bytes = read_file(sim.framebuffer);
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty()) memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }

  // With keep_fd the open's entry also carries the descriptor, as in "fd=0". It is off by default
  // because drawing_events() lists the calls without it.
  std::vector<std::string> events(bool keep_fd = false) const {
    return sim.framebuffer_calls(keep_fd);
  }

  // What a run that drew current / maximum must leave: the sentinel everywhere
  // but the bar's pixels.
  std::vector<uint32_t> expected_screen(uint32_t current, uint32_t maximum, uint32_t colour) const {
    // The plain layout knows just width and height, so this expectation holds for a device without
    // panning or padded rows. Tests for other layouts build their own and call the model directly.
    const bar_model::layout layout = bar_model::plain_layout(width, height);
    std::vector<uint32_t> words(size_t(width) * height, sentinel);
    // The model paints bytes, since its layouts also include pixels of 16 and 24 bits; the words
    // are copied there and back around the call.
    std::vector<uint8_t> bytes(words.size() * 4);
    memcpy(bytes.data(), words.data(), bytes.size());
    bar_model::paint_run(&bytes, layout, current, maximum, colour);
    memcpy(words.data(), bytes.data(), bytes.size());
    return words;
  }

  // The complete log of a successful run, in order. The mapping covers the whole screen, for 800 x
  // 480 that is 1536000 bytes, and the unmapping must give the same length. Comparing the full
  // list also catches a call too many, such as a second open or a forgotten close.
  std::vector<std::string> drawing_events() const {
    const std::string length = std::to_string(uint64_t(width) * height * 4);
    return {"fb-open " + node + " O_RDWR",
            "fb-ioctl " + node + " FBIOGET_VSCREENINFO",
            "fb-ioctl " + node + " FBIOGET_FSCREENINFO",
            "fb-mmap " + node + " length=" + length +
                " offset=0 prot=read,write flags=shared addr=none",
            "fb-munmap " + node + " length=" + length,
            "fb-close " + node};
  }
};

// Counts the pixels that differ, so that a failure says how far off it is.
size_t differing_pixels(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  // Images of different size count as different even where their common part agrees. The larger
  // size is then above 0, so the result is 0 for equal images and for nothing else.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// ---- The command line, row by row ----------------------------------------------

struct cli_case {
  // It becomes part of the GoogleTest test name, so it must be unique within the suite and made of
  // letters, digits and underscores.
  const char *name;
  std::vector<std::string> args;
  const char *argv0;  // nullptr: the tool's path
  int status;
  std::string err;  // exact standard error ("@usage" for the usage line)
  // Chooses between two sets of checks: the full drawing log and the model's picture, or an empty
  // log and an untouched screen.
  bool draws;
  // What the model paints, not a copy of the arguments: "150 100" is expected as 100 of 100, and
  // "-1 10" as 10 of 10.
  uint32_t current, maximum, colour;
};
void PrintTo(const cli_case &c, std::ostream *os) { *os << c.name; }

// A command line error ends with status 255, while a failure of the device ends with 1, so a boot
// script can tell them apart. The numbers and the colour are unused in such a row.
cli_case refused(const char *name, std::vector<std::string> args, const std::string &err,
                 const char *argv0 = nullptr) {
  return {name, std::move(args), argv0, 255, err, false, 0, 0, 0};
}
// A drawing run must be silent: the empty text is compared with standard error like any other
// message.
cli_case drawing(const char *name, std::vector<std::string> args, uint32_t current,
                 uint32_t maximum, uint32_t colour, const char *argv0 = nullptr) {
  return {name, std::move(args), argv0, 0, "", true, current, maximum, colour};
}

class CommandLine : public ::testing::TestWithParam<cli_case> {};

// Each row gets a fresh device, so no picture or log entry carries over from one row to another.
TEST_P(CommandLine, MessageStatusDeviceCallsAndPixels) {
  const cli_case &c = GetParam();
  sim_fb fb(800, 480);
  tool_options options;
  if (c.argv0) options.argv0 = c.argv0;
  const tool_result r = fb.run(c.args, options);

  EXPECT_EQ(c.status, r.status);
  // A row with "@usage" must set argv0, because a std::string cannot be built from a null pointer.
  // The row without arguments does so.
  EXPECT_EQ(c.err == "@usage" ? std::string(c.argv0) + usage_tail : c.err, r.err);
  EXPECT_EQ("", r.out);
  if (c.draws) {
    EXPECT_EQ(fb.drawing_events(), fb.events());
    EXPECT_EQ(0u,
              differing_pixels(fb.expected_screen(c.current, c.maximum, c.colour), fb.screen()));
  } else {
    // Errors in the arguments have to be found before the open, so that a bad call from a script
    // does not touch the screen at all.
    EXPECT_EQ(std::vector<std::string>{}, fb.events()) << "the device must not be opened";
    EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(800 * 480, sentinel), fb.screen()));
  }
}

// The last two arguments are taken as current and maximum whatever they are. In "3 -fb /dev/fb0"
// current is therefore the text "-fb", and in "-col 40 80" the 40 serves as colour and as current.
// With a single argument, current falls on the program's own name: "fbprogress" is no number, but
// "7fbprogress" reads as 7, and 7 of 5 is a full bar. Options are worked through first, so a bad
// colour is reported before bad numbers.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        refused("no_arguments", {}, "@usage", "/opt/boot/fbprogress"),
        drawing("numbers_only_white_on_fb0", {"3", "10"}, 3, 10, white),
        drawing("colour_with_hash", {"-col", "#00ff00", "3", "10"}, 3, 10, green),
        drawing("colour_without_hash", {"-col", "00ff00", "3", "10"}, 3, 10, green),
        refused("colour_no_hex_digits", {"-col", "#zz", "3", "10"}, colour_error),
        refused("colour_empty", {"-col", "", "3", "10"}, colour_error),
        refused("colour_hash_alone", {"-col", "#", "3", "10"}, colour_error),
        refused("first_bad_colour_ends_run", {"-col", "zz", "-col", "00ff00", "3", "10"},
                colour_error),
        refused("bad_colour_before_bad_numbers", {"-col", "zz", "x", "0"}, colour_error),
        drawing("last_colour_wins", {"-col", "ff0000", "-col", "00ff00", "3", "10"}, 3, 10, green),
        drawing("other_words_passed_over", {"foo", "3", "10"}, 3, 10, white),
        drawing("last_fb_wins", {"-fb", "/dev/no-such-fb", "-fb", "/dev/fb0", "3", "10"}, 3, 10,
                white),
        // "-fb" is the colour text here: '-' and the digits fb give 0 - 0xfb.
        drawing("value_after_col_whatever_it_looks_like", {"-col", "-fb", "3", "10"}, 3, 10,
                0xffffff05u),
        drawing("option_names_compared_exactly",
                {"-Col", "zz", "-colour", "zz", "-FB", "/dev/no-such-fb", "-fbdev",
                 "/dev/no-such-fb", "3", "10"},
                3, 10, white),
        drawing("options_anywhere", {"3", "-col", "ff8000", "-fb", "/dev/fb0", "7", "10"}, 7, 10,
                0x00ff8000u),
        drawing("colour_value_is_also_current", {"-col", "40", "80"}, 40, 80, 0x00000040u),
        drawing("colour_stored_unmasked", {"-col", "-1", "1", "2"}, 1, 2, 0xffffffffu),
        refused("fb_value_is_second_to_last", {"3", "-fb", "/dev/fb0"}, number_error),
        refused("maximum_zero", {"3", "0"}, number_error),
        refused("maximum_not_a_number", {"3", "x"}, number_error),
        refused("maximum_empty", {"3", ""}, number_error),
        refused("current_not_a_number", {"x", "10"}, number_error),
        refused("current_blank", {"  ", "10"}, number_error),
        drawing("numbers_read_up_to_first_non_digit", {"12abc", "20"}, 12, 20, white),
        refused("single_argument_name_is_current", {"5"}, number_error, "fbprogress"),
        drawing("single_argument_name_with_digits", {"5"}, 7, 5, white, "7fbprogress"),
        drawing("current_above_maximum_is_full", {"150", "100"}, 100, 100, white),
        drawing("largest_numbers", {"4294967295", "4294967295"}, 1, 1, white),
        // Half of the largest maximum: both numbers unsigned all the way to the fill.
        drawing("maximum_of_2_to_the_31_or_more", {"2147483648", "4294967295"}, 2147483648u,
                4294967295u, white),
        drawing("minus_one_is_largest_current", {"-1", "10"}, 10, 10, white),
        refused("colour_option_last", {"3", "10", "-col"}, colour_error),
        refused("colour_option_alone", {"-col"}, colour_error),
        refused("fb_option_last", {"3", "10", "-fb"}, number_error),
        refused("fb_option_alone", {"-fb"}, number_error),
        // "--help" and "--version" count only as the first argument.
        drawing("help_after_the_first_argument_is_passed_over",
                {"-col", "ff0000", "--help", "3", "10"}, 3, 10, 0x00ff0000u),
        drawing("version_after_the_first_argument_is_passed_over", {"foo", "--version", "3", "10"},
                3, 10, white),
        refused("help_as_maximum_is_no_number", {"3", "--help"}, number_error),
        refused("version_as_maximum_is_no_number", {"3", "10", "--version"}, number_error),
        refused("help_alone_after_a_bad_colour", {"-col", "zz", "--help"}, colour_error),
        drawing("short_h_is_passed_over", {"-h", "3", "10"}, 3, 10, white),
        drawing("help_in_capitals_is_passed_over", {"--HELP", "-V", "3", "10"}, 3, 10, white)),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Help and version ------------------------------------------------------------------

struct information_case {
  const char *name;
  std::vector<std::string> args;
  // Selects the checks: the help text is searched for its fixed parts, while the version line must
  // match exactly.
  bool help;  // else the version
};
void PrintTo(const information_case &c, std::ostream *os) { *os << c.name; }

class Information : public ::testing::TestWithParam<information_case> {};

TEST_P(Information, OnStandardOutputWithStatusZeroAndTheDeviceUntouched) {
  const information_case &c = GetParam();
  sim_fb fb(800, 480);
  tool_options options;
  // A name with a folder separates the two outputs: the usage line repeats it in full, but the
  // version line keeps the bare "fbprogress".
  options.argv0 = "/opt/boot/fbprogress";
  const tool_result r = fb.run(c.args, options);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  if (c.help) {
    // The usage line first, as a bad command line shows it, then every
    // argument on a line of its own.
    EXPECT_EQ(0u, r.out.rfind(std::string("/opt/boot/fbprogress") + usage_tail, 0)) << r.out;
    // The newline and two blanks in front tie each entry to the start of a line, and the blank
    // behind it to the whole word. The names in the usage line above would otherwise satisfy the
    // search.
    for (const char *entry : {"\n  -fb framebuffer ", "\n  -col #color ", "\n  current ",
                              "\n  maximum ", "\n  --help ", "\n  --version "})
      EXPECT_NE(std::string::npos, r.out.find(entry)) << entry << " in\n" << r.out;
    EXPECT_NE(std::string::npos, r.out.find("(default /dev/fb0)")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Exit status: ")) << r.out;
    EXPECT_EQ('\n', r.out.back());
  } else {
    // The version comes from the same macro the test was built with, so a new version number needs
    // no change here.
    EXPECT_EQ(std::string("fbprogress ") + PROJECT_VERSION_TEXT + "\n", r.out);
  }
  EXPECT_EQ(std::vector<std::string>{}, fb.events()) << "the device must not be opened";
  EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(800 * 480, sentinel), fb.screen()));
}

// The first word alone decides. What follows is not even checked, so a colour that would otherwise
// end the run with an error is harmless after "--help".
INSTANTIATE_TEST_SUITE_P(
    Words, Information,
    ::testing::Values(information_case{"help", {"--help"}, true},
                      information_case{"help_before_numbers", {"--help", "3", "10"}, true},
                      information_case{"help_before_a_bad_colour", {"--help", "-col", "zz"}, true},
                      information_case{"help_before_version", {"--help", "--version"}, true},
                      information_case{"version", {"--version"}, false},
                      information_case{"version_before_numbers", {"--version", "3", "10"}, false},
                      information_case{"version_before_help", {"--version", "--help"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A closed output is treated differently from one that refuses the bytes: here the run still
// succeeds without a message, whereas on a full device it ends with status 1.
TEST(Information, HelpWithStandardOutputClosedStillEndsWithStatusZero) {
  sim_fb fb(800, 480);
  tool_options options;
  options.close_stdout = true;
  const tool_result r = fb.run({"--help"}, options);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(std::vector<std::string>{}, fb.events());
}

// The tool (under the build's emulator, if any) with standard output on
// /dev/full, which takes no byte: its status and standard error.
tool_result run_onto_full_device(const char *word) {
  std::vector<std::string> words;
  // The emulator setting may hold a command with options; it is split at white space, so quoting
  // inside it is not understood. With no words in it the tool itself becomes argv[0].
  std::istringstream emulator(TOOL_EMULATOR);
  for (std::string w; emulator >> w;) words.push_back(w);
  words.push_back(fbprogress_path());
  words.push_back(word);
  std::vector<char *> argv;
  // The list of words must be complete here: another push_back could move the strings and
  // invalidate the pointers already stored.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  tool_result r;
  int err[2];
  // Without a pipe there is nothing to collect, so the result goes back as constructed and the
  // caller's comparisons decide.
  if (pipe(err) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. Opening directly onto descriptor 1
  // replaces the test's own standard output, and writes there then fail with "No space left on
  // device".
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  // Standard error goes into the pipe, so the message can be compared without mixing with the
  // test's own output.
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = -1;
  // The search through PATH lets the emulator be given by its bare name. The call returns an error
  // number instead of setting errno, hence the later test against 0.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end. While that is open, the read below would not
  // see the end of the data and the test would hang once the tool had exited.
  close(err[1]);
  char buffer[512];
  // Read to the end before waiting: a child that filled the pipe would block in its write, and a
  // parent already in waitpid would then wait for ever.
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) r.err.append(buffer, size_t(n));
  close(err[0]);
  int status = 0;
  // The status is taken over after a normal exit alone. A failed start or a death by signal leaves
  // the result's initial status in place.
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  return r;
}

TEST(Information, OutputThatCannotBeWrittenIsAFailure) {
  // The text is all such a run gives, so losing it is status 1.
  for (const char *word : {"--help", "--version"}) {
    const tool_result r = run_onto_full_device(word);
    EXPECT_EQ(1, r.status) << word;
    // The text after the colon is the system's reason for ENOSPC, which shows that the tool
    // reports the failed write itself and not a general error.
    EXPECT_EQ("Cannot write to standard output: No space left on device\n", r.err) << word;
  }
}

// ---- The device -------------------------------------------------------------------

TEST(Device, PathThatDoesNotExistIsReportedWithTheSystemsReason) {
  // The path lies in the test's own folder and is not the simulated node, so the device's log has
  // to stay empty.
  sim_fb fb(800, 480);
  const tool_result r = fb.run({"-fb", fb.sim.path("no-such-fb"), "3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Cannot open framebuffer: No such file or directory\n", r.err);
  EXPECT_EQ(std::vector<std::string>{}, fb.events());
}

TEST(Device, ValueAfterFbIsAPathWhateverItLooksLike) {
  // The node itself is called "-col". If the tool took that word for an option, "3" would become
  // the colour and the device would be looked for under the default path, so the log would not
  // show this node being opened.
  sim_fb fb(800, 480, "", "-col");
  const tool_result r = fb.run({"-fb", "-col", "3", "10"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(fb.drawing_events(), fb.events());
}

TEST(Device, RejectedScreenQueryClosesTheDevice) {
  sim_fb fb(800, 480, "fail=query");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("ioctl FBIOGET_VSCREENINFO: Invalid argument\n", r.err);
  // The device was opened but nothing mapped, so the one thing to undo is the open: a close must
  // follow, and no munmap may appear.
  EXPECT_EQ((std::vector<std::string>{"fb-open /dev/fb0 O_RDWR",
                                      "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO = EINVAL",
                                      "fb-close /dev/fb0"}),
            fb.events());
}

TEST(Device, AnyNonZeroScreenQueryResultIsAFailure) {
  // The record comes back filled, but the answer is 1: the tool must not map or
  // draw. No error number comes with such an answer, so only the text before
  // perror's reason is fixed.
  sim_fb fb(800, 480, "fail=query-positive");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  // With position 0 given, rfind tests whether the text begins with these words, and leaves the
  // rest of the message open.
  EXPECT_EQ(0u, r.err.rfind("ioctl FBIOGET_VSCREENINFO: ", 0)) << r.err;
  EXPECT_EQ(
      (std::vector<std::string>{"fb-open /dev/fb0 O_RDWR",
                                "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO = 1", "fb-close /dev/fb0"}),
      fb.events());
  EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(800 * 480, sentinel), fb.screen()));
}

TEST(Device, RefusedMappingClosesTheDevice) {
  // Both queries succeed here, so the failure comes at the last step before drawing. The length in
  // the expected log is 800 x 480 x 4.
  sim_fb fb(800, 480, "fail=mmap");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("mmap of fb failed: No such device\n", r.err);
  // The close has to come even though the mapping failed. An munmap in this log would mean that
  // the tool tried to release an address it had not been given.
  EXPECT_EQ((std::vector<std::string>{
                "fb-open /dev/fb0 O_RDWR", "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO",
                "fb-ioctl /dev/fb0 FBIOGET_FSCREENINFO",
                "fb-mmap /dev/fb0 length=1536000 offset=0 prot=read,write flags=shared "
                "addr=none = ENODEV",
                "fb-close /dev/fb0"}),
            fb.events());
  EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(800 * 480, sentinel), fb.screen()));
}

TEST(Device, MemoryShorterThanTheBarIsRefusedBeforeTheMapping) {
  // The bar ends with pixel (700, 400): 400 rows of 3200 bytes and 701 pixels.
  sim_fb fb(800, 480, "memory=1000000");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Framebuffer memory too small for the progress bar: 1000000 bytes, the bar needs "
      "1282804\n",
      r.err);
  EXPECT_EQ(
      (std::vector<std::string>{"fb-open /dev/fb0 O_RDWR", "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO",
                                "fb-ioctl /dev/fb0 FBIOGET_FSCREENINFO", "fb-close /dev/fb0"}),
      fb.events());
  const std::vector<uint32_t> screen = fb.screen();
  // Guards the iterator arithmetic below, which needs 250000 words to be there. The comparison
  // stops at that point because the device has just 1000000 bytes of memory, while the constructor
  // filled a file of the full screen size.
  ASSERT_LE(size_t{1000000 / 4}, screen.size());
  EXPECT_EQ(0u,
            differing_pixels(std::vector<uint32_t>(1000000 / 4, sentinel),
                             std::vector<uint32_t>(screen.begin(), screen.begin() + 1000000 / 4)));
}

TEST(Device, LargeFileEntryPointsAreUsed) {
  sim_fb fb(800, 480);
  ASSERT_EQ(0, fb.run({"3", "10"}).status);
  const std::string calls = fb.sim.last_calls();
  // The blank in front keeps the search from matching the end of a longer name, and the counts
  // show one open, one mapping and one unmapping for the run.
  EXPECT_NE(std::string::npos, calls.find(" open64=1")) << calls;
  EXPECT_NE(std::string::npos, calls.find(" mmap64=1")) << calls;
  EXPECT_NE(std::string::npos, calls.find(" munmap=1")) << calls;
}

TEST(Device, DescriptorZeroIsAnOpenDevice) {
  // With standard input closed the device gets descriptor 0.
  sim_fb fb(800, 480);
  tool_options options;
  // An open takes the lowest free descriptor, which is 0 once standard input is closed. A tool
  // that took 0 for a failure would stop here, or would leave the device unclosed.
  options.close_stdin = true;
  const tool_result r = fb.run({"3", "10"}, options);
  EXPECT_EQ(0, r.status) << r.err;
  // The log is read twice: with descriptors, to prove that the device really got 0, and then
  // without them, so that it can be compared with the usual list of calls.
  const std::vector<std::string> events = fb.events(true);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("fb-open /dev/fb0 O_RDWR fd=0", events[0]);
  EXPECT_EQ(fb.drawing_events(), fb.events());
  EXPECT_EQ(0u, differing_pixels(fb.expected_screen(3, 10, white), fb.screen()));
}

TEST(Device, BarFollowsTheVisibleScreenAtItsPanningOffset) {
  // A virtual screen of 1024 x 960 of which 800 x 480 show, from (100, 240):
  // the bar's width, height and place all follow the visible screen, and its
  // rows lie 4096 bytes apart as the virtual rows do.
  sim_fb fb(1024, 960, "visible=800x480 offset=100,240");
  const tool_result r = fb.run({"1", "2"});
  EXPECT_EQ(0, r.status) << r.err;
  // Built from the visible size and then widened by hand, so the figures the tool must combine
  // stand in the test. A pixel at visible (x, y) lies at byte (240 + y) * 4096 + (100 + x) * 4.
  bar_model::layout layout = bar_model::plain_layout(800, 480);
  layout.virtual_width = 1024;
  layout.virtual_height = 960;
  layout.line_length = 4096;
  layout.x_offset = 100;
  layout.y_offset = 240;
  std::vector<uint32_t> expected(1024 * 960, sentinel);
  std::vector<uint8_t> bytes(expected.size() * 4);
  memcpy(bytes.data(), expected.data(), bytes.size());
  bar_model::paint_run(&bytes, layout, 1, 2, white);
  memcpy(expected.data(), bytes.data(), bytes.size());
  const std::vector<uint32_t> screen = fb.screen();
  EXPECT_EQ(0u, differing_pixels(expected, screen));
  // Spot checks a reader can follow: the top frame row at visible row 360, from
  // visible column 100 (XL of 800) to 699, lands at virtual row 600 from column 200.
  EXPECT_EQ(white, screen[600 * 1024 + 200]);
  EXPECT_EQ(white, screen[600 * 1024 + 799]);
  EXPECT_EQ(sentinel, screen[600 * 1024 + 800]);
  // A bar sized by the virtual screen would start at row 960 * 3 / 4 = 720 and column 1024 / 8 =
  // 128, so this pixel must still hold the sentinel.
  EXPECT_EQ(sentinel, screen[720 * 1024 + 128]) << "where a bar on the virtual screen would be";
  const std::vector<std::string> events = fb.events();
  // A fatal check, because the mapping's entry is read by its index afterwards.
  ASSERT_EQ(6u, events.size());
  // Mapped from offset 0 down to the last visible row: (240 + 480) rows of 4096 bytes.
  EXPECT_EQ("fb-mmap /dev/fb0 length=2949120 offset=0 prot=read,write flags=shared addr=none",
            events[3]);
}

TEST(Device, WholeVirtualScreenVisibleDrawsAsOnThePlainScreen) {
  // Visible and virtual size equal, rows exactly the width: the 32-bit picture
  // and the calls of every plain run.
  sim_fb fb(1024, 600, "visible=1024x600 offset=0,0 line=4096");
  const tool_result r = fb.run({"-col", "ff8000", "2", "3"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, differing_pixels(fb.expected_screen(2, 3, 0x00ff8000u), fb.screen()));
  EXPECT_EQ(fb.drawing_events(), fb.events());
}

TEST(Device, RowLengthOfZeroMeansRowsOfTheVirtualWidth) {
  // A driver that leaves line_length at 0 keeps its rows virtual-width long:
  // 1024 pixels of 4 bytes here, of which 800 show from (100, 200). Rows
  // taken as long as the visible width would be shorter than the virtual
  // screen, and this valid layout refused.
  sim_fb fb(1024, 768, "visible=800x480 offset=100,200 line=0 memory=3145728");
  const tool_result r = fb.run({"-col", "ff8000", "37", "100"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const bar_model::layout layout =
      bar_model::panned(bar_model::plain_layout(800, 480), 1024, 768, 100, 200);
  // Checks the model's own assumption first. If its row length differed, the picture compared
  // below would be wrong for a reason that has nothing to do with the tool.
  ASSERT_EQ(4096u, layout.line_length);
  std::vector<uint32_t> expected(1024 * 768, sentinel);
  std::vector<uint8_t> bytes(expected.size() * 4);
  memcpy(bytes.data(), expected.data(), bytes.size());
  bar_model::paint_run(&bytes, layout, 37, 100, 0x00ff8000u);
  memcpy(expected.data(), bytes.data(), bytes.size());
  const std::vector<uint32_t> screen = fb.screen();
  EXPECT_EQ(0u, differing_pixels(expected, screen));
  // The top frame row, visible row 360 from column 100, at virtual row 560 from column 200.
  EXPECT_EQ(white, screen[560 * 1024 + 200]);
  const std::vector<std::string> events = fb.events();
  ASSERT_EQ(6u, events.size());
  // Down to the last visible row: (200 + 480) rows of 4096 bytes.
  EXPECT_EQ("fb-mmap /dev/fb0 length=2785280 offset=0 prot=read,write flags=shared addr=none",
            events[3]);
}

// The bar's three colours as words a reader can check: each component where
// the driver's layout puts it, a transparency field opaque, and the usual
// XRGB8888 as ever. -col #ff8000 at 37/100 on 800 x 480 fills columns 103
// to 322 of rows 364 to 396 and paints 323 to 694 black.
struct colour_words_case {
  const char *name;
  const char *options;
  // The expected words for the frame, for the part already done and for the part still to come.
  // They are written out instead of computed by the model, so an error shared by tool and model
  // would still show.
  uint32_t frame, fill, track;
};
void PrintTo(const colour_words_case &c, std::ostream *os) { *os << c.name; }

class DeviceColours : public ::testing::TestWithParam<colour_words_case> {};

TEST_P(DeviceColours, FrameFillAndTrackAreTheWordsOfTheLayout) {
  const colour_words_case &c = GetParam();
  sim_fb fb(800, 480, c.options);
  const tool_result r = fb.run({"-col", "#ff8000", "37", "100"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const std::vector<uint32_t> screen = fb.screen();
  // Visible and virtual size are the same here, so a pixel is found by row times 800 plus column.
  const auto at = [&](size_t x, size_t y) { return screen[y * 800 + x]; };
  EXPECT_EQ(c.frame, at(100, 360));
  // The left frame column is 800 / 8 - 1 = 99, one to the left of where the top row begins.
  EXPECT_EQ(c.frame, at(99, 380));
  EXPECT_EQ(c.frame, at(101, 362)) << "an inner corner";
  EXPECT_EQ(c.fill, at(103, 364));
  EXPECT_EQ(c.fill, at(322, 396));
  EXPECT_EQ(c.track, at(323, 364));
  EXPECT_EQ(c.track, at(694, 396));
  // The first column to the right of the track is not painted, so a track that is one pixel too
  // wide shows here.
  EXPECT_EQ(sentinel, at(695, 364));
  EXPECT_EQ(sentinel, at(99, 360)) << "an outermost corner of the frame";
  EXPECT_EQ(sentinel, at(0, 0));
}

// The rgba option lists red, green, blue and transparency as length/offset. With
// "8/0,8/8,8/16,8/24" the colour ff8000 puts ff at bit 0, 80 at bit 8 and 00 at bit 16, and the
// transparency field is filled with ff, which gives 0xff0080ff. A transparency of length 0 adds
// nothing, so the top byte stays 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DeviceColours,
    ::testing::Values(colour_words_case{"xrgb8888", "", 0x00ffffffu, 0x00ff8000u, 0x00000000u},
                      colour_words_case{"xbgr8888_red_and_blue_swapped", "rgba=8/0,8/8,8/16,0/24",
                                        0x00ffffffu, 0x000080ffu, 0x00000000u},
                      colour_words_case{"argb8888_opaque", "rgba=8/16,8/8,8/0,8/24", 0xffffffffu,
                                        0xffff8000u, 0xff000000u},
                      colour_words_case{"abgr8888_opaque", "rgba=8/0,8/8,8/16,8/24", 0xffffffffu,
                                        0xff0080ffu, 0xff000000u},
                      colour_words_case{"bgra8888_opaque", "rgba=8/8,8/16,8/24,8/0", 0xffffffffu,
                                        0x0080ffffu, 0x000000ffu}),
    [](const auto &info) { return std::string(info.param.name); });

// The second run shows less progress than the first, so the columns filled by 60 of 100 have to be
// painted over. The expected picture is drawn once on a fresh sentinel screen, and a leftover of
// the first run would differ from it. The width of 805 is not a multiple of 8, so the bar's edges
// are rounded as well.
TEST(Device, SuccessiveRunsLeaveWhatTheLastRunDraws) {
  sim_fb fb(805, 480);
  ASSERT_EQ(0, fb.run({"60", "100"}).status);
  ASSERT_EQ(0, fb.run({"30", "100"}).status);
  EXPECT_EQ(0u, differing_pixels(fb.expected_screen(30, 100, white), fb.screen()));
}

// ---- Screens too small for the bar, and too large for a mapping ---------------------

struct screen_case {
  // The other test file has a type of the same name; the unnamed namespaces keep the two apart
  // when both are linked into one program.
  uint32_t width, height;
  bool draws;
};
void PrintTo(const screen_case &c, std::ostream *os) { *os << c.width << "x" << c.height; }

class ScreenSize : public ::testing::TestWithParam<screen_case> {};

TEST_P(ScreenSize, TooSmallIsRefusedAfterTheQueryAndBeforeTheMapping) {
  const screen_case c = GetParam();
  // For a screen without pixels the constructor writes an empty file, and the comparisons below
  // then hold between two empty images.
  sim_fb fb(c.width, c.height);
  const tool_result r = fb.run({"2", "3"});
  if (c.draws) {
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(fb.drawing_events(), fb.events());
    EXPECT_EQ(0u, differing_pixels(fb.expected_screen(2, 3, white), fb.screen()));
  } else {
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(too_small, r.err);
    // The size is judged after both queries, and no mapping may be tried: a screen of 0 rows would
    // ask for a length of 0.
    EXPECT_EQ((std::vector<std::string>{
                  "fb-open /dev/fb0 O_RDWR", "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO",
                  "fb-ioctl /dev/fb0 FBIOGET_FSCREENINFO", "fb-close /dev/fb0"}),
              fb.events());
    EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(size_t(c.width) * c.height, sentinel),
                                   fb.screen()));
  }
}

// The pairs 161 and 160 rows, and 8 and 7 columns, stand on either side of the limits. Zero in one
// direction or in both must be refused like any other small screen, without a division or a
// mapping going wrong.
INSTANTIATE_TEST_SUITE_P(Sizes, ScreenSize,
                         ::testing::Values(screen_case{800, 161, true},
                                           screen_case{800, 160, false}, screen_case{8, 480, true},
                                           screen_case{7, 480, false}, screen_case{0, 0, false},
                                           screen_case{800, 0, false}, screen_case{0, 480, false}),
                         [](const auto &info) {
                           // The sizes themselves name the tests, as in "800x161", so two rows of
                           // equal size would give the same name twice, which GoogleTest does not
                           // accept.
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(ScreenSize, MappingLengthThatWouldWrapIsRefused) {
  // 65536 x 65537 x 4 bytes is 262144 in 32-bit arithmetic: a tool that wrapped
  // would map 256 KiB, which this 1 MiB device grants, and then draw at row
  // 49152, far past the mapping. The bar's true end is checked against the
  // device memory, in 64 bits, before anything is mapped.
  sim_fb fb(65536, 65537, "memory=1048576");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  // The bar's top is 65537 * 6 / 8 = 49152 and its last row 40 further down; each row has 65536 *
  // 4 = 262144 bytes, and the last pixel is column 57344. That makes 12895617028 bytes, which
  // needs 64 bits, hence the cast on the first factor.
  const uint64_t bar_end = uint64_t{49152 + 40} * 262144 + (57344 + 1) * 4;
  EXPECT_EQ("Framebuffer memory too small for the progress bar: 1048576 bytes, the bar needs " +
                std::to_string(bar_end) + "\n",
            r.err);
  EXPECT_EQ(
      (std::vector<std::string>{"fb-open /dev/fb0 O_RDWR", "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO",
                                "fb-ioctl /dev/fb0 FBIOGET_FSCREENINFO", "fb-close /dev/fb0"}),
      fb.events());
}

// ---- Depths, colour layouts, padded rows and panned screens, end to end ----------------

// A simulated framebuffer of any layout, its memory filled with a sentinel byte.
struct sim_layout_fb {
  // A byte pattern rather than a word, because pixels of 2 or 3 bytes and padded rows do not fall
  // on word boundaries.
  static constexpr uint8_t sentinel_byte = 0xa5;
  bar_model::layout layout;
  // Must stay declared before sim. Members are initialised in the order of declaration, and the
  // simulator's configuration line is built from this value.
  uint64_t memory;
  sim_env sim;

  // A size of 0 stands for the amount the model works out for the layout, so a device without
  // memory cannot be made here; the refusal tests set that through the options of the other
  // fixture.
  sim_layout_fb(const bar_model::layout &l, const std::string &extra, uint64_t memory_bytes = 0)
      : layout(l),
        memory(memory_bytes ? memory_bytes : bar_model::memory_bytes(l)),
        sim(make_sim(config_line(l, memory, extra))) {
    write_file(sim.framebuffer, std::string(static_cast<size_t>(memory), char(sentinel_byte)));
  }

  // Static, since it runs while the members are still being initialised. Everything it needs
  // arrives as a parameter, apart from the text it appends last.
  static std::string config_line(const bar_model::layout &f, uint64_t memory,
                                 const std::string &extra) {
    char line[512];
    // The size limit cuts off a line that is too long instead of writing past the buffer. Each
    // colour field goes out as length before offset, the reverse of the order in which the model's
    // fields are initialised.
    snprintf(line, sizeof line,
             "fb /dev/fb0 %ux%u $F visible=%ux%u offset=%u,%u bpp=%u line=%u memory=%llu "
             "rgba=%u/%u,%u/%u,%u/%u,%u/%u %s\n",
             f.virtual_width, f.virtual_height, f.width, f.height, f.x_offset, f.y_offset,
             f.bits_per_pixel, f.line_length, static_cast<unsigned long long>(memory), f.red.length,
             f.red.offset, f.green.length, f.green.offset, f.blue.length, f.blue.offset,
             f.transp.length, f.transp.offset, extra.c_str());
    return line;
  }

  tool_result run(const std::vector<std::string> &args, const tool_options &options = {}) const {
    return sim.run_program(fbprogress_path(), args, options);
  }

  // The whole memory as bytes, with row padding and hidden rows included, so a write outside the
  // visible screen shows as well.
  std::vector<uint8_t> memory_now() const {
    const std::string bytes = read_file(sim.framebuffer);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  // The starting image for an expectation, which the model then paints on.
  std::vector<uint8_t> untouched() const {
    return std::vector<uint8_t>(static_cast<size_t>(memory), sentinel_byte);
  }

  std::vector<std::string> events() const { return sim.framebuffer_calls(); }
};

// Where two memory images first differ, for a failure message.
std::string first_difference(const std::vector<uint8_t> &expected,
                             const std::vector<uint8_t> &actual, uint32_t line_length) {
  // Must come first, because the loop below indexes both images by the size of the expected one.
  if (expected.size() != actual.size())
    return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
  // The count goes up for each difference, but the position is stored at the first one alone,
  // since the counter is tested before it is raised. An empty result means the images are equal.
  size_t count = 0, first = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != actual[i] && count++ == 0) first = i;
  if (count == 0) return "";
  // Turns the position into a place a reader can look up: with rows of 2048 bytes, byte 1261570 is
  // row 616, byte 2. The row length must not be 0.
  return std::to_string(count) + " bytes differ, the first at row " +
         std::to_string(first / line_length) + " byte " + std::to_string(first % line_length);
}

struct layout_case {
  const char *name;
  bar_model::layout layout;
  // A size given here limits the device to less than its layout would fill, which the last row
  // uses to end the memory right behind the bar.
  uint64_t memory;  // 0: line_length * virtual height
  uint64_t mapped;  // bytes the tool maps
};
void PrintTo(const layout_case &c, std::ostream *os) { *os << c.name; }

bar_model::layout depth(uint32_t w, uint32_t h, uint32_t bpp, bar_model::field r,
                        bar_model::field g, bar_model::field b, uint32_t line = 0) {
  // The row length the model chose stays in place unless the caller gives one; 0 serves as "not
  // given".
  bar_model::layout l = bar_model::layout_with_depth(w, h, bpp, r, g, b);
  if (line) l.line_length = line;
  return l;
}

// Takes and returns a copy, so it can be wrapped around depth() inside the table without changing
// a layout used elsewhere.
bar_model::layout with_transparency(bar_model::layout l, bar_model::field transparency) {
  l.transp = transparency;
  return l;
}

// Offset first, then length: red of RGB565 is 5 bits wide and starts at bit 11. The BGR rows reuse
// the same fields with red and blue passed in exchanged places.
constexpr bar_model::field r565 = {11, 5}, g565 = {5, 6}, b565 = {0, 5};
constexpr bar_model::field r888 = {16, 8}, g888 = {8, 8}, b888 = {0, 8};

class DeviceLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(DeviceLayout, EveryByteOfTheDeviceMemoryAsTheModelSays) {
  const layout_case &c = GetParam();
  sim_layout_fb fb(c.layout, "", c.memory);
  // Carried through all three runs and never reset, as the device memory is not reset either.
  std::vector<uint8_t> expected = fb.untouched();
  // The order matters: the bar grows from 37 to 100 and then shrinks to 12, so the last run must
  // paint a full bar black again. The number for the model and the text for the command line stand
  // side by side to keep them equal.
  for (const auto &[current, text] :
       {std::pair{37u, "37"}, std::pair{100u, "100"}, std::pair{12u, "12"}}) {
    const tool_result r = fb.run({"-col", "#ff8000", text, "100"});
    // Fatal, since after a failed run the comparison would merely report the same failure as
    // thousands of differing bytes.
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    bar_model::paint_run(&expected, c.layout, current, 100, 0x00ff8000u);
    // The comparison follows each run, so a failure names the step at which the picture first went
    // wrong.
    EXPECT_EQ("", first_difference(expected, fb.memory_now(), c.layout.line_length))
        << "after " << current << "/100";
  }
  const std::string length = std::to_string(c.mapped);
  const std::vector<std::string> one_run = {
      "fb-open /dev/fb0 O_RDWR",
      "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO",
      "fb-ioctl /dev/fb0 FBIOGET_FSCREENINFO",
      "fb-mmap /dev/fb0 length=" + length + " offset=0 prot=read,write flags=shared addr=none",
      "fb-munmap /dev/fb0 length=" + length,
      "fb-close /dev/fb0"};
  const std::vector<std::string> events = fb.events();
  // Three runs of six calls give 18 entries. The check is fatal because the next line takes the
  // first six by position.
  ASSERT_EQ(3 * one_run.size(), events.size());
  EXPECT_EQ(one_run, std::vector<std::string>(events.begin(), events.begin() + 6));
}

// The mapping ends with the last visible row. The first page of a double buffer therefore needs
// 480 rows and not 960, the second needs all 1536, and the screen panned by 100 rows needs 100 +
// 400. In the last row the bar ends in row 576 + 40 = 616 with column 896, so 616 full rows and
// 897 pixels of 2 bytes are exactly enough.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceLayout,
    ::testing::Values(
        // The kernel's cirrus driver under QEMU: 1024 x 768, RGB565, 2048 bytes a row.
        layout_case{"rgb565_1024x768", depth(1024, 768, 16, r565, g565, b565), 0, 1572864},
        layout_case{"bgr565", depth(800, 480, 16, b565, g565, r565), 0, 768000},
        layout_case{"rgb555", depth(800, 480, 16, {10, 5}, {5, 5}, {0, 5}), 0, 768000},
        layout_case{"rgb888", depth(805, 480, 24, r888, g888, b888), 0, 1159200},
        layout_case{"bgr888", depth(800, 480, 24, b888, g888, r888), 0, 1152000},
        // 1366 pixels in rows of 1408: the drawing must step by the row length.
        layout_case{"xrgb8888_rows_of_1408", depth(1366, 768, 32, r888, g888, b888, 1408 * 4), 0,
                    1408 * 4 * 768},
        // Red and blue swapped at 32 bits, as some display controllers report.
        layout_case{"xbgr8888", with_transparency(depth(800, 480, 32, b888, g888, r888), {24, 0}),
                    0, 1536000},
        layout_case{"argb8888", with_transparency(depth(805, 480, 32, r888, g888, b888), {24, 8}),
                    0, 1545600},
        layout_case{"rgbx8888_rows_padded",
                    depth(1366, 768, 32, {24, 8}, {16, 8}, {8, 8}, 1408 * 4), 0, 1408 * 4 * 768},
        layout_case{"argb1555",
                    with_transparency(depth(800, 480, 16, {10, 5}, {5, 5}, {0, 5}), {15, 1}), 0,
                    768000},
        layout_case{"rgb565_rows_of_1408", depth(1366, 768, 16, r565, g565, b565, 2816), 0,
                    2816 * 768},
        layout_case{"rgb888_rows_padded", depth(805, 480, 24, r888, g888, b888, 2432), 0,
                    2432 * 480},
        // Double buffering: the visible screen is the lower half of the virtual one.
        layout_case{"rgb565_second_page_shown",
                    bar_model::panned(depth(1024, 768, 16, r565, g565, b565), 1024, 1536, 0, 768),
                    0, 1536 * 2048},
        layout_case{"xrgb8888_first_page_shown",
                    bar_model::panned(depth(800, 480, 32, r888, g888, b888), 800, 960, 0, 0), 0,
                    480 * 3200},
        layout_case{"xrgb8888_panned_sideways",
                    bar_model::panned(depth(640, 400, 32, r888, g888, b888), 1024, 800, 200, 100),
                    0, 500 * 4096},
        // Device memory that ends with the bar's last pixel: mapped to there, not past it.
        layout_case{"memory_ends_with_the_bar", depth(1024, 768, 16, r565, g565, b565),
                    616 * 2048 + 897 * 2, 616 * 2048 + 897 * 2}),
    [](const auto &info) { return std::string(info.param.name); });

struct refusal_case {
  const char *name;
  std::string options;  // the configuration line's options
  std::string err;
  // True unless a row says otherwise, so the table mentions it just where the second query itself
  // is what fails.
  bool fixed_query_answered = true;
};
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class DeviceRefusal : public ::testing::TestWithParam<refusal_case> {};

// The checks share one sequence: open, both queries, close. A refusal that came after the mapping
// would add entries to the log, and one that skipped the close would lack the last.
TEST_P(DeviceRefusal, RefusedAfterTheQueriesWithNothingMappedOrWritten) {
  const refusal_case &c = GetParam();
  sim_fb fb(1024, 768, c.options);
  const tool_result r = fb.run({"-col", "ff8000", "37", "100"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(c.err, r.err);
  std::vector<std::string> expected = {"fb-open /dev/fb0 O_RDWR",
                                       "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO"};
  // A failed query is logged together with its error, so the expected entry depends on the row.
  expected.push_back(c.fixed_query_answered ? "fb-ioctl /dev/fb0 FBIOGET_FSCREENINFO"
                                            : "fb-ioctl /dev/fb0 FBIOGET_FSCREENINFO = EINVAL");
  expected.push_back("fb-close /dev/fb0");
  EXPECT_EQ(expected, fb.events());
  const std::vector<uint32_t> screen = fb.screen();
  // The expected image takes its size from the file, because the rows give the device different
  // depths and amounts of memory.
  EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(screen.size(), sentinel), screen));
}

// The table turns it into a std::string before adding the details, since two character arrays
// cannot be joined with a plus sign.
const char unsupported[] = "Framebuffer pixel format not supported: ";

// Fields are given as length/offset. Green 8/12 covers bits 12 to 19 and runs into red at 16, blue
// 8/28 would reach bit 35 of 32, and green 6/12 bit 17 of 16. A window of 700 rows from row 69
// ends at 769 of 768, and 4092 bytes are less than 1024 * 4. At 32 bits the bar needs 616 * 4096 +
// 897 * 4 = 2526724 bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceRefusal,
    ::testing::Values(
        refusal_case{"fixed_query_fails", "fail=fixed-query",
                     "ioctl FBIOGET_FSCREENINFO: Invalid argument\n", false},
        refusal_case{"indexed_8_bits", "bpp=8",
                     std::string(unsupported) + "visual 3 (not true colour) at 8 bits per pixel\n"},
        refusal_case{"truecolour_8_bits", "bpp=8 visual=truecolor rgba=3/5,3/2,2/0,0/0",
                     std::string(unsupported) + "8 bits per pixel\n"},
        // Its colour map would have to be set first, which would change what
        // every other program on the screen shows.
        refusal_case{
            "directcolour", "visual=directcolor",
            std::string(unsupported) + "visual 4 (not true colour) at 32 bits per pixel\n"},
        refusal_case{
            "directcolour_16_bits", "bpp=16 visual=directcolor",
            std::string(unsupported) + "visual 4 (not true colour) at 16 bits per pixel\n"},
        refusal_case{"no_colour_fields_32_bits", "rgba=0/0,0/0,0/0,0/0",
                     std::string(unsupported) +
                         "32 bits per pixel with red 0/0, green 0/0, blue 0/0 (length/offset)\n"},
        refusal_case{"red_over_green_32_bits", "rgba=8/16,8/12,8/0,0/24",
                     std::string(unsupported) +
                         "32 bits per pixel with red 8/16, green 8/12, blue 8/0 (length/offset)\n"},
        refusal_case{"ten_bits_a_component", "rgba=10/20,10/10,10/0,2/30",
                     std::string(unsupported) +
                         "32 bits per pixel with red 10/20, green 10/10, blue 10/0, transparency "
                         "2/30 (length/offset)\n"},
        refusal_case{"transparency_over_red", "rgba=8/16,8/8,8/0,8/20",
                     std::string(unsupported) +
                         "32 bits per pixel with red 8/16, green 8/8, blue 8/0, transparency 8/20 "
                         "(length/offset)\n"},
        refusal_case{"blue_past_the_pixel_32_bits", "rgba=8/16,8/8,8/28,0/0",
                     std::string(unsupported) +
                         "32 bits per pixel with red 8/16, green 8/8, blue 8/28 (length/offset)\n"},
        refusal_case{"monochrome", "bpp=1",
                     std::string(unsupported) + "visual 1 (not true colour) at 1 bits per pixel\n"},
        refusal_case{"grayscale", "bpp=16 grayscale=1",
                     std::string(unsupported) + "grayscale at 16 bits per pixel\n"},
        refusal_case{"fourcc", "bpp=16 fourcc=YUYV", std::string(unsupported) + "FOURCC YUYV\n"},
        refusal_case{"nonstandard", "nonstd=1", std::string(unsupported) + "non-standard mode 1\n"},
        refusal_case{"field_past_the_pixel", "bpp=16 rgba=5/11,6/12,5/0,0/0",
                     std::string(unsupported) +
                         "16 bits per pixel with red 5/11, green 6/12, blue 5/0 (length/offset)\n"},
        // The bar on 1024 x 768 at 16 bits ends at byte 616 * 2048 + 897 * 2.
        refusal_case{"memory_one_byte_short", "bpp=16 memory=1263361",
                     "Framebuffer memory too small for the progress bar: 1263361 bytes, the bar "
                     "needs 1263362\n"},
        refusal_case{"memory_none", "memory=0",
                     "Framebuffer memory too small for the progress bar: 0 bytes, the bar needs "
                     "2526724\n"},
        refusal_case{"visible_160_rows", "visible=1024x160",
                     "Framebuffer too small for the progress bar\n"},
        refusal_case{"visible_7_columns", "visible=7x768",
                     "Framebuffer too small for the progress bar\n"},
        refusal_case{"visible_past_the_virtual_screen", "visible=1024x700 offset=0,69",
                     "Framebuffer layout inconsistent: 1024x700 at +0+69 on 1024x768, 4096 bytes "
                     "a row\n"},
        refusal_case{"rows_shorter_than_the_screen", "line=4092",
                     "Framebuffer layout inconsistent: 1024x768 at +0+0 on 1024x768, 4092 bytes "
                     "a row\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Closed standard streams ----------------------------------------------------------

struct closed_case {
  const char *name;
  // A stream set to true is closed before the tool starts, so its descriptor is free for the next
  // open.
  bool close_stdout, close_stderr, close_stdin;
};
void PrintTo(const closed_case &c, std::ostream *os) { *os << c.name; }

class ClosedStreams : public ::testing::TestWithParam<closed_case> {};

TEST_P(ClosedStreams, MessagesNeverLandInTheFramebuffer) {
  // Started with standard error (or output) closed, the device's open would
  // be given that descriptor, and the refusal's message would go into the
  // device memory. 8 bits per pixel is refused after the open.
  const closed_case &c = GetParam();
  // The memory is set to 4 bytes for each pixel although the depth is 8 bits, so the device still
  // covers the full 800 x 480 sentinel words that are compared below.
  sim_fb fb(800, 480, "bpp=8 memory=1536000");
  tool_options options;
  options.close_stdout = c.close_stdout;
  options.close_stderr = c.close_stderr;
  options.close_stdin = c.close_stdin;
  const tool_result r = fb.run({"3", "10"}, options);
  EXPECT_EQ(1, r.status);
  // With standard error closed there is no message to read; the status and the untouched memory
  // still have to be right.
  if (!c.close_stderr) {
    EXPECT_EQ(std::string(unsupported) + "visual 3 (not true colour) at 8 bits per pixel\n", r.err);
  }
  const std::vector<uint32_t> screen = fb.screen();
  // On a failure the first 40 bytes are shown as text, because a message written into the device
  // would appear there in readable form.
  EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(800 * 480, sentinel), screen))
      << "the first bytes: " << std::string(reinterpret_cast<const char *>(screen.data()), 40);
}

// The other half of the rule: protecting the descriptors must neither stop the drawing nor add
// calls on the device. The usual log and the usual picture are expected in each combination.
TEST_P(ClosedStreams, BarIsDrawnAsUsual) {
  const closed_case &c = GetParam();
  sim_fb fb(800, 480);
  tool_options options;
  options.close_stdout = c.close_stdout;
  options.close_stderr = c.close_stderr;
  options.close_stdin = c.close_stdin;
  const tool_result r = fb.run({"-col", "00ff00", "3", "10"}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, differing_pixels(fb.expected_screen(3, 10, green), fb.screen()));
  EXPECT_EQ(fb.drawing_events(), fb.events());
}

// Closing standard input alone is covered by the descriptor test further up; here it is closed
// together with both outputs, where the first free descriptor is 0 again.
INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreams,
                         ::testing::Values(closed_case{"stderr", false, true, false},
                                           closed_case{"stdout", true, false, false},
                                           closed_case{"stdout_and_stderr", true, true, false},
                                           closed_case{"all_three", true, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ClosedStreams, DeviceStillTakesDescriptorZeroWhenAllAreClosed) {
  // /dev/null fills descriptors 1 and 2; 0 stays free for the device.
  sim_fb fb(800, 480);
  tool_options options;
  options.close_stdin = options.close_stdout = options.close_stderr = true;
  // The run must succeed before its log is worth reading, so this check is fatal.
  ASSERT_EQ(0, fb.run({"3", "10"}, options).status);
  // Descriptors are kept in the log here, since the number given to the device is the very thing
  // being tested.
  const std::vector<std::string> events = fb.events(true);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("fb-open /dev/fb0 O_RDWR fd=0", events[0]);
}

}  // namespace
