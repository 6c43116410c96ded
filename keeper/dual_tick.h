#pragma once
#include "rtc_clock.h"  // the tick pair now lives in the clock layer
