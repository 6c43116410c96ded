################################################################################
#
# rtctools
#
################################################################################

RTCTOOLS_VERSION = 1.0.0
# The source tree this external tree sits in (packaging/buildroot); point
# RTCTOOLS_OVERRIDE_SRCDIR (local.mk) elsewhere to build another checkout.
RTCTOOLS_SITE = $(BR2_EXTERNAL_RTCTOOLS_PATH)/../..
RTCTOOLS_SITE_METHOD = local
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
define RTCTOOLS_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(@D)/keeper/clockdrift-keeper.init \
		$(TARGET_DIR)/etc/init.d/S05clockdrift-keeper
endef

define RTCTOOLS_INSTALL_INIT_SYSTEMD
	$(INSTALL) -D -m 0644 $(@D)/keeper/clockdrift-keeper.service \
		$(TARGET_DIR)/usr/lib/systemd/system/clockdrift-keeper.service
	$(INSTALL) -D -m 0644 $(@D)/keeper/clockdrift-keeper-periodic.service \
		$(TARGET_DIR)/usr/lib/systemd/system/clockdrift-keeper-periodic.service
	$(INSTALL) -D -m 0644 $(@D)/keeper/clockdrift-keeper-periodic.timer \
		$(TARGET_DIR)/usr/lib/systemd/system/clockdrift-keeper-periodic.timer
endef

$(eval $(cmake-package))
