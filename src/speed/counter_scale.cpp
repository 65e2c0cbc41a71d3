#include "speed/counter_scale.h"

#include <cstring>

namespace {

// A year (366 days) in seconds, and 2^63: a ratio whose product with a year
// of the counter's ticks reaches 2^63 makes the scaled count leave the
// 64-bit range within a year of uptime.
constexpr double kYearSeconds = 366.0 * 24 * 60 * 60;
constexpr double kCountLimit = 9223372036854775808.0;
// Taken when the system gives no frequency.
constexpr double kUnknownFrequency = 21474836480.0;

}  // namespace

bool IsSpeedRatioOutOfRange(float ratio, int64_t frequency) {
  const double wide = static_cast<double>(ratio);
  const bool finite = wide - wide == 0.0;  // infinity and NaN give NaN
  const double ticks = frequency > 0 ? static_cast<double>(frequency) : kUnknownFrequency;
  return !finite || wide * ticks * kYearSeconds >= kCountLimit;
}

bool AcceptsSpeedRatio(float ratio, int64_t frequency) {
  // A NaN compares false, so it is refused along with zero and negatives.
  return static_cast<double>(ratio) > 0.0001 && !IsSpeedRatioOutOfRange(ratio, frequency);
}

// The reading is scaled in integer arithmetic, exactly: the ratio is a
// 24-bit integer times a power of two, so the product is the count times
// that integer (at most 88 bits, kept in two 64-bit halves), shifted by the
// power of two, and the shift right drops the fraction, which truncates the
// magnitude toward zero.
//
// The x87 unit is not used at all. A reading therefore raises no
// floating-point exception whatever the caller unmasked, leaves the caller's
// control word and status word as they were, and does not depend on the
// precision and rounding the caller set (a Direct3D 9 device leaves its
// threads at 24-bit precision, which would round a count of a few days'
// uptime to steps of milliseconds). Keeping the x87 state around an x87
// multiply instead costs a status word compare at best and an environment
// store and load (about a hundred cycles) whenever the multiply raised a
// flag the caller did not have (bench/counter_bench.cpp).
int64_t ScaleCount(int64_t count, float ratio) {
  constexpr int64_t kIndefinite = -0x7FFFFFFFFFFFFFFF - 1;
  uint32_t bits;
  std::memcpy(&bits, &ratio, sizeof(bits));
  const bool ratioNegative = (bits >> 31) != 0;
  const uint32_t exponentField = bits >> 23 & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  if (exponentField == 0xFF) return kIndefinite;  // infinite or not a number
  // ratio = significand * 2^exponent
  const uint64_t significand = exponentField == 0 ? fraction : (fraction | 0x800000u);
  const int32_t exponent = exponentField == 0 ? -149 : static_cast<int32_t>(exponentField) - 150;

  const bool countNegative = count < 0;
  const uint64_t magnitude = countNegative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  // high:low = magnitude * significand, below 2^88.
  const uint64_t lowPart = (magnitude & 0xFFFFFFFFu) * significand;
  const uint64_t highPart = (magnitude >> 32) * significand;
  uint64_t low = lowPart + (highPart << 32);
  uint64_t high = (highPart >> 32) + (low < lowPart ? 1 : 0);

  if (exponent < 0) {
    const uint32_t shift = static_cast<uint32_t>(-exponent);
    if (shift >= 128) {
      low = 0;
      high = 0;
    } else if (shift >= 64) {
      low = high >> (shift - 64);
      high = 0;
    } else if (shift > 0) {
      low = (low >> shift) | (high << (64 - shift));
      high >>= shift;
    }
  } else if (exponent > 0 && (low | high) != 0) {
    // Scaled up: any bit shifted past 2^64 is out of range anyway.
    const uint32_t shift = static_cast<uint32_t>(exponent);
    if (high != 0 || shift >= 64 || (low >> (64 - shift)) != 0) return kIndefinite;
    low <<= shift;
  }
  if (high != 0) return kIndefinite;
  const uint64_t limit = uint64_t{1} << 63;
  if (countNegative != ratioNegative && low != 0) {
    return low > limit ? kIndefinite : static_cast<int64_t>(0 - low);
  }
  return low >= limit ? kIndefinite : static_cast<int64_t>(low);
}
