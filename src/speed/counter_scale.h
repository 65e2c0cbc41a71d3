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

// `count` times `ratio`, truncated toward zero.
//
// On x86 the count is loaded into the x87 unit without loss (its 64-bit
// significand holds every 64-bit integer), multiplied by the ratio with a
// 64-bit significand and rounding toward zero, and stored back as a 64-bit
// integer by truncation: the result is the exact product truncated toward
// zero, whatever precision and rounding the caller's x87 control word
// selects. The control word is the caller's again on return. A product
// outside the 64-bit range gives the x87 "integer indefinite" value,
// INT64_MIN.
int64_t ScaleCount(int64_t count, float ratio);
