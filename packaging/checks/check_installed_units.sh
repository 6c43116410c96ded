#!/bin/sh
# The installed lifecycle's systemd units pass systemd-analyze verify (their
# programs and man pages are there), and the init script answers as an init
# script does.
set -eu
units="/usr/lib/systemd/system/clockdrift-keeper.service /usr/lib/systemd/system/clockdrift-keeper-periodic.service
/usr/lib/systemd/system/clockdrift-keeper-periodic.timer"
out=$(systemd-analyze verify $units 2>&1) || { echo "$out"; exit 1; }
# verify also reports problems it does not fail on.
if echo "$out" | grep -q 'clockdrift-keeper'; then echo "$out"; exit 1; fi
echo "systemd-analyze verify: no complaint about $(echo $units | wc -w) units"
status=0
/etc/init.d/clockdrift-keeper bogus >/dev/null 2>&1 || status=$?
[ "$status" = 3 ] || { echo "init script: an unknown action gave status $status, expected 3"; exit 1; }
[ -x /usr/sbin/clockdrift-keeper ] || { echo "no /usr/sbin/clockdrift-keeper"; exit 1; }
grep -qx '17 \* \* \* \* /usr/sbin/clockdrift-keeper periodic' /usr/share/rtctools/crontab ||
  { echo "crontab line: $(cat /usr/share/rtctools/crontab)"; exit 1; }
echo "init script and crontab line in place"
