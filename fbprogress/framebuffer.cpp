/*
 * Turns a framebuffer device path into a mapped surface the bar can be drawn on, and gives it back
 * afterwards. map_framebuffer opens the device, queries both screen records and has
 * pixel_layout_for accept the format; layout_of then gathers the numbers for place_bar, which does
 * arithmetic alone and touches no device. Memory is mapped only once the placement has succeeded.
 * Each failure after the open closes the descriptor again, so unmap_framebuffer is only for a
 * mapping that was returned with 0.
 */
#include "framebuffer.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

screen_layout layout_of(const fb_var_screeninfo &var, const fb_fix_screeninfo &fix,
                        uint32_t bytes_per_pixel) {
  screen_layout s = {};
  s.width = var.xres;
  s.height = var.yres;
  s.x_offset = var.xoffset;
  s.y_offset = var.yoffset;
  s.virtual_width = var.xres_virtual;
  s.virtual_height = var.yres_virtual;
  s.bytes_per_pixel = bytes_per_pixel;
  // A driver that leaves the row length out keeps its rows virtual-width long.
  s.line_length = fix.line_length != 0 ? fix.line_length : var.xres_virtual * bytes_per_pixel;
  s.memory = fix.smem_len;
  return s;
}

void report_placement(placement_result result, const screen_layout &s, const bar_placement &p) {
  switch (result) {
    case placement_too_small:
      fputs("Framebuffer too small for the progress bar\n", stderr);
      break;
    case placement_inconsistent:
      fprintf(stderr, "Framebuffer layout inconsistent: %ux%u at +%u+%u on %ux%u, %u bytes a row\n",
              s.width, s.height, s.x_offset, s.y_offset, s.virtual_width, s.virtual_height,
              s.line_length);
      break;
    case placement_memory_short:
      fprintf(stderr,
              "Framebuffer memory too small for the progress bar: %u bytes, the bar needs %llu\n",
              s.memory, static_cast<unsigned long long>(p.bytes_drawn));
      break;
    case placement_ok:
      break;
  }
}

}  // namespace

placement_result place_bar(const screen_layout *s, bar_placement *p) {
  *p = {};
  if (!screen_holds_bar(s->width, s->height)) {
    return placement_too_small;
  }
  // Everything in 64 bits: each factor is a 32-bit value.
  const uint64_t pixel = s->bytes_per_pixel;
  const uint64_t row = s->line_length;
  // Keeping the visible screen inside the virtual one also holds its row numbers to 32 bits, so
  // the products below cannot wrap in 64.
  if (uint64_t{s->x_offset} + s->width > s->virtual_width ||
      uint64_t{s->y_offset} + s->height > s->virtual_height || s->virtual_width * pixel > row) {
    return placement_inconsistent;
  }
  const bar_extent bar = bar_extent_on(s->width, s->height);
  p->top = bar.top;
  // With 800x600 visible, 4 bytes a pixel, 3200 bytes a row and y_offset 600, the origin is 600 *
  // 3200 = 1920000 and screen_end below is 1200 * 3200 = 3840000; a device with 3500000 bytes has
  // the length cut to 3500000.
  const uint64_t origin = s->y_offset * row + s->x_offset * pixel;
  // The last pixel drawn is the bar's bottom right one.
  p->bytes_drawn = origin + uint64_t(bar.last_row) * row + (uint64_t(bar.last_column) + 1) * pixel;
  if (p->bytes_drawn > s->memory) {
    return placement_memory_short;
  }
  const uint64_t screen_end = (uint64_t{s->y_offset} + s->height) * row;
  // The memory check has passed, so neither value exceeds the 32-bit memory size and the casts
  // lose nothing even where size_t has 32 bits.
  p->origin = static_cast<size_t>(origin);
  p->length = static_cast<size_t>(screen_end < s->memory ? screen_end : s->memory);
  return placement_ok;
}

int map_framebuffer(const char *path, framebuffer_mapping *fb) {
  fb->fd = -1;
  fb->memory = nullptr;
  fb->length = 0;

  // Any descriptor, 0 included, is an open device.
  const int fd = open64(path, O_RDWR);
  if (fd < 0) {
    perror("Cannot open framebuffer");
    return -1;
  }

  fb_var_screeninfo var = {};
  if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
    perror("ioctl FBIOGET_VSCREENINFO");
    close(fd);
    return -1;
  }
  fb_fix_screeninfo fix = {};
  if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
    perror("ioctl FBIOGET_FSCREENINFO");
    close(fd);
    return -1;
  }

  char reason[256];
  if (!pixel_layout_for(&var, &fix, &fb->layout, reason, sizeof reason)) {
    fprintf(stderr, "%s\n", reason);
    close(fd);
    return -1;
  }
  const screen_layout screen = layout_of(var, fix, fb->layout.bytes_per_pixel);
  bar_placement placement;
  const placement_result placed = place_bar(&screen, &placement);
  if (placed != placement_ok) {
    report_placement(placed, screen, placement);
    close(fd);
    return -1;
  }

  // Mapped from offset 0 and not from the origin, because mmap needs a page-aligned offset and a
  // panned screen may start anywhere; the origin is added to the pointer below.
  void *memory = mmap64(nullptr, placement.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    perror("mmap of fb failed");
    close(fd);
    return -1;
  }

  fb->fd = fd;
  fb->memory = memory;
  fb->length = placement.length;
  fb->screen = {static_cast<unsigned char *>(memory) + placement.origin, screen.line_length,
                screen.bytes_per_pixel};
  fb->width = screen.width;
  fb->top = placement.top;
  return 0;
}

// fb->screen points into this mapping, so drawing must be finished before the call.
void unmap_framebuffer(framebuffer_mapping *fb) {
  munmap(fb->memory, fb->length);
  close(fb->fd);
  fb->memory = nullptr;
  fb->fd = -1;
}
