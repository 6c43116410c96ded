#include "framebuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

bool screen_holds_bar(uint32_t width, uint32_t height) {
  return height >= min_screen_rows && width >= min_screen_columns && width <= max_screen_columns;
}

bool mapping_length(uint32_t width, uint32_t height, size_t *length) {
  size_t pixels = 0;
  if (__builtin_mul_overflow(size_t{width}, size_t{height}, &pixels)) {
    return false;
  }
  return !__builtin_mul_overflow(pixels, sizeof(uint32_t), length);
}

int32_t bar_top_row(uint32_t height) { return static_cast<int32_t>((height * 6u) >> 3); }

int map_framebuffer(const char *path, framebuffer_mapping *fb) {
  fb->fd = -1;
  fb->pixels = nullptr;
  fb->length = 0;

  // Any descriptor, 0 included, is an open device.
  const int fd = open64(path, O_RDWR);
  if (fd < 0) {
    perror("Cannot open framebuffer");
    return -1;
  }

  fb_var_screeninfo screen = {};
  if (ioctl(fd, FBIOGET_VSCREENINFO, &screen) != 0) {
    perror("ioctl FBIOGET_VSCREENINFO");
    close(fd);
    return -1;
  }

  if (!screen_holds_bar(screen.xres_virtual, screen.yres_virtual)) {
    fputs("Framebuffer too small for the progress bar\n", stderr);
    close(fd);
    return -1;
  }

  size_t length = 0;
  void *pixels = MAP_FAILED;
  if (mapping_length(screen.xres_virtual, screen.yres_virtual, &length)) {
    pixels = mmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  } else {
    errno = ENOMEM;  // what the system says of a mapping larger than the address space
  }
  if (pixels == MAP_FAILED) {
    perror("mmap of fb failed");
    close(fd);
    return -1;
  }

  fb->fd = fd;
  fb->pixels = static_cast<uint32_t *>(pixels);
  fb->length = length;
  fb->width = screen.xres_virtual;
  fb->height = screen.yres_virtual;
  return 0;
}

void unmap_framebuffer(framebuffer_mapping *fb) {
  munmap(fb->pixels, fb->length);
  close(fb->fd);
  fb->pixels = nullptr;
  fb->fd = -1;
}
