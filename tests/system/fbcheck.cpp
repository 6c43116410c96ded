// Host side of the framebuffer check. It knows what the screen must show
// after a series of fbprogress runs on a screen that was first filled with a
// known pattern, computed here pixel by pixel from the bar's geometry (and
// not by the tool's drawing code), and compares that with a screendump.
//
//   fbcheck pattern W H OUT.raw        writes the pattern as the guest's /dev/fb0 takes it
//   fbcheck compare SHOT.png W H [COLOUR CURRENT/MAXIMUM]...
//                                      compares SHOT with the pattern after the given runs
//                                      (in order); writes SHOT.expected.png when they differ
//   fbcheck selftest                   checks the geometry against worked examples
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<uint32_t>;  // 0x00RRGGBB, row after row

constexpr uint32_t white = 0x00ffffff;
constexpr uint32_t black = 0x00000000;

// The test pattern. Its red channel stays within 0x10..0xef, so no pattern
// pixel can equal white, black or a colour with red 0x00 or 0xff: a pixel the
// tool writes by mistake cannot look untouched.
uint32_t pattern_pixel(int x, int y)
{
    uint32_t r = 0x10 + static_cast<uint32_t>((x * 3 + y * 5) % 0xe0);
    uint32_t g = static_cast<uint32_t>((x ^ y) & 0xff);
    uint32_t b = static_cast<uint32_t>((x + 7 * y) & 0xff);
    return r << 16 | g << 8 | b;
}

Frame pattern_frame(int w, int h)
{
    Frame frame(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame[static_cast<size_t>(y) * w + x] = pattern_pixel(x, y);
    return frame;
}

struct Run {
    uint32_t colour;
    uint32_t current;
    uint32_t maximum;
};

// The bar of one run on a screen of width w and height h, as a map from a
// pixel to what the run stores there. Written as a description of the
// picture: frame lines, corner pixels, coloured and black track.
struct Bar {
    int top, xl, xr, iw, track_first, track_end;  // track_end: first column after the black part
    long long fill;                               // coloured columns minus one
    uint32_t colour;
};

Bar bar_for(int w, int h, const Run& run)
{
    Bar bar{};
    bar.top = static_cast<int>((static_cast<uint32_t>(h) * 6u) >> 3);
    bar.xl = w / 8;
    bar.xr = 7 * w / 8;
    bar.iw = 6 * w / 8;
    int track_length = bar.iw - 8;
    bar.track_first = bar.xl + 3;
    bar.track_end = bar.track_first + track_length;
    long long fill = static_cast<long long>(track_length) * run.current / run.maximum;
    bar.fill = fill > track_length ? track_length : fill;
    bar.colour = run.colour;
    return bar;
}

// What the run stores at (x, y); false when it leaves the pixel alone.
bool bar_pixel(const Bar& bar, int x, int y, uint32_t* value)
{
    int row = y - bar.top;
    if (row < 0 || row > 40)
        return false;
    bool frame = false;
    if (row == 0 || row == 40)
        frame = x >= bar.xl && x <= bar.xr - 1;
    else if (row == 1 || row == 39)
        frame = x >= bar.xl - 1 && x <= bar.xr;
    else
        frame = x == bar.xl - 1 || x == bar.xl || x == bar.xr - 1 || x == bar.xr;
    bool corner = (row == 2 || row == 38) && (x == bar.xl + 1 || x == bar.xl + bar.iw - 2);
    if (frame || corner) {
        *value = white;
        return true;
    }
    if (row >= 4 && row <= 36 && x >= bar.track_first) {
        if (x <= bar.track_first + bar.fill) {
            *value = bar.colour;
            return true;
        }
        if (x < bar.track_end) {
            *value = black;
            return true;
        }
    }
    return false;
}

void apply_run(Frame* frame, int w, int h, const Run& run)
{
    Bar bar = bar_for(w, h, run);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t value;
            if (bar_pixel(bar, x, y, &value))
                (*frame)[static_cast<size_t>(y) * w + x] = value;
        }
}

bool parse_run(const char* colour_text, const char* values, Run* run)
{
    const char* hex = colour_text[0] == '#' ? colour_text + 1 : colour_text;
    char* end = nullptr;
    run->colour = static_cast<uint32_t>(strtoul(hex, &end, 16));
    if (end == hex || *end != '\0' || strlen(hex) != 6)
        return false;
    unsigned long current, maximum;
    if (sscanf(values, "%lu/%lu", &current, &maximum) != 2 || maximum == 0)
        return false;
    run->current = static_cast<uint32_t>(current);
    run->maximum = static_cast<uint32_t>(maximum);
    return true;
}

bool read_png(const char* path, int* w, int* h, Frame* frame)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        fprintf(stderr, "%s: %s\n", path, image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        fprintf(stderr, "%s: %s\n", path, image.message);
        return false;
    }
    *w = static_cast<int>(image.width);
    *h = static_cast<int>(image.height);
    frame->assign(static_cast<size_t>(*w) * *h, 0);
    for (size_t i = 0; i < frame->size(); ++i)
        (*frame)[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    return true;
}

bool write_png(const std::string& path, int w, int h, const Frame& frame)
{
    std::vector<uint8_t> rgb(frame.size() * 3);
    for (size_t i = 0; i < frame.size(); ++i) {
        rgb[3 * i] = static_cast<uint8_t>(frame[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(frame[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(frame[i]);
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

int write_pattern(int w, int h, const char* path)
{
    Frame frame = pattern_frame(w, h);
    FILE* file = fopen(path, "wb");
    if (!file) {
        perror(path);
        return 1;
    }
    // The guest is little-endian: each pixel word goes out low byte first.
    std::vector<uint8_t> bytes(frame.size() * 4);
    for (size_t i = 0; i < frame.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<uint8_t>(frame[i] >> (8 * b));
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = fclose(file) == 0 && ok;
    return ok ? 0 : 1;
}

int compare(const char* shot, int w, int h, const std::vector<Run>& runs)
{
    int shot_w, shot_h;
    Frame actual;
    if (!read_png(shot, &shot_w, &shot_h, &actual))
        return 1;
    if (shot_w != w || shot_h != h) {
        printf("%s: %dx%d, expected %dx%d\n", shot, shot_w, shot_h, w, h);
        return 1;
    }
    Frame expected = pattern_frame(w, h);
    for (const Run& run : runs)
        apply_run(&expected, w, h, run);
    long differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            if (actual[i] == expected[i])
                continue;
            if (++differing <= 10)
                printf("  (%d, %d): expected %06x, got %06x\n", x, y, expected[i], actual[i]);
        }
    if (differing == 0) {
        printf("%s: all %d pixels as expected\n", shot, w * h);
        return 0;
    }
    std::string expected_path = std::string(shot) + ".expected.png";
    write_png(expected_path, w, h, expected);
    printf("%s: %ld of %d pixels differ (expected frame: %s)\n", shot, differing, w * h,
           expected_path.c_str());
    return 1;
}

// --- self test: the geometry against the worked examples ------------------

int failures = 0;

void expect_row(const Bar& bar, int y, int x_first, int x_last, bool painted, uint32_t colour,
                const char* what)
{
    for (int x = x_first; x <= x_last; ++x) {
        uint32_t value = 0xdeadbeef;
        bool stored = bar_pixel(bar, x, y, &value);
        if (stored != painted || (painted && value != colour)) {
            printf("selftest: %s: (%d, %d) %s %06x\n", what, x, y,
                   stored ? "stores" : "untouched", stored ? value : 0);
            ++failures;
            return;
        }
    }
}

int selftest()
{
    const uint32_t c = 0x00ff8000;
    // 800 x 480: XL 100, XR 700, IW 600, XS 103, XE 695, top row 360.
    Bar half = bar_for(800, 480, Run{c, 50, 100});
    expect_row(half, 359, 0, 799, false, 0, "row above the bar");
    expect_row(half, 401, 0, 799, false, 0, "row below the bar");
    for (int y : {360, 400}) {
        expect_row(half, y, 100, 699, true, white, "outer frame row");
        expect_row(half, y, 99, 99, false, 0, "outer corner");
        expect_row(half, y, 700, 700, false, 0, "outer corner");
    }
    for (int y : {361, 399})
        expect_row(half, y, 99, 700, true, white, "inner frame row");
    for (int y = 362; y <= 398; ++y) {
        expect_row(half, y, 99, 100, true, white, "left frame");
        expect_row(half, y, 699, 700, true, white, "right frame");
        expect_row(half, y, 98, 98, false, 0, "left of the frame");
        expect_row(half, y, 701, 701, false, 0, "right of the frame");
    }
    for (int y : {362, 398}) {
        expect_row(half, y, 101, 101, true, white, "left inner corner");
        expect_row(half, y, 698, 698, true, white, "right inner corner");
        expect_row(half, y, 102, 697, false, 0, "margin row");
    }
    for (int y : {363, 397})
        expect_row(half, y, 101, 698, false, 0, "margin row");
    for (int y = 364; y <= 396; ++y) {
        expect_row(half, y, 101, 102, false, 0, "left margin");
        expect_row(half, y, 103, 399, true, c, "fill of 50/100");
        expect_row(half, y, 400, 694, true, black, "rest of 50/100");
        expect_row(half, y, 695, 698, false, 0, "right margin");
    }
    struct {
        uint32_t current, maximum;
        int fill_last;
    } fills[] = {{1, 3, 300}, {0, 100, 103}, {100, 100, 695}, {4294967295u, 4294967295u, 695}};
    for (const auto& f : fills) {
        Bar bar = bar_for(800, 480, Run{c, f.current, f.maximum});
        expect_row(bar, 380, 103, f.fill_last, true, c, "fill");
        if (f.fill_last < 694)
            expect_row(bar, 380, f.fill_last + 1, 694, true, black, "rest");
        expect_row(bar, 380, f.fill_last < 695 ? 695 : 696, 698, false, 0, "right margin");
    }
    // 805 wide: right frame at 703 and 704, inner corners at 701, black part ends at 697.
    Bar odd = bar_for(805, 480, Run{c, 0, 100});
    expect_row(odd, 370, 703, 704, true, white, "right frame, width 805");
    expect_row(odd, 362, 701, 701, true, white, "right inner corner, width 805");
    expect_row(odd, 362, 702, 702, false, 0, "beside the right inner corner, width 805");
    expect_row(odd, 380, 104, 697, true, black, "track, width 805");
    expect_row(odd, 380, 698, 702, false, 0, "right margin, width 805");
    // 640 x 480, the guest's screen: top row 360, XL 80, XR 560, XS 83, XE 555.
    Bar guest = bar_for(640, 480, Run{c, 37, 100});
    expect_row(guest, 360, 80, 559, true, white, "top frame row, 640");
    expect_row(guest, 364, 83, 83 + 174, true, c, "fill of 37/100, 640");
    expect_row(guest, 396, 83 + 175, 554, true, black, "rest of 37/100, 640");
    expect_row(guest, 396, 555, 558, false, 0, "right margin, 640");
    printf("selftest: %s\n", failures == 0 ? "geometry as in the worked examples" : "FAILED");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "selftest") == 0)
        return selftest();
    if (argc == 5 && strcmp(argv[1], "pattern") == 0)
        return write_pattern(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc >= 5 && strcmp(argv[1], "compare") == 0 && (argc - 5) % 2 == 0) {
        std::vector<Run> runs;
        for (int i = 5; i < argc; i += 2) {
            Run run;
            if (!parse_run(argv[i], argv[i + 1], &run)) {
                fprintf(stderr, "fbcheck: bad run %s %s\n", argv[i], argv[i + 1]);
                return 2;
            }
            runs.push_back(run);
        }
        return compare(argv[2], atoi(argv[3]), atoi(argv[4]), runs);
    }
    fprintf(stderr, "usage: fbcheck pattern W H OUT.raw | compare SHOT.png W H [COLOUR CUR/MAX]... "
                    "| selftest\n");
    return 2;
}
