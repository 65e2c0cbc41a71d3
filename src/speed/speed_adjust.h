#pragma once
#include <cstdint>

// Scales the host executable's performance counter by `ratio`: the ratio is
// kept when it is above 0.0001 (otherwise the counter is scaled by 1.0), and
// the host executable's import of QueryPerformanceCounter is replaced by
// ScaledQueryPerformanceCounter. Answers 1 in every case.
// The ratio is also refused when it would make the scaled count leave the
// 64-bit range within a year of uptime at this machine's counter frequency
// (IsSpeedRatioOutOfRange with CounterFrequency()).
int InstallSpeedAdjust(float ratio);

// The performance counter's frequency on this machine, ticks a second; 0
// when the system gives none.
int64_t CounterFrequency();

// The ratio applied to every reading; 1.0 until InstallSpeedAdjust accepts one.
extern float SpeedRatio;
