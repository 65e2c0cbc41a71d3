#pragma once
#include <cstdint>

// The performance-counter scaling of the speed adjustment, kept apart from the
// Windows shell so that it can be tested on its own.

// True when `ratio` is large enough to be used: the single-precision ratio,
// widened without loss, strictly above the double 0.0001. Zero, negative
// ratios and NaN are refused; 0.0001f itself lies just below the constant and
// is refused too.
bool AcceptsSpeedRatio(float ratio);

// `count` times `ratio`, truncated toward zero.
//
// On x86 the count is loaded into the x87 unit without loss (its 64-bit
// significand holds every 64-bit integer), multiplied by the ratio at the
// precision and rounding that the caller's x87 control word selects, and
// stored back as a 64-bit integer with the rounding mode switched to
// truncation for that one store. The control word is the caller's again on
// return. A product outside the 64-bit range gives the x87 "integer
// indefinite" value, INT64_MIN.
int64_t ScaleCount(int64_t count, float ratio);
