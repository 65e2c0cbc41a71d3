#include "speed/speed_adjust.h"

int InstallSpeedAdjust(float) { return 1; }
