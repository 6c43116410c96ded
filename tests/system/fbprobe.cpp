// Guest-side helper of the system test for framebuffers, cross-built for
// ARMv7 like the tools. The guest has no fbset; this prints what fbset -i
// shows, in lines the host checks parse, and pans the screen:
//
//   fbprobe info DEVICE      prints "KEY VALUE" lines: id, visible, virtual,
//                            offset, bpp, rgba (fbset's length/offset form),
//                            line_length, smem_len, type, visual, grayscale, nonstd
//   fbprobe pan DEVICE X Y   FBIOPAN_DISPLAY to offset (X, Y)
//   fbprobe fill DEVICE FILE copies FILE into the device memory from offset 0
//                            through a shared mapping, whole rows at a time
//                            (on the kernel's framebuffer emulation of the DRM
//                            drivers, writes through write() and flushes that
//                            end past the visible rows do not all reach the
//                            display)
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int info(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  fb_var_screeninfo var = {};
  fb_fix_screeninfo fix = {};
  if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
    perror("FBIOGET_*SCREENINFO");
    close(fd);
    return 1;
  }
  close(fd);
  char id[sizeof fix.id + 1] = {};
  memcpy(id, fix.id, sizeof fix.id);
  printf("id %s\n", id);
  printf("visible %ux%u\n", var.xres, var.yres);
  printf("virtual %ux%u\n", var.xres_virtual, var.yres_virtual);
  printf("offset %u,%u\n", var.xoffset, var.yoffset);
  printf("bpp %u\n", var.bits_per_pixel);
  printf("rgba %u/%u,%u/%u,%u/%u,%u/%u\n", var.red.length, var.red.offset, var.green.length,
         var.green.offset, var.blue.length, var.blue.offset, var.transp.length, var.transp.offset);
  printf("line_length %u\n", fix.line_length);
  printf("smem_len %u\n", fix.smem_len);
  printf("type %u\n", fix.type);
  printf("visual %u\n", fix.visual);
  printf("grayscale %u\n", var.grayscale);
  printf("nonstd %u\n", var.nonstd);
  return 0;
}

int pan(const char* path, unsigned x, unsigned y) {
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  fb_var_screeninfo var = {};
  int result = ioctl(fd, FBIOGET_VSCREENINFO, &var);
  if (result == 0) {
    var.xoffset = x;
    var.yoffset = y;
    result = ioctl(fd, FBIOPAN_DISPLAY, &var);
  }
  if (result != 0) perror("FBIOPAN_DISPLAY");
  close(fd);
  return result == 0 ? 0 : 1;
}

int fill(const char* path, const char* file) {
  int in = open(file, O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    perror(file);
    return 1;
  }
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    perror(path);
    close(in);
    return 1;
  }
  size_t length = static_cast<size_t>(st.st_size);
  void* screen = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  void* pattern = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, in, 0);
  int result = 1;
  if (screen == MAP_FAILED || pattern == MAP_FAILED) {
    perror("mmap");
  } else {
    // Sixteen rows at a time, each flushed before the next: one flush of
    // the whole memory reaches the display only for the first page, and
    // a flush that starts inside the last visible row and ends past it
    // leaves the rest of that row out.
    fb_fix_screeninfo fix = {};
    size_t chunk = 64 * 1024;
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0 && fix.line_length != 0)
      chunk = size_t{fix.line_length} * 16;
    result = 0;
    for (size_t at = 0; at < length && result == 0; at += chunk) {
      size_t n = length - at < chunk ? length - at : chunk;
      memcpy(static_cast<char*>(screen) + at, static_cast<const char*>(pattern) + at, n);
      result =
          msync(static_cast<char*>(screen) + at - at % 4096, n + at % 4096, MS_SYNC) == 0 ? 0 : 1;
    }
  }
  if (screen != MAP_FAILED) munmap(screen, length);
  if (pattern != MAP_FAILED) munmap(pattern, length);
  close(fd);
  close(in);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "info") == 0) return info(argv[2]);
  if (argc == 5 && strcmp(argv[1], "pan") == 0)
    return pan(argv[2], static_cast<unsigned>(strtoul(argv[3], nullptr, 10)),
               static_cast<unsigned>(strtoul(argv[4], nullptr, 10)));
  if (argc == 4 && strcmp(argv[1], "fill") == 0) return fill(argv[2], argv[3]);
  fprintf(stderr, "usage: fbprobe info DEVICE | pan DEVICE X Y | fill DEVICE FILE\n");
  return 2;
}
