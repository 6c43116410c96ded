# Sourced by the system-test guests' /init (guest-init.sh, fb-guest-init.sh):
# sets up busybox, the kernel's file systems and the console, and gives the
# helpers that report to the host (guest-report.sh) in the lines it parses:
#   @@VAL KEY VALUE          a fact the host checks rely on
#   @@BEGIN NAME ARGS...     a command starts
#   @@OUT NAME LINE          a line of its standard output
#   @@ERR NAME LINE          a line of its standard error
#   @@BYTES NAME OUT ERR     byte counts of both (so that missing newlines show)
#   @@RC NAME STATUS         its exit status
#   @@SHOT NAME              asks the host for a screendump; the host answers
#                            with a line on the console once the PNG is written
#   @@DONE                   the run is over; the guest powers off
/bin/busybox mkdir -p /usr/bin /sbin /usr/sbin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
exec </dev/console >/dev/console 2>&1
stty -echo 2>/dev/null

TOOLS=/tools
. /guest-report.sh

# shot NAME: lets the framebuffer's deferred update reach the display, then
# waits until the host has taken the screendump.
shot() {
    sleep 1
    echo "@@SHOT $1"
    read -r reply </dev/console
}
