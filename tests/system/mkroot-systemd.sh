#!/usr/bin/env bash
# Builds the systemd guest's root as an initramfs (a gzip'd newc cpio that the
# kernel unpacks and runs systemd from): Debian 12 for armhf from Debian's
# archive (mmdebstrap; the packages are only unpacked, as this machine cannot
# run ARMv7 maintainer scripts, so the few things those scripts would do are
# done here), the kernel modules the guest needs, and the package's files as
# `cmake --install` of the armhf build puts them (the programs, the
# configuration, the units), the units enabled as systemctl enable does.
#
#   mkroot-systemd.sh CACHE_DIR ARMHF_BUILD_DIR RTCPROBE OUT.cpio.gz [KEEPER]
#
# The armhf package (ARMHF_BUILD_DIR/packages/rtctools_*_armhf.deb) goes in
# too, for the guest to install, remove and purge with dpkg after the boot.
#
# KEEPER, when given, is the keeper under test, put where the package puts
# its keeper (/usr/sbin/clockdrift-keeper): the compiled keeper of the armhf
# build, whatever program the package's install rules still name.
#
# SYSTEST_DROPIN names a drop-in file added to both keeper services (to see
# the check fail on a unit hardened too far; never part of the suite).
set -euo pipefail
usage="usage: mkroot-systemd.sh CACHE_DIR ARMHF_BUILD_DIR RTCPROBE OUT.cpio.gz [KEEPER]"
cache=${1:?$usage}; build=${2:?$usage}; rtcprobe=${3:?$usage}; out=${4:?$usage}; keeper=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
guest=$here/systemd-guest
release=$(cat "$cache/kernel-release")
moddir=$cache/kernel/lib/modules/$release
mirror=${SYSTEST_DEBIAN_MIRROR:-http://deb.debian.org/debian}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

# systemd and udev, a shell and coreutils for the keeper's shell glue and the
# test's scripts, sed for the reports, kmod for udev's module loading, dpkg
# with what it runs (diff, ldconfig) and init-system-helpers (perl) for the
# package's install and removal.
timeout 300 mmdebstrap --quiet --arch=armhf --variant=extract \
  --include=systemd,udev,base-files,base-passwd,dash,coreutils,sed,kmod,dpkg,diffutils,libc-bin,init-system-helpers,perl-base,findutils,grep \
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
  bookworm "$root" "$mirror"

# What base-passwd's and systemd's maintainer scripts would have done: the
# system's users and groups (systemd-sysusers adds its own at boot) and an
# empty machine id, which systemd fills at its first boot.
cp "$root/usr/share/base-passwd/passwd.master" "$root/etc/passwd"
cp "$root/usr/share/base-passwd/group.master" "$root/etc/group"
: > "$root/etc/machine-id"

# Documentation and translations only make the guest slower to unpack.
rm -rf "$root"/usr/share/{doc,man,info,locale,i18n}

# The I2C controller's module (udev loads it, by the alias its device tree
# node matches) and what it needs; depmod makes their index for modprobe.
# The ds1307 driver of the chips is built into Debian's armmp kernel.
add_module() {  # add_module NAME: the module and its dependencies
  local line rel dep
  line=$(grep -m1 -E "(^|/)$1\.ko(\.[a-z]+)?:" "$moddir/modules.dep") ||
    { echo "mkroot-systemd: module $1 not found" >&2; exit 1; }
  for rel in ${line%%:*} ${line#*:}; do
    mkdir -p "$root/lib/modules/$release/$(dirname "$rel")"
    cp "$moddir/$rel" "$root/lib/modules/$release/$rel"
  done
}
add_module i2c-versatile
cp "$moddir"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$release/" 2>/dev/null || true
depmod -b "$root" "$release"

# The package's files, as the package installs them.
DESTDIR=$root cmake --install "$build" --component tools --prefix /usr >/dev/null
for unit in clockdrift-keeper.service clockdrift-keeper-periodic.service clockdrift-keeper-periodic.timer; do
  [ -f "$root/usr/lib/systemd/system/$unit" ] || { echo "mkroot-systemd: the install gave no $unit" >&2; exit 1; }
done
[ -z "$keeper" ] || install -m 0755 "$keeper" "$root/usr/sbin/clockdrift-keeper"
printf '%s\n' DRIFTER=/dev/rtc-drifter MASTER=/dev/rtc-master > "$root/etc/default/clockdrift-keeper"
# The clocks named as the package's example rule names them, unchanged (the
# emulated board's chips sit where the example puts them).
mkdir -p "$root/etc/udev/rules.d"
cp "$root/usr/share/rtctools/clockdrift-keeper-rtc.rules" "$root/etc/udev/rules.d/70-clockdrift-keeper-rtc.rules"
# The package itself, and an empty dpkg database: the root is only unpacked.
deb=$(ls "$build"/packages/rtctools_*_armhf.deb)
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"

# The test's own parts: its units and scripts, and the timer's drop-in that
# makes the periodic step come 10 s after the timer starts.
mkdir -p "$root/systest" "$root/etc/systemd/system/clockdrift-keeper-periodic.timer.d"
install -m 0755 "$rtcprobe" "$guest/clocks.sh" "$guest/report.sh" "$guest/package-cycle.sh" "$root/systest/"
install -m 0644 "$deb" "$root/systest/rtctools.deb"
install -m 0644 "$here/guest-report.sh" "$root/systest/"
install -m 0644 "$guest/systest-clocks.service" "$guest/systest-report.service" "$root/etc/systemd/system/"
install -m 0644 "$guest/periodic-soon.conf" "$root/etc/systemd/system/clockdrift-keeper-periodic.timer.d/"
# The clocks' wait lengthened by a drop-in (the emulated board is slow), one
# that comes after the generator's (60- after 50-): the boot without the
# master blanks the master's (run-systemd.sh), so that the generator's 10 s
# hold there.
for device in 'dev-rtc\x2ddrifter.device' 'dev-rtc\x2dmaster.device'; do
  mkdir -p "$root/etc/systemd/system/$device.d"
  install -m 0644 "$guest/master-wait.conf" "$root/etc/systemd/system/$device.d/60-systest-wait.conf"
done
if [ -n "${SYSTEST_DROPIN:-}" ]; then
  for unit in clockdrift-keeper.service clockdrift-keeper-periodic.service; do
    mkdir -p "$root/etc/systemd/system/$unit.d"
    install -m 0644 "$SYSTEST_DROPIN" "$root/etc/systemd/system/$unit.d/"
  done
fi
# Enabled as a user enables them (systemctl works on the guest's root only;
# the init script of the same name stays as it is, as on a systemd device).
SYSTEMCTL_SKIP_SYSV=1 systemctl --root="$root" --quiet enable clockdrift-keeper.service clockdrift-keeper-periodic.timer \
  systest-clocks.service systest-report.service
# The console is the test's report channel: no login prompts (a getty's
# hang-up of the console would cut the report off, and without a getty
# program installed they would only restart over and over).
systemctl --root="$root" --quiet mask getty.target getty-static.service serial-getty@.service getty@.service

mkdir -p "$(dirname "$out")"
(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) | gzip -1 > "$out"
