# Sourced by report.sh once the boot is reported: the armhf package through
# dpkg as a device maker takes it, its maintainer scripts running under the
# guest's systemd. The root was only unpacked, so dpkg knows none of the
# packages the package depends on (--force-depends); the boot's files,
# configuration included, were the package's own (--force-confold keeps the
# test's configuration). Each stage reports what systemd and the file system
# hold of the keeper:
#   pkg_STAGE_units   the keeper's units as systemd lists them (not-found once gone)
#   pkg_STAGE_links   every link to a keeper's unit under /etc (enablement, masks)
#   pkg_STAGE_rc      the init script's rc links
#   pkg_STAGE_state   the state folder, or "none"
#   pkg_STAGE_timers  the keeper's timers systemd still has running
# dpkg runs perl's helpers on one emulated CPU: seconds each.
RUN_TIMEOUT=150
keeper_units="clockdrift-keeper.service clockdrift-keeper-periodic.service clockdrift-keeper-periodic.timer"
# package_stage STAGE: the lines above for STAGE.
package_stage() {
    for u in $keeper_units; do
        printf '%s=%s/%s/%s ' "$u" "$(prop "$u" LoadState)" "$(prop "$u" ActiveState)" "$(prop "$u" UnitFileState)"
    done > /run/pkg-units
    val "pkg_$1_units" "$(cat /run/pkg-units)"
    val "pkg_$1_links" "$(find /etc/systemd/system -name 'clockdrift-keeper*' \( -type l -o -type f \) \
        -printf '%P>%l ' | sort)"
    val "pkg_$1_rc" "$(find /etc -path '/etc/rc?.d/*clockdrift-keeper' -printf '%P ')"
    val "pkg_$1_state" "$(if [ -e /var/lib/clockdrift ]; then ls -A /var/lib/clockdrift | tr '\n' ' '; else echo none; fi)"
    val "pkg_$1_timers" "$(systemctl list-timers --no-legend | grep -c clockdrift-keeper)"
    val "pkg_$1_reload" "$(prop clockdrift-keeper.service NeedDaemonReload)"
}
run pkg_install dpkg -i --force-depends --force-confold /systest/rtctools.deb
run pkg_status dpkg-query -W -f '${Status} ${Version}\n' rtctools
package_stage installed
# The hourly step on sysvinit, as the man page enables it.
ln -s /usr/share/rtctools/cron.d/clockdrift-keeper /etc/cron.d/clockdrift-keeper 2>/dev/null ||
    { mkdir -p /etc/cron.d && ln -s /usr/share/rtctools/cron.d/clockdrift-keeper /etc/cron.d/clockdrift-keeper; }
run pkg_remove dpkg -r --force-depends rtctools
package_stage removed
run pkg_purge dpkg -P --force-depends rtctools
package_stage purged
val pkg_purged_cron "$(ls -A /etc/cron.d | tr '\n' ' ')"
val pkg_purged_helper_state "$(find /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
    -name '*clockdrift*' 2>/dev/null | wc -l)"
val uptime_package_done "$(cut -d' ' -f1 /proc/uptime)"
