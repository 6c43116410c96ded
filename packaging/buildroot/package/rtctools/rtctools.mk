################################################################################
#
# rtctools
#
################################################################################

RTCTOOLS_VERSION = 1.0.0
# The release tarball. The project's home is not settled yet: the site is a
# placeholder (README). A local checkout instead: RTCTOOLS_OVERRIDE_SRCDIR
# in local.mk; its build folders are left out of Buildroot's copy.
RTCTOOLS_SITE = https://rtctools.example.invalid/releases/download/v$(RTCTOOLS_VERSION)
RTCTOOLS_SOURCE = rtctools-$(RTCTOOLS_VERSION).tar.gz
RTCTOOLS_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude /build
RTCTOOLS_LICENSE = MIT
RTCTOOLS_LICENSE_FILES = LICENSE

# Only the product: no tests, no device simulator, no benchmarks (the cmake
# infrastructure passes BUILD_TESTING=OFF too). The init script and the units
# are installed below, for the image's init system alone.
RTCTOOLS_CONF_OPTS = \
	-DBUILD_TESTING=OFF \
	-DBUILD_BENCHMARKS=OFF \
	-DINSTALL_INIT_FILES=OFF

# busybox init and sysvinit run /etc/init.d/S??* in order at boot: early,
# so that the system clock is right before the services that log or stamp.
# The hourly step is busybox crond's: the line in root's crontab (added once)
# and a start script for crond, which starts it unless a cron daemon runs.
define RTCTOOLS_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(@D)/keeper/clockdrift-keeper.init \
		$(TARGET_DIR)/etc/init.d/S05clockdrift-keeper
	$(INSTALL) -D -m 0755 $(BR2_EXTERNAL_RTCTOOLS_PATH)/package/rtctools/S60crond \
		$(TARGET_DIR)/etc/init.d/S60crond
	mkdir -p $(TARGET_DIR)/var/spool/cron/crontabs
	touch $(TARGET_DIR)/var/spool/cron/crontabs/root
	grep -qxF -f $(@D)/keeper/crontab $(TARGET_DIR)/var/spool/cron/crontabs/root || \
		cat $(@D)/keeper/crontab >> $(TARGET_DIR)/var/spool/cron/crontabs/root
	chmod 0600 $(TARGET_DIR)/var/spool/cron/crontabs/root
endef

# systemd: the units, the generator and udev rule that make the boot unit
# wait for the clocks, and a preset that enables the three units (Buildroot
# applies the presets to the image; an image that has the package runs it).
define RTCTOOLS_INSTALL_INIT_SYSTEMD
	$(INSTALL) -D -m 0644 $(@D)/keeper/clockdrift-keeper.service \
		$(TARGET_DIR)/usr/lib/systemd/system/clockdrift-keeper.service
	$(INSTALL) -D -m 0644 $(@D)/keeper/clockdrift-keeper-periodic.service \
		$(TARGET_DIR)/usr/lib/systemd/system/clockdrift-keeper-periodic.service
	$(INSTALL) -D -m 0644 $(@D)/keeper/clockdrift-keeper-periodic.timer \
		$(TARGET_DIR)/usr/lib/systemd/system/clockdrift-keeper-periodic.timer
	$(INSTALL) -D -m 0755 $(@D)/keeper/clockdrift-keeper-generator \
		$(TARGET_DIR)/usr/lib/systemd/system-generators/clockdrift-keeper-generator
	$(INSTALL) -D -m 0644 $(@D)/keeper/60-clockdrift-keeper.rules \
		$(TARGET_DIR)/usr/lib/udev/rules.d/60-clockdrift-keeper.rules
	$(INSTALL) -D -m 0644 $(BR2_EXTERNAL_RTCTOOLS_PATH)/package/rtctools/50-rtctools.preset \
		$(TARGET_DIR)/usr/lib/systemd/system-preset/50-rtctools.preset
endef

$(eval $(cmake-package))
