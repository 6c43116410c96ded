#!/bin/sh
# cmake --install of build tree $1 into a staging folder through DESTDIR: the
# tools and their man pages land under the prefix in the GNU directories, and
# nothing is written outside the staging folder.
set -eu
build=$1 stage=$2
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /opt/rtctools --component tools >/dev/null
files=$(cd "$stage" && find . -type f | sort | tr '\n' ' ')
# The lifecycle's configuration, init script, units, generator and udev rule
# go to the device's own folders whatever the prefix; the rest under the prefix.
expected="./etc/default/clockdrift-keeper ./etc/init.d/clockdrift-keeper ./opt/rtctools/bin/fbprogress \
./opt/rtctools/sbin/clockdrift ./opt/rtctools/sbin/clockdrift-keeper \
./opt/rtctools/share/doc/rtctools/changelog.gz ./opt/rtctools/share/doc/rtctools/copyright \
./opt/rtctools/share/man/man1/fbprogress.1.gz ./opt/rtctools/share/man/man8/clockdrift-keeper.8.gz \
./opt/rtctools/share/man/man8/clockdrift.8.gz ./opt/rtctools/share/rtctools/clockdrift-keeper-rtc.rules \
./opt/rtctools/share/rtctools/cron.d/clockdrift-keeper ./opt/rtctools/share/rtctools/crontab \
./usr/lib/systemd/system-generators/clockdrift-keeper-generator \
./usr/lib/systemd/system/clockdrift-keeper-periodic.service \
./usr/lib/systemd/system/clockdrift-keeper-periodic.timer \
./usr/lib/systemd/system/clockdrift-keeper.service ./usr/lib/udev/rules.d/60-clockdrift-keeper.rules "
echo "installed: $files"
[ "$files" = "$expected" ] || { echo "expected: $expected"; exit 1; }
[ -x "$stage/opt/rtctools/sbin/clockdrift" ] && [ -x "$stage/opt/rtctools/bin/fbprogress" ] ||
  { echo "tools are not executable"; exit 1; }
[ ! -e /opt/rtctools ] || { echo "/opt/rtctools was written outside DESTDIR"; exit 1; }
[ ! -e /etc/default/clockdrift-keeper ] || { echo "/etc/default was written outside DESTDIR"; exit 1; }
gzip -dc "$stage/opt/rtctools/share/man/man8/clockdrift.8.gz" | cmp - "$(dirname "$0")/../../man/clockdrift.8"
