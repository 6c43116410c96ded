#!/bin/sh
# The lifecycle of package $1, unpacked into a scratch root WORKDIR beside
# this machine's own systemd units (the targets the keeper's units are
# ordered against): its units pass systemd-analyze verify in that root (their
# programs and, through MANPATH, their man pages are the package's) and keep
# their hardening, and the init script answers as an init script does.
# Nothing is installed: systemd-analyze only reads the root.
#   check_units.sh DEB WORKDIR
set -eu
deb=$1 root=$2
rm -rf "$root" && mkdir -p "$root/usr/lib/systemd"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
# Only the package may bring the keeper's units.
rm -f "$root"/usr/lib/systemd/system/clockdrift-keeper*
dpkg-deb -x "$deb" "$root"
units="clockdrift-keeper.service clockdrift-keeper-periodic.service clockdrift-keeper-periodic.timer"
out=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" $units 2>&1) || { echo "$out"; exit 1; }
# verify also reports problems it does not fail on.
if echo "$out" | grep -q 'clockdrift-keeper'; then echo "$out"; exit 1; fi
echo "systemd-analyze verify: no complaint about $(echo $units | wc -w) units"
# The services keep their hardening: systemd's exposure rating at most 2.0
# (1.6 and 1.5 as shipped; 9.5 and 9.6 without it). The system test's
# systemd guest shows that the job still works within it.
for unit in clockdrift-keeper.service clockdrift-keeper-periodic.service; do
  rating=$(systemd-analyze security --offline=yes --root="$root" --threshold=20 "$unit" 2>&1) ||
    { echo "$rating"; echo "$unit: exposure above 2.0"; exit 1; }
  echo "$rating" | grep 'Overall exposure level'
done
status=0
"$root/etc/init.d/clockdrift-keeper" bogus >/dev/null 2>&1 || status=$?
[ "$status" = 3 ] || { echo "init script: an unknown action gave status $status, expected 3"; exit 1; }
[ -x "$root/usr/sbin/clockdrift-keeper" ] || { echo "no /usr/sbin/clockdrift-keeper"; exit 1; }
grep -qx '17 \* \* \* \* /usr/sbin/clockdrift-keeper periodic' "$root/usr/share/rtctools/crontab" ||
  { echo "crontab line: $(cat "$root/usr/share/rtctools/crontab")"; exit 1; }
echo "init script and crontab line in place"
