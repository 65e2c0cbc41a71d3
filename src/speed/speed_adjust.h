#pragma once

// Scales the host executable's performance counter by `ratio`: the ratio is
// kept when it is above 0.0001 (otherwise the counter is scaled by 1.0), and
// the host executable's import of QueryPerformanceCounter is replaced by
// ScaledQueryPerformanceCounter. Answers 1 in every case.
int InstallSpeedAdjust(float ratio);

// The ratio applied to every reading; 1.0 until InstallSpeedAdjust accepts one.
extern float SpeedRatio;
