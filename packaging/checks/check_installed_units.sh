#!/bin/sh
# The installed lifecycle's systemd units pass systemd-analyze verify (their
# programs and man pages are there) and keep their hardening, and the init
# script answers as an init script does.
set -eu
units="/usr/lib/systemd/system/clockdrift-keeper.service /usr/lib/systemd/system/clockdrift-keeper-periodic.service
/usr/lib/systemd/system/clockdrift-keeper-periodic.timer"
out=$(systemd-analyze verify $units 2>&1) || { echo "$out"; exit 1; }
# verify also reports problems it does not fail on.
if echo "$out" | grep -q 'clockdrift-keeper'; then echo "$out"; exit 1; fi
echo "systemd-analyze verify: no complaint about $(echo $units | wc -w) units"
# The services keep their hardening: systemd's exposure rating at most 2.0
# (1.6 and 1.5 as shipped; 9.5 and 9.6 without it). The system test's
# systemd guest shows that the job still works within it.
for unit in /usr/lib/systemd/system/clockdrift-keeper.service /usr/lib/systemd/system/clockdrift-keeper-periodic.service; do
  rating=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1) ||
    { echo "$rating"; echo "$unit: exposure above 2.0"; exit 1; }
  echo "$rating" | grep 'Overall exposure level'
done
status=0
/etc/init.d/clockdrift-keeper bogus >/dev/null 2>&1 || status=$?
[ "$status" = 3 ] || { echo "init script: an unknown action gave status $status, expected 3"; exit 1; }
[ -x /usr/sbin/clockdrift-keeper ] || { echo "no /usr/sbin/clockdrift-keeper"; exit 1; }
grep -qx '17 \* \* \* \* /usr/sbin/clockdrift-keeper periodic' /usr/share/rtctools/crontab ||
  { echo "crontab line: $(cat /usr/share/rtctools/crontab)"; exit 1; }
echo "init script and crontab line in place"
