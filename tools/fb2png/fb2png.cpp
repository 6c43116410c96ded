// fb2png WIDTH HEIGHT INPUT OUTPUT
//
// Turns the memory of a framebuffer with 32-bit pixels (0x00RRGGBB words in the
// machine's byte order, rows of WIDTH pixels) into an 8-bit RGB PNG. The top
// byte of each word is dropped. INPUT may be longer than WIDTH x HEIGHT words
// (a driver's memory is rounded up); shorter is an error.
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool parse_size(const char *text, uint32_t *value) {
  char *end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v == 0 || v > 65535) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool read_pixels(const char *path, size_t count, std::vector<uint32_t> *pixels) {
  FILE *in = fopen(path, "rb");
  if (!in) {
    fprintf(stderr, "fb2png: cannot open %s: %s\n", path, strerror(errno));
    return false;
  }
  pixels->resize(count);
  const size_t got = fread(pixels->data(), sizeof(uint32_t), count, in);
  fclose(in);
  if (got != count) {
    fprintf(stderr, "fb2png: %s holds %zu of the %zu pixels\n", path, got, count);
    return false;
  }
  return true;
}

bool write_png(const char *path, uint32_t width, uint32_t height,
               const std::vector<uint32_t> &pixels) {
  FILE *out = fopen(path, "wb");
  if (!out) {
    fprintf(stderr, "fb2png: cannot create %s: %s\n", path, strerror(errno));
    return false;
  }
  // Declared before setjmp so that a libpng error jumps back past no destructor.
  std::vector<png_byte> row(size_t(width) * 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(out);
    fprintf(stderr, "fb2png: cannot write %s\n", path);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = pixels[size_t(y) * width + x];
      row[x * 3 + 0] = png_byte(p >> 16);
      row[x * 3 + 1] = png_byte(p >> 8);
      row[x * 3 + 2] = png_byte(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  uint32_t width = 0, height = 0;
  if (argc != 5 || !parse_size(argv[1], &width) || !parse_size(argv[2], &height)) {
    fprintf(stderr, "Usage: fb2png WIDTH HEIGHT INPUT OUTPUT.png\n");
    return 2;
  }
  std::vector<uint32_t> pixels;
  if (!read_pixels(argv[3], size_t(width) * height, &pixels)) return 1;
  return write_png(argv[4], width, height, pixels) ? 0 : 1;
}
