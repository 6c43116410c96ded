# Sourced by the system-test guests' /init (guest-init.sh, fb-guest-init.sh):
# sets up busybox, the kernel's file systems and the console, and gives the
# helpers that report to the host in the lines it parses:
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

val() { echo "@@VAL $*"; }

# run NAME COMMAND...: runs the command (bounded, so that a hang cannot stall
# the boot) and reports its output, messages and status.
run() {
    name=$1; shift
    echo "@@BEGIN $name $*"
    timeout 30 "$@" >/run/out 2>/run/err
    rc=$?
    sed "s/^/@@OUT $name /" /run/out
    sed "s/^/@@ERR $name /" /run/err
    echo "@@BYTES $name $(wc -c </run/out) $(wc -c </run/err)"
    echo "@@RC $name $rc"
}

# shot NAME: lets the framebuffer's deferred update reach the display, then
# waits until the host has taken the screendump.
shot() {
    sleep 1
    echo "@@SHOT $1"
    read -r reply </dev/console
}
