#!/bin/sh
# The files of package $1 for architecture $2: both tools, the lifecycle with
# its configuration, units, init script and crontab line, the man pages and
# the package's documents under the usual paths and nothing else, the
# binaries built for $2.
set -eu
deb=$1 arch=$2
fail() { echo "$deb: $*"; exit 1; }
[ -f "$deb" ] || fail "no such package"
dpkg-deb --contents "$deb"
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected="./etc/default/clockdrift-keeper ./etc/init.d/clockdrift-keeper ./usr/bin/fbprogress \
./usr/lib/systemd/system-generators/clockdrift-keeper-generator \
./usr/lib/systemd/system/clockdrift-keeper-periodic.service \
./usr/lib/systemd/system/clockdrift-keeper-periodic.timer \
./usr/lib/systemd/system/clockdrift-keeper.service ./usr/lib/udev/rules.d/60-clockdrift-keeper.rules \
./usr/sbin/clockdrift ./usr/sbin/clockdrift-keeper \
./usr/share/doc/rtctools/changelog.gz ./usr/share/doc/rtctools/copyright ./usr/share/lintian/overrides/rtctools \
./usr/share/man/man1/fbprogress.1.gz ./usr/share/man/man8/clockdrift-keeper.8.gz \
./usr/share/man/man8/clockdrift.8.gz ./usr/share/rtctools/clockdrift-keeper-rtc.rules \
./usr/share/rtctools/cron.d/clockdrift-keeper ./usr/share/rtctools/crontab "
[ "$files" = "$expected" ] || fail "files are: $files"
for tool in usr/sbin/clockdrift usr/bin/fbprogress usr/sbin/clockdrift-keeper etc/init.d/clockdrift-keeper \
            usr/lib/systemd/system-generators/clockdrift-keeper-generator; do
  dpkg-deb --contents "$deb" | grep -Eq "^-rwxr-xr-x root/root .* \./$tool\$" || fail "$tool is not an executable owned by root"
done
case $arch in
  armhf) machine='ARM' class=ELF32 ;;
  amd64) machine='Advanced Micro Devices X86-64' class=ELF64 ;;
  *) fail "unknown architecture $arch" ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
for tool in usr/sbin/clockdrift usr/bin/fbprogress usr/sbin/clockdrift-keeper; do
  header=$(readelf -h "$tmp/$tool")
  echo "$header" | grep -q "Class: *$class" || fail "$tool is not $class"
  echo "$header" | grep -q "Machine: *$machine" || fail "$tool is not built for $machine"
  if [ "$arch" = armhf ]; then
    # ARMv7 with the hard-float calling convention, as the armhf port requires.
    attributes=$(readelf -A "$tmp/$tool")
    echo "$attributes" | grep -q "Tag_CPU_arch: v7" || fail "$tool is not built for ARMv7"
    echo "$attributes" | grep -q "Tag_ABI_VFP_args: VFP registers" || fail "$tool does not pass floats in VFP registers"
  fi
  readelf -S "$tmp/$tool" | grep -q '\.debug_info' && fail "$tool is not stripped"
done
# The configuration and the init script are conffiles: dpkg keeps the
# administrator's changes to them.
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null | sort | tr '\n' ' ')
[ "$conffiles" = "/etc/default/clockdrift-keeper /etc/init.d/clockdrift-keeper " ] ||
  fail "conffiles are: '$conffiles'"
for page in usr/share/man/man1/fbprogress.1.gz usr/share/man/man8/clockdrift.8.gz \
            usr/share/man/man8/clockdrift-keeper.8.gz usr/share/doc/rtctools/changelog.gz; do
  gzip -t "$tmp/$page" || fail "$page is no gzip file"
done
# The maintainer scripts, each a shell script: systemd's and the init
# script's enablement follow the package through remove and purge.
for script in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - "./$script" | grep '^-rwxr-xr-x' >/dev/null ||
    fail "no executable $script"
done
# cron on sysvinit: the line for /etc/cron.d has the user field.
grep -Eqx '17 \* \* \* \* root \[ -x /usr/sbin/clockdrift-keeper \] && /usr/sbin/clockdrift-keeper periodic' \
  "$tmp/usr/share/rtctools/cron.d/clockdrift-keeper" ||
  fail "cron.d line: $(cat "$tmp/usr/share/rtctools/cron.d/clockdrift-keeper")"
echo "contents of $deb are right"
