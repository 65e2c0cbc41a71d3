#pragma once
#include <cstdint>

// The performance-counter scaling of the speed adjustment, kept apart from the
// Windows shell so that it can be tested on its own.

// True when `ratio` can be used: the single-precision ratio, widened without
// loss, strictly above the double 0.0001, and not out of range (below).
// Zero, negative ratios and NaN are refused; 0.0001f itself lies just below
// the constant and is refused too.
bool AcceptsSpeedRatio(float ratio);

// True for a ratio that would stop the game's clock: not finite (a ratio
// such as 1e39 becomes infinite in single precision), or so large that a
// 10 MHz counter, scaled by it, leaves the 64-bit range within a year
// (366 days) of uptime: above about 29167.
bool IsSpeedRatioOutOfRange(float ratio);

// `count` times `ratio`, truncated toward zero: the exact product with its
// fraction dropped. Integer arithmetic only, so it raises no floating-point
// exception, changes no floating-point setting or flag (the x87 control and
// status words are the caller's throughout), and gives the same result
// whatever precision and rounding the caller's x87 control word selects. A
// product outside the 64-bit range, or a ratio that is infinite or not a
// number, gives INT64_MIN (the x87 "integer indefinite" value).
int64_t ScaleCount(int64_t count, float ratio);
