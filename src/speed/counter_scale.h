#pragma once
#include <cstdint>

// The performance-counter scaling of the speed adjustment, kept apart from the
// Windows shell so that it can be tested on its own.

// The counter frequency that Windows 10 and later report on most machines,
// for a check made away from the game's machine (the checker). Older
// systems, and some newer ones, report the processor's clock instead: a few
// GHz.
constexpr int64_t kCommonCounterFrequency = 10000000;

// True when `ratio` can be used with a counter of `frequency` ticks a
// second: the single-precision ratio, widened without loss, strictly above
// the double 0.0001, and not out of range (below). Zero, negative ratios and
// NaN are refused; 0.0001f itself lies just below the constant and is
// refused too.
bool AcceptsSpeedRatio(float ratio, int64_t frequency);

// True for a ratio that would stop the game's clock: not finite (a ratio
// such as 1e39 becomes infinite in single precision), or so large that a
// counter of `frequency` ticks a second, scaled by it, leaves the 64-bit
// range within a year (366 days) of uptime: above about 29167 at 10 MHz,
// above about 97 at 3 GHz. A frequency of 0 or below (the system gave none)
// is taken as 5 * 2^32 ticks a second (about 21 GHz), above any counter a
// system reports.
bool IsSpeedRatioOutOfRange(float ratio, int64_t frequency);

// `count` times `ratio`, truncated toward zero: the exact product with its
// fraction dropped. Integer arithmetic only, so it raises no floating-point
// exception, changes no floating-point setting or flag (the x87 control and
// status words are the caller's throughout), and gives the same result
// whatever precision and rounding the caller's x87 control word selects. A
// product outside the 64-bit range, or a ratio that is infinite or not a
// number, gives INT64_MIN (the x87 "integer indefinite" value).
int64_t ScaleCount(int64_t count, float ratio);
