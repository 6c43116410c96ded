// Framebuffer module of the device simulator.
//
// A configured path behaves as a framebuffer node: FBIOGET_VSCREENINFO and
// FBIOGET_FSCREENINFO describe a 32-bit XRGB screen of the chosen virtual size,
// and the device memory is a plain file (the pixel file) that mmap maps shared,
// so that a test reads the pixels after the run. Like a driver, the device
// refuses a mapping that reaches past its memory (rounded up to whole pages).
//
// Configuration, one line a device (see devsim.h for the file):
//   fb PATH WIDTHxHEIGHT PIXELFILE [memory=BYTES] [visible=WxH]
//      [fail=query,query-positive,mmap]
//
//   memory=BYTES    device memory (default WIDTH * HEIGHT * 4)
//   visible=WxH     visible resolution (default the virtual one)
//   fail=query      FBIOGET_VSCREENINFO fails with EINVAL
//   fail=query-positive
//                   FBIOGET_VSCREENINFO fills the record but returns 1, an
//                   answer that is neither 0 nor an error a caller can test
//                   with "< 0"
//   fail=mmap       every mapping fails with ENODEV
//
// Every call on a simulated node is logged to "<config>.log", one line each,
// failures with " = ERRNO":
//   fb-open PATH O_RDWR fd=N
//   fb-ioctl PATH FBIOGET_VSCREENINFO
//   fb-mmap PATH length=N offset=0 prot=read,write flags=shared addr=none
//   fb-munmap PATH length=N
//   fb-close PATH
//
// The pixel file is created when missing and extended with zeros (black) to
// the memory size when shorter; what it holds is kept, so a test can fill it
// first and see which pixels a run touched.
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devsim.h"

namespace {

constexpr int max_devices = 8;
constexpr int max_open = 32;
constexpr int max_mappings = 32;
constexpr size_t path_size = 1024;

struct fb_device {
  char path[path_size];
  char pixel_file[path_size];
  uint32_t width, height;  // virtual resolution
  uint32_t visible_width, visible_height;
  uint64_t memory;  // bytes of device memory
  bool query_fails;
  bool query_positive;
  bool mmap_fails;
};

struct open_node {
  int fd;  // -1: free slot
  int device;
};

struct mapping {
  void *addr;  // nullptr: free slot
  int device;
};

fb_device devices[max_devices];
int device_count = 0;
open_node open_nodes[max_open];
mapping mappings[max_mappings];
bool tables_ready = false;

void prepare_tables() {
  if (tables_ready) {
    return;
  }
  for (auto &n : open_nodes) {
    n.fd = -1;
  }
  for (auto &m : mappings) {
    m.addr = nullptr;
  }
  tables_ready = true;
}

const char *error_name(int error) {
  switch (error) {
    case EINVAL:
      return "EINVAL";
    case ENODEV:
      return "ENODEV";
    case EACCES:
      return "EACCES";
    case ENOTTY:
      return "ENOTTY";
    case ENOMEM:
      return "ENOMEM";
    case ENOENT:
      return "ENOENT";
    default:
      return "error";
  }
}

bool parse_size_pair(const char *text, uint32_t *w, uint32_t *h) {
  char tail = 0;
  return sscanf(text, "%ux%u%c", w, h, &tail) == 2;
}

bool copy_word(const char *word, char *out) {
  const size_t n = strlen(word);
  if (n == 0 || n >= path_size) {
    return false;
  }
  memcpy(out, word, n + 1);
  return true;
}

int device_for_fd(int fd) {
  // Before the first configuration line the table is all zeros, not free slots.
  for (int i = 0; tables_ready && fd >= 0 && i < max_open; ++i) {
    if (open_nodes[i].fd == fd) {
      return open_nodes[i].device;
    }
  }
  return -1;
}

// Mappings are recognised again by their address when they are released.
void remember_mapping(void *addr, int device) {
  for (int i = 0; i < max_mappings; ++i) {
    if (mappings[i].addr == nullptr) {
      mappings[i] = {addr, device};
      return;
    }
  }
}

// The pixel file exists and holds at least the device memory.
bool prepare_pixel_file(const fb_device &dev) {
  const devsim_real *real = devsim_resolve_real();
  const int fd = real->open(dev.pixel_file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && static_cast<uint64_t>(st.st_size) < dev.memory) {
    ok = ftruncate(fd, static_cast<off_t>(dev.memory)) == 0;
  }
  real->close(fd);
  return ok;
}

void fill_var_screeninfo(const fb_device &dev, fb_var_screeninfo *var) {
  memset(var, 0, sizeof *var);
  var->xres = dev.visible_width;
  var->yres = dev.visible_height;
  var->xres_virtual = dev.width;
  var->yres_virtual = dev.height;
  var->bits_per_pixel = 32;
  var->red = {16, 8, 0};
  var->green = {8, 8, 0};
  var->blue = {0, 8, 0};
  var->transp = {24, 0, 0};
  var->activate = FB_ACTIVATE_NOW;
  var->height = 0xffffffffu;  // size in millimetres unknown, as drivers say it
  var->width = 0xffffffffu;
  // A plausible panel timing (about 60 Hz at 800 x 480), so that clients that
  // derive frequencies have something to divide by.
  var->pixclock = 34000;
  var->left_margin = 40;
  var->right_margin = 40;
  var->upper_margin = 29;
  var->lower_margin = 13;
  var->hsync_len = 48;
  var->vsync_len = 3;
  var->vmode = FB_VMODE_NONINTERLACED;
}

void fill_fix_screeninfo(const fb_device &dev, fb_fix_screeninfo *fix) {
  memset(fix, 0, sizeof *fix);
  strncpy(fix->id, "devsim-fb", sizeof fix->id - 1);
  fix->smem_start = 0;
  fix->smem_len = dev.memory > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(dev.memory);
  fix->type = FB_TYPE_PACKED_PIXELS;
  fix->visual = FB_VISUAL_TRUECOLOR;
  fix->line_length = dev.width * 4u;
  fix->accel = FB_ACCEL_NONE;
}

const char *access_mode_name(int flags) {
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return "O_RDONLY";
    case O_WRONLY:
      return "O_WRONLY";
    default:
      return "O_RDWR";
  }
}

uint64_t page_rounded(uint64_t bytes) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void parse_faults(const char *list, fb_device *dev) {
  char copy[64];
  if (strlen(list) >= sizeof copy) {
    return;
  }
  strcpy(copy, list);
  char *save = nullptr;
  for (const char *f = strtok_r(copy, ",", &save); f; f = strtok_r(nullptr, ",", &save)) {
    if (strcmp(f, "query") == 0) {
      dev->query_fails = true;
    } else if (strcmp(f, "query-positive") == 0) {
      dev->query_positive = true;
    } else if (strcmp(f, "mmap") == 0) {
      dev->mmap_fails = true;
    } else {
      fprintf(stderr, "devsim: unknown framebuffer fault: %s\n", f);
    }
  }
}

}  // namespace

bool fb_sim_configure(const char *line) {
  prepare_tables();
  char copy[4 * path_size];
  if (strlen(line) >= sizeof copy) {
    return strncmp(line, "fb", 2) == 0 && (line[2] == ' ' || line[2] == '\t');
  }
  strcpy(copy, line);
  char *save = nullptr;
  const char *keyword = strtok_r(copy, " \t\r\n", &save);
  if (!keyword || strcmp(keyword, "fb") != 0) {
    return false;
  }
  if (device_count == max_devices) {
    return true;
  }

  fb_device dev = {};
  const char *path = strtok_r(nullptr, " \t\r\n", &save);
  const char *size = strtok_r(nullptr, " \t\r\n", &save);
  const char *file = strtok_r(nullptr, " \t\r\n", &save);
  if (!path || !size || !file || !copy_word(path, dev.path) || !copy_word(file, dev.pixel_file) ||
      !parse_size_pair(size, &dev.width, &dev.height)) {
    fprintf(stderr, "devsim: bad framebuffer line: %s\n", line);
    return true;
  }
  dev.visible_width = dev.width;
  dev.visible_height = dev.height;
  dev.memory = uint64_t{dev.width} * dev.height * 4u;
  for (const char *opt; (opt = strtok_r(nullptr, " \t\r\n", &save));) {
    unsigned long long bytes = 0;
    if (sscanf(opt, "memory=%llu", &bytes) == 1) {
      dev.memory = bytes;
    } else if (strncmp(opt, "visible=", 8) == 0 &&
               parse_size_pair(opt + 8, &dev.visible_width, &dev.visible_height)) {
    } else if (strncmp(opt, "fail=", 5) == 0) {
      parse_faults(opt + 5, &dev);
    } else {
      fprintf(stderr, "devsim: unknown framebuffer option: %s\n", opt);
    }
  }
  devices[device_count++] = dev;
  return true;
}

bool fb_sim_open(const char *path, int flags, int *fd) {
  prepare_tables();
  int index = -1;
  for (int i = 0; i < device_count && index < 0; ++i) {
    if (strcmp(devices[i].path, path) == 0) {
      index = i;
    }
  }
  if (index < 0) {
    return false;
  }
  const fb_device &dev = devices[index];

  char mode[48];
  const int other_flags = flags & ~O_ACCMODE;
  if (other_flags) {
    snprintf(mode, sizeof mode, "%s|0x%x", access_mode_name(flags), other_flags);
  } else {
    snprintf(mode, sizeof mode, "%s", access_mode_name(flags));
  }

  int slot = -1;
  for (int i = 0; i < max_open && slot < 0; ++i) {
    if (open_nodes[i].fd < 0) {
      slot = i;
    }
  }
  int real_fd = -1;
  if (slot < 0) {
    errno = ENFILE;
  } else if (!prepare_pixel_file(dev)) {
    errno = EIO;
  } else {
    // The node's descriptor is the pixel file's, opened with the caller's access
    // mode, so that close and mmap work on it as on the node itself.
    real_fd =
        devsim_resolve_real()->open(dev.pixel_file, flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK));
  }
  if (real_fd < 0) {
    const int error = errno;
    devsim_log("fb-open %s %s = %s", dev.path, mode, error_name(error));
    errno = error;
  } else {
    open_nodes[slot] = {real_fd, index};
    devsim_log("fb-open %s %s fd=%d", dev.path, mode, real_fd);
  }
  *fd = real_fd;
  return true;
}

bool fb_sim_ioctl(int fd, unsigned long request, void *arg, int *result) {
  const int index = device_for_fd(fd);
  if (index < 0) {
    return false;
  }
  const fb_device &dev = devices[index];
  *result = 0;
  switch (request) {
    case FBIOGET_VSCREENINFO:
      if (dev.query_fails) {
        devsim_log("fb-ioctl %s FBIOGET_VSCREENINFO = EINVAL", dev.path);
        errno = EINVAL;
        *result = -1;
        return true;
      }
      fill_var_screeninfo(dev, static_cast<fb_var_screeninfo *>(arg));
      if (dev.query_positive) {
        devsim_log("fb-ioctl %s FBIOGET_VSCREENINFO = 1", dev.path);
        *result = 1;
        return true;
      }
      devsim_log("fb-ioctl %s FBIOGET_VSCREENINFO", dev.path);
      return true;
    case FBIOGET_FSCREENINFO:
      fill_fix_screeninfo(dev, static_cast<fb_fix_screeninfo *>(arg));
      devsim_log("fb-ioctl %s FBIOGET_FSCREENINFO", dev.path);
      return true;
    default:
      // What the kernel answers for a driver without ioctls of its own.
      devsim_log("fb-ioctl %s 0x%lx = ENOTTY", dev.path, request);
      errno = ENOTTY;
      *result = -1;
      return true;
  }
}

bool fb_sim_mmap(void *addr, size_t length, int prot, int flags, int fd, long long offset,
                 void **result) {
  const int index = device_for_fd(fd);
  if (index < 0) {
    return false;
  }
  const fb_device &dev = devices[index];
  char prot_text[32];
  snprintf(prot_text, sizeof prot_text, "%s%s%s%s", prot == PROT_NONE ? "none" : "",
           (prot & PROT_READ) ? "read" : "", (prot & PROT_READ) && (prot & PROT_WRITE) ? "," : "",
           (prot & PROT_WRITE) ? "write" : "");
  const char *share = (flags & MAP_SHARED) ? "shared" : (flags & MAP_PRIVATE) ? "private" : "none";
  char call[sizeof dev.path + 192];
  snprintf(call, sizeof call, "fb-mmap %s length=%zu offset=%lld prot=%s flags=%s%s addr=%s",
           dev.path, length, offset, prot_text, share,
           (flags & ~(MAP_SHARED | MAP_PRIVATE)) ? "+other" : "", addr ? "hint" : "none");

  // The kernel's checks first (no empty mapping, an offset on a page), then the
  // driver's: nothing past its memory, counted in whole pages.
  const uint64_t page = page_rounded(1);
  const uint64_t mappable = page_rounded(dev.memory);
  const bool kernel_refuses =
      length == 0 || offset < 0 || static_cast<uint64_t>(offset) % page != 0;
  const bool past_memory = !kernel_refuses && (static_cast<uint64_t>(offset) > mappable ||
                                               length > mappable - static_cast<uint64_t>(offset));
  int error = 0;
  if (kernel_refuses || (!dev.mmap_fails && past_memory)) {
    error = EINVAL;
  } else if (dev.mmap_fails) {
    error = ENODEV;
  }
  if (error != 0) {
    devsim_log("%s = %s", call, error_name(error));
    errno = error;
    *result = MAP_FAILED;
    return true;
  }

  void *pixels =
      devsim_resolve_real()->mmap(addr, length, prot, flags, fd, static_cast<off_t>(offset));
  if (pixels == MAP_FAILED) {
    const int map_error = errno;
    devsim_log("%s = %s", call, error_name(map_error));
    errno = map_error;
  } else {
    devsim_log("%s", call);
    remember_mapping(pixels, index);
  }
  *result = pixels;
  return true;
}

bool fb_sim_munmap(void *addr, size_t length, int *result) {
  prepare_tables();
  for (auto &m : mappings) {
    if (!m.addr || m.addr != addr) {
      continue;
    }
    const fb_device &dev = devices[m.device];
    *result = devsim_resolve_real()->munmap(addr, length);
    if (*result == 0) {
      devsim_log("fb-munmap %s length=%zu", dev.path, length);
    } else {
      const int error = errno;
      devsim_log("fb-munmap %s length=%zu = %s", dev.path, length, error_name(error));
      errno = error;
    }
    if (*result == 0) {
      m.addr = nullptr;
    }
    return true;
  }
  return false;
}

void fb_sim_close(int fd) {
  if (!tables_ready || fd < 0) {
    return;
  }
  for (auto &n : open_nodes) {
    if (n.fd != fd) {
      continue;
    }
    devsim_log("fb-close %s", devices[n.device].path);
    n.fd = -1;
    return;
  }
}
