SUMMARY = "RTC drift correction and a framebuffer progress bar for embedded devices"
DESCRIPTION = "clockdrift keeps a drifting real-time clock in step with a master RTC: \
it measures their offset to a fraction of a second, estimates the drifter's drift \
and corrects for it. clockdrift-keeper runs it at every boot and every hour. \
fbprogress draws a progress bar on a Linux framebuffer for boot scripts."
HOMEPAGE = "${RTCTOOLS_HOMEPAGE}"
SECTION = "admin"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=682284cd6db38abe3bfb6659bd0ad72f"

# The release's tag (v1.0.0): conf/layer.conf says where it is fetched from
# and which commit the tag names.
# A local checkout instead: externalsrc from local.conf (README).
SRC_URI = "${RTCTOOLS_GIT_URL}"
SRCREV = "${RTCTOOLS_SRCREV}"
S = "${WORKDIR}/git"

inherit cmake systemd update-rc.d

# Only the product: no tests, no device simulator, no benchmarks. The units
# go where this distribution's systemd looks for them; the systemd and
# update-rc.d classes drop the units or the init script when the
# distribution has no systemd or no sysvinit.
EXTRA_OECMAKE = " \
    -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=OFF \
    -DSYSTEMD_SYSTEM_UNIT_DIR=${systemd_system_unitdir} \
    -DSYSTEMD_SYSTEM_GENERATOR_DIR=${systemd_unitdir}/system-generators \
    -DUDEV_RULES_DIR=${nonarch_base_libdir}/udev/rules.d \
"

# rtctools: clockdrift and fbprogress, which need nothing but the C library.
# rtctools-keeper: clockdrift's job at every boot and every hour, with its
# configuration, init script, units, udev rules and cron lines.
# rtctools-keeper-cron: the hourly step through cron's /etc/cron.d, for
# images without systemd (installing it is enabling it).
# rtctools-doc: the man pages, the changelog and the copyright.
PACKAGES =+ "${PN}-keeper ${PN}-keeper-cron"
FILES:${PN}-keeper = " \
    ${sbindir}/clockdrift-keeper \
    ${sysconfdir}/default/clockdrift-keeper \
    ${sysconfdir}/init.d/clockdrift-keeper \
    ${systemd_system_unitdir}/clockdrift-keeper.service \
    ${systemd_system_unitdir}/clockdrift-keeper-periodic.service \
    ${systemd_system_unitdir}/clockdrift-keeper-periodic.timer \
    ${systemd_unitdir}/system-generators/clockdrift-keeper-generator \
    ${nonarch_base_libdir}/udev/rules.d/60-clockdrift-keeper.rules \
    ${datadir}/rtctools \
"
FILES:${PN}-keeper-cron = "${sysconfdir}/cron.d/clockdrift-keeper"
# clockdrift reads and writes the state the keeper keeps; the init script
# needs a shell.
RDEPENDS:${PN}-keeper = "${PN} ${VIRTUAL-RUNTIME_base-utils}"
RDEPENDS:${PN}-keeper-cron = "${PN}-keeper cronie"
CONFFILES:${PN}-keeper = "${sysconfdir}/default/clockdrift-keeper"
# busybox's hwclock.sh writes the system time into /dev/rtc (else rtc0) at
# every shutdown: the drifter, by default. An image with the keeper leaves
# it out (local.conf: VIRTUAL-RUNTIME_base-utils-hwclock = "").
RCONFLICTS:${PN}-keeper = "busybox-hwclock"

do_install:append() {
    install -d ${D}${sysconfdir}/cron.d
    ln -s ${datadir}/rtctools/cron.d/clockdrift-keeper ${D}${sysconfdir}/cron.d/clockdrift-keeper
}

# Installed disabled, as the Debian package leaves it: the image enables
# it (local.conf: SYSTEMD_AUTO_ENABLE:rtctools-keeper = "enable", and for
# sysvinit INHIBIT_UPDATERCD_BBCLASS:pn-rtctools = "" with rtctools-keeper-cron
# in IMAGE_INSTALL).
SYSTEMD_PACKAGES = "${PN}-keeper"
SYSTEMD_SERVICE:${PN}-keeper = "clockdrift-keeper.service clockdrift-keeper-periodic.timer clockdrift-keeper-periodic.service"
SYSTEMD_AUTO_ENABLE:${PN}-keeper ?= "disable"

INITSCRIPT_PACKAGES = "${PN}-keeper"
INITSCRIPT_NAME:${PN}-keeper = "clockdrift-keeper"
# Early in rcS, before the services that log or stamp times.
INITSCRIPT_PARAMS:${PN}-keeper = "start 05 S ."
INHIBIT_UPDATERCD_BBCLASS ?= "1"
