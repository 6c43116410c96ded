// Framebuffer module of the device simulator.
//
// A configured path behaves as a framebuffer node: FBIOGET_VSCREENINFO and
// FBIOGET_FSCREENINFO describe the configured screen (visible and virtual
// size, panning offsets, depth and colour layout, row length, device memory),
// and the device memory is a plain file (the pixel file) that mmap maps
// shared, so that a test reads the pixels after the run. Like a driver, the
// device refuses a mapping that reaches past its memory (rounded up to whole
// pages).
//
// Configuration, one line a device (see devsim.h for the file):
//   fb PATH WIDTHxHEIGHT PIXELFILE [OPTION]...
//
//   WIDTHxHEIGHT    virtual resolution (xres_virtual, yres_virtual)
//   visible=WxH     visible resolution (default the virtual one)
//   offset=X,Y      panning offset of the visible screen (default 0,0)
//   bpp=N           bits per pixel (default 32); the colour layout defaults to
//                   XRGB8888 at 32, RGB565 at 16, RGB888 at 24, and an indexed
//                   (pseudocolour) format of N bits at 8 or fewer
//   rgba=R/O,G/O,B/O,T/O
//                   colour layout as fbset writes it: length/offset of red,
//                   green, blue and transparency
//   line=BYTES      line_length, bytes from one row to the next (default the
//                   virtual width's pixels, rounded up to whole bytes)
//   memory=BYTES    smem_len, device memory (default line_length * height)
//   grayscale=N     the grayscale field (1: a grayscale mode)
//   nonstd=N        the nonstd field
//   fourcc=CODE     a FOURCC mode: type FB_TYPE_FOURCC, visual FB_VISUAL_FOURCC,
//                   the four characters of CODE in the grayscale field
//   visual=NAME     truecolor, directcolor, pseudocolor, mono01 or mono10
//   fail=query      FBIOGET_VSCREENINFO fails with EINVAL
//   fail=query-positive
//                   FBIOGET_VSCREENINFO fills the record but returns 1, an
//                   answer that is neither 0 nor an error a caller can test
//                   with "< 0"
//   fail=fixed-query
//                   FBIOGET_FSCREENINFO fails with EINVAL
//   fail=mmap       every mapping fails with ENODEV
// (fail= takes a comma-separated list.) A line this module cannot read (an
// unknown option, a malformed value, an unknown fault) ends the process
// through devsim_config_error().
//
// Every call on a simulated node is logged to "<config>.log", one line each,
// failures with " = ERRNO":
//   fb-open PATH O_RDWR fd=N
//   fb-ioctl PATH FBIOGET_VSCREENINFO
//   fb-ioctl PATH FBIOGET_FSCREENINFO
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
  uint32_t x_offset, y_offset;
  uint32_t bits_per_pixel;
  fb_bitfield red, green, blue, transp;
  uint32_t grayscale, nonstd;
  uint32_t type, visual;
  uint32_t line_length;
  uint64_t memory;  // bytes of device memory
  bool query_fails;
  bool query_positive;
  bool fixed_query_fails;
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

// Decimal digits only, up to the character `stop` (or the end), no wider than
// `limit`. Returns the text after the number, or nullptr when it is malformed.
const char *parse_number(const char *text, char stop, uint64_t limit, uint64_t *value) {
  uint64_t v = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > limit) {
      return nullptr;
    }
  }
  if (p == text || *p != stop) {
    return nullptr;
  }
  *value = v;
  return stop ? p + 1 : p;
}

bool parse_u32(const char *text, uint32_t *value) {
  uint64_t v = 0;
  if (!parse_number(text, '\0', 0xffffffffu, &v)) {
    return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// "AxB" or "A,B" (separator `between`), both 32-bit.
bool parse_pair(const char *text, char between, uint32_t *a, uint32_t *b) {
  uint64_t first = 0;
  const char *rest = parse_number(text, between, 0xffffffffu, &first);
  if (!rest || !parse_u32(rest, b)) {
    return false;
  }
  *a = static_cast<uint32_t>(first);
  return true;
}

// "R/O,G/O,B/O,T/O": length/offset of each component, as fbset prints them.
bool parse_rgba(const char *text, fb_device *dev) {
  fb_bitfield *fields[] = {&dev->red, &dev->green, &dev->blue, &dev->transp};
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    uint64_t length = 0, offset = 0;
    p = parse_number(p, '/', 32, &length);
    if (p) {
      p = parse_number(p, i < 3 ? ',' : '\0', 31, &offset);
    }
    if (!p) {
      return false;
    }
    *fields[i] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(length), 0};
  }
  return true;
}

bool parse_visual(const char *text, uint32_t *visual) {
  const struct {
    const char *name;
    uint32_t visual;
  } visuals[] = {{"truecolor", FB_VISUAL_TRUECOLOR},
                 {"directcolor", FB_VISUAL_DIRECTCOLOR},
                 {"pseudocolor", FB_VISUAL_PSEUDOCOLOR},
                 {"mono01", FB_VISUAL_MONO01},
                 {"mono10", FB_VISUAL_MONO10}};
  for (size_t i = 0; i < sizeof visuals / sizeof visuals[0]; ++i) {
    if (strcmp(text, visuals[i].name) == 0) {
      *visual = visuals[i].visual;
      return true;
    }
  }
  return false;
}

// The colour layout a driver reports by default for a depth.
void default_layout(uint32_t bits_per_pixel, fb_device *dev) {
  dev->type = FB_TYPE_PACKED_PIXELS;
  dev->visual = FB_VISUAL_TRUECOLOR;
  dev->transp = {0, 0, 0};
  switch (bits_per_pixel) {
    case 32:
      dev->red = {16, 8, 0};
      dev->green = {8, 8, 0};
      dev->blue = {0, 8, 0};
      dev->transp = {24, 0, 0};
      break;
    case 24:
      dev->red = {16, 8, 0};
      dev->green = {8, 8, 0};
      dev->blue = {0, 8, 0};
      break;
    case 16:
      dev->red = {11, 5, 0};
      dev->green = {5, 6, 0};
      dev->blue = {0, 5, 0};
      break;
    default:  // indexed colour: every component is the palette index
      dev->visual = bits_per_pixel == 1 ? FB_VISUAL_MONO10 : FB_VISUAL_PSEUDOCOLOR;
      dev->red = dev->green = dev->blue = {0, bits_per_pixel, 0};
      break;
  }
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
  var->xoffset = dev.x_offset;
  var->yoffset = dev.y_offset;
  var->bits_per_pixel = dev.bits_per_pixel;
  var->grayscale = dev.grayscale;
  var->red = dev.red;
  var->green = dev.green;
  var->blue = dev.blue;
  var->transp = dev.transp;
  var->nonstd = dev.nonstd;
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
  fix->type = dev.type;
  fix->visual = dev.visual;
  fix->line_length = dev.line_length;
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
  if (list[0] == '\0' || strlen(list) >= sizeof copy) {
    devsim_config_error("bad framebuffer fault list: %s", list);
  }
  strcpy(copy, list);
  char *save = nullptr;
  for (const char *f = strtok_r(copy, ",", &save); f; f = strtok_r(nullptr, ",", &save)) {
    if (strcmp(f, "query") == 0) {
      dev->query_fails = true;
    } else if (strcmp(f, "query-positive") == 0) {
      dev->query_positive = true;
    } else if (strcmp(f, "fixed-query") == 0) {
      dev->fixed_query_fails = true;
    } else if (strcmp(f, "mmap") == 0) {
      dev->mmap_fails = true;
    } else {
      devsim_config_error("unknown framebuffer fault: %s", f);
    }
  }
}

}  // namespace

// Which options a line gave, so that the depth's defaults fill in the rest.
struct option_flags {
  bool layout, visual, line, memory;
  uint32_t visual_value;
};

// One NAME=VALUE option of an fb line; anything else ends the process.
bool read_fourcc(const char *text, uint32_t *code) {
  if (strlen(text) != 4) {
    return false;
  }
  *code = 0;
  for (int i = 0; i < 4; ++i) {
    *code |= uint32_t{static_cast<uint8_t>(text[i])} << (8 * i);
  }
  return true;
}

// Reads VALUE of the option NAME; false when it is malformed.
bool read_value(const char *name, const char *value, fb_device *dev, option_flags *given) {
  if (strcmp(name, "memory") == 0) {
    given->memory = true;
    return parse_number(value, '\0', UINT64_MAX / 10, &dev->memory) != nullptr;
  }
  if (strcmp(name, "visible") == 0) {
    return parse_pair(value, 'x', &dev->visible_width, &dev->visible_height);
  }
  if (strcmp(name, "offset") == 0) {
    return parse_pair(value, ',', &dev->x_offset, &dev->y_offset);
  }
  if (strcmp(name, "bpp") == 0) {
    return parse_u32(value, &dev->bits_per_pixel) && dev->bits_per_pixel >= 1 &&
           dev->bits_per_pixel <= 32;
  }
  if (strcmp(name, "rgba") == 0) {
    given->layout = true;
    return parse_rgba(value, dev);
  }
  if (strcmp(name, "line") == 0) {
    given->line = true;
    return parse_u32(value, &dev->line_length);
  }
  if (strcmp(name, "grayscale") == 0) {
    return parse_u32(value, &dev->grayscale);
  }
  if (strcmp(name, "nonstd") == 0) {
    return parse_u32(value, &dev->nonstd);
  }
  if (strcmp(name, "fourcc") == 0) {
    return read_fourcc(value, &dev->grayscale);
  }
  if (strcmp(name, "visual") == 0) {
    given->visual = true;
    return parse_visual(value, &given->visual_value);
  }
  parse_faults(value, dev);  // "fail"
  return true;
}

// One NAME=VALUE option of an fb line; anything else ends the process.
void read_option(const char *opt, fb_device *dev, option_flags *given) {
  const char *const names[] = {"memory",    "visible", "offset", "bpp",    "rgba", "line",
                               "grayscale", "nonstd",  "fourcc", "visual", "fail"};
  const char *equals = strchr(opt, '=');
  const size_t name_length = equals ? static_cast<size_t>(equals - opt) : strlen(opt);
  const char *name = nullptr;
  for (const char *candidate : names) {
    if (strlen(candidate) == name_length && strncmp(opt, candidate, name_length) == 0) {
      name = candidate;
    }
  }
  if (!name) {
    devsim_config_error("unknown framebuffer option: %s", opt);
  }
  if (!equals || !read_value(name, equals + 1, dev, given)) {
    devsim_config_error("bad framebuffer option: %s", opt);
  }
}

bool fb_sim_configure(const char *line) {
  prepare_tables();
  char copy[4 * path_size];
  const char *spaces = " \t\r\n";
  const size_t keyword_length = strcspn(line, spaces);
  if (keyword_length != 2 || strncmp(line, "fb", 2) != 0) {
    return false;
  }
  if (strlen(line) >= sizeof copy) {
    devsim_config_error("framebuffer line too long");
  }
  if (device_count == max_devices) {
    devsim_config_error("more than %d framebuffers", max_devices);
  }
  strcpy(copy, line);
  char *save = nullptr;
  strtok_r(copy, spaces, &save);

  fb_device dev = {};
  const char *path = strtok_r(nullptr, spaces, &save);
  const char *size = strtok_r(nullptr, spaces, &save);
  const char *file = strtok_r(nullptr, spaces, &save);
  if (!path || !size || !file || !copy_word(path, dev.path) || !copy_word(file, dev.pixel_file) ||
      !parse_pair(size, 'x', &dev.width, &dev.height)) {
    devsim_config_error(
        "bad framebuffer line, expected: fb PATH WIDTHxHEIGHT PIXELFILE [OPTION]...");
  }
  dev.visible_width = dev.width;
  dev.visible_height = dev.height;
  dev.bits_per_pixel = 32;
  option_flags given = {};
  for (const char *opt; (opt = strtok_r(nullptr, spaces, &save));) {
    read_option(opt, &dev, &given);
  }
  // What the options left open follows the depth, as a driver's defaults do.
  const fb_device options = dev;
  default_layout(dev.bits_per_pixel, &dev);
  if (given.layout) {
    dev.red = options.red;
    dev.green = options.green;
    dev.blue = options.blue;
    dev.transp = options.transp;
  }
  if (given.visual) {
    dev.visual = given.visual_value;
  }
  if (dev.grayscale > 1) {  // a FOURCC code
    dev.type = FB_TYPE_FOURCC;
    dev.visual = FB_VISUAL_FOURCC;
  }
  if (!given.line) {
    dev.line_length = static_cast<uint32_t>((uint64_t{dev.width} * dev.bits_per_pixel + 7) / 8);
  }
  if (!given.memory) {
    dev.memory = uint64_t{dev.line_length} * dev.height;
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
      if (dev.fixed_query_fails) {
        devsim_log("fb-ioctl %s FBIOGET_FSCREENINFO = EINVAL", dev.path);
        errno = EINVAL;
        *result = -1;
        return true;
      }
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

// Framebuffer nodes are character devices of major 29, numbered in
// configuration order.
devsim_node_presence fb_sim_node(const char *path, int fd, devsim_node *out) {
  prepare_tables();
  int index = -1;
  if (path) {
    for (int i = 0; i < device_count && index < 0; ++i)
      if (strcmp(devices[i].path, path) == 0) index = i;
  } else {
    index = device_for_fd(fd);
  }
  if (index < 0) return devsim_node_presence::not_simulated;
  *out = {29, static_cast<unsigned>(index)};
  return devsim_node_presence::present;
}

DEVSIM_MODEL(fb_model) = {.name = "fb",
                          .prepare_rank = 1,
                          .configure = fb_sim_configure,
                          .prepare = nullptr,
                          .start = nullptr,
                          .open = fb_sim_open,
                          .ioctl = fb_sim_ioctl,
                          .mmap = fb_sim_mmap,
                          .munmap = fb_sim_munmap,
                          .close = fb_sim_close,
                          .node = fb_sim_node};
