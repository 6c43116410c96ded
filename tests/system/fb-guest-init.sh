#!/bin/busybox sh
# /init of a framebuffer boot of the system test (see fb-devices.txt): loads
# the DRM drivers of the display adapters, reports what each framebuffer says
# of itself, fills it with the test pattern, and runs fbprogress on it, asking
# the host for a screendump after each step. Lines for the host, as in
# guest-init.sh:
#   @@VAL KEY VALUE, @@BEGIN/@@OUT/@@ERR/@@BYTES/@@RC NAME ...,
#   @@SHOT KEY-NAME (a screendump of the adapter KEY), @@DONE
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
COLOUR='#ff8000'

val() { echo "@@VAL $*"; }

run() {  # run NAME COMMAND...: bounded, with output, messages and status reported
    name=$1; shift
    echo "@@BEGIN $name $*"
    timeout 30 "$@" >/run/out 2>/run/err
    rc=$?
    sed "s/^/@@OUT $name /" /run/out
    sed "s/^/@@ERR $name /" /run/err
    echo "@@BYTES $name $(wc -c </run/out) $(wc -c </run/err)"
    echo "@@RC $name $rc"
}

shot() {  # shot KEY-NAME: lets the deferred update reach the display, then waits for the host
    sleep 1
    echo "@@SHOT $1"
    read -r reply </dev/console
}

# Without a VGA BIOS nothing puts the Cirrus chip's VGA core into colour mode,
# where the kernel's driver expects its CRTC registers (port 0x3d4): set bit 0
# of the miscellaneous output register (port 0x3c2, offset 2 of the chip's
# MMIO bar) before the driver's first mode set.
for d in /sys/bus/pci/devices/*; do
    [ "$(cat "$d/vendor")" = 0x1013 ] || continue
    echo 1 > "$d/enable"
    mmio=$(sed -n 2p "$d/resource" | cut -d' ' -f1)
    devmem $((mmio + 2)) 8 0x67 || echo "@@SETUP-FAILED VGA colour mode for $d"
done

for m in $(cat /modules/order); do
    case $m in
    drm_kms_helper.ko) insmod "/modules/$m" drm_fbdev_overalloc=200 ;;
    *) insmod "/modules/$m" ;;
    esac || echo "@@SETUP-FAILED insmod $m"
done
# The framebuffer console would draw on the screens under test.
for b in /sys/class/vtconsole/vtcon*/bind; do echo 0 > "$b" 2>/dev/null; done
echo 1 > /proc/sys/kernel/printk

# fb_node FBNAME: the /dev node of the framebuffer the kernel calls FBNAME.
fb_node() {
    n=0
    while [ $n -lt 100 ]; do
        for f in /sys/class/graphics/fb[0-9]*; do
            [ "$(cat "$f/name" 2>/dev/null)" = "$1" ] && { echo "/dev/${f##*/}"; return 0; }
        done
        sleep 0.1; n=$((n + 1))
    done
    return 1
}

while read -r key fbname device visible virtual offset rest; do
    node=$(fb_node "$fbname") || { echo "@@SETUP-FAILED no framebuffer $fbname"; continue; }
    val "${key}_node" "$node"
    # Also the first mode set where the framebuffer console has made none.
    run "${key}_pan" "$TOOLS/fbprobe" pan "$node" "${offset%,*}" "${offset#*,}"
    "$TOOLS/fbprobe" info "$node" | while read -r field value; do val "${key}_$field" "$value"; done
    run "${key}_fill" "$TOOLS/fbprobe" fill "$node" "/patterns/$key.raw"
    shot "$key-pattern"
    run "${key}_37" "$TOOLS/fbprogress" -fb "$node" -col "$COLOUR" 37 100
    shot "$key-bar-37"
    run "${key}_100" "$TOOLS/fbprogress" -fb "$node" -col "$COLOUR" 100 100
    shot "$key-bar-100"
done < /patterns/devices

echo "@@DONE"
sync
reboot -f
