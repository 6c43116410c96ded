SUMMARY = "RTC drift correction and a framebuffer progress bar for embedded devices"
DESCRIPTION = "clockdrift keeps a drifting real-time clock in step with a master RTC: \
it measures their offset to a fraction of a second, estimates the drifter's drift \
and corrects for it. clockdrift-keeper runs it at every boot and every hour. \
fbprogress draws a progress bar on a Linux framebuffer for boot scripts."
SECTION = "admin"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=682284cd6db38abe3bfb6659bd0ad72f"

# Built from the source tree the layer sits in (conf/layer.conf).
inherit externalsrc
EXTERNALSRC = "${RTCTOOLS_SRC_DIR}"
EXTERNALSRC_BUILD = "${WORKDIR}/build"

inherit cmake systemd update-rc.d

# Only the product: no tests, no device simulator, no benchmarks. The units
# go where this distribution's systemd looks for them; the systemd and
# update-rc.d classes drop the units or the init script when the
# distribution has no systemd or no sysvinit.
EXTRA_OECMAKE = " \
    -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=OFF \
    -DSYSTEMD_SYSTEM_UNIT_DIR=${systemd_system_unitdir} \
"

# rtctools: clockdrift and fbprogress, which need nothing but the C library.
# rtctools-keeper: clockdrift's job at every boot and every hour, with its
# configuration, init script, units and crontab line.
# rtctools-doc: the man pages, the changelog and the copyright.
PACKAGES =+ "${PN}-keeper"
FILES:${PN}-keeper = " \
    ${sbindir}/clockdrift-keeper \
    ${sysconfdir}/default/clockdrift-keeper \
    ${sysconfdir}/init.d/clockdrift-keeper \
    ${systemd_system_unitdir}/clockdrift-keeper.service \
    ${systemd_system_unitdir}/clockdrift-keeper-periodic.service \
    ${systemd_system_unitdir}/clockdrift-keeper-periodic.timer \
    ${datadir}/rtctools/crontab \
"
# clockdrift reads and writes the state the keeper keeps; the init script
# needs a shell.
RDEPENDS:${PN}-keeper = "${PN} ${VIRTUAL-RUNTIME_base-utils}"
CONFFILES:${PN}-keeper = "${sysconfdir}/default/clockdrift-keeper"

SYSTEMD_PACKAGES = "${PN}-keeper"
SYSTEMD_SERVICE:${PN}-keeper = "clockdrift-keeper.service clockdrift-keeper-periodic.timer"

INITSCRIPT_PACKAGES = "${PN}-keeper"
INITSCRIPT_NAME:${PN}-keeper = "clockdrift-keeper"
# Early in rcS, before the services that log or stamp times.
INITSCRIPT_PARAMS:${PN}-keeper = "start 05 S ."
