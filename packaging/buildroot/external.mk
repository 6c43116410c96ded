include $(sort $(wildcard $(BR2_EXTERNAL_RTCTOOLS_PATH)/package/*/*.mk))
