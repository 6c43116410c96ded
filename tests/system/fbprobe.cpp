// Guest-side helper of the system test for framebuffers, cross-built for
// ARMv7 like the tools. The guest has no fbset; this prints what fbset -i
// shows, in lines the host checks parse, and pans the screen:
//
//   fbprobe info DEVICE      prints "KEY VALUE" lines: id, visible, virtual,
//                            offset, bpp, rgba (fbset's length/offset form),
//                            line_length, smem_len, type, visual, grayscale, nonstd
//   fbprobe pan DEVICE X Y   FBIOPAN_DISPLAY to offset (X, Y)
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int info(const char* path)
{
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
           var.green.offset, var.blue.length, var.blue.offset, var.transp.length,
           var.transp.offset);
    printf("line_length %u\n", fix.line_length);
    printf("smem_len %u\n", fix.smem_len);
    printf("type %u\n", fix.type);
    printf("visual %u\n", fix.visual);
    printf("grayscale %u\n", var.grayscale);
    printf("nonstd %u\n", var.nonstd);
    return 0;
}

int pan(const char* path, unsigned x, unsigned y)
{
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
    if (result != 0)
        perror("FBIOPAN_DISPLAY");
    close(fd);
    return result == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "info") == 0)
        return info(argv[2]);
    if (argc == 5 && strcmp(argv[1], "pan") == 0)
        return pan(argv[2], static_cast<unsigned>(strtoul(argv[3], nullptr, 10)),
                   static_cast<unsigned>(strtoul(argv[4], nullptr, 10)));
    fprintf(stderr, "usage: fbprobe info DEVICE | pan DEVICE X Y\n");
    return 2;
}
