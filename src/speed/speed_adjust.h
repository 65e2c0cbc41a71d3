#pragma once

// Scales the host executable's performance counter by `ratio`.
int InstallSpeedAdjust(float ratio);
