#include "speed/counter_scale.h"

namespace {

// A year (366 days) of a 10 MHz counter, and 2^63: a ratio whose product of
// the two reaches 2^63 makes the scaled count leave the 64-bit range within
// a year of uptime.
constexpr double kCounterYear = 10000000.0 * 366 * 24 * 60 * 60;
constexpr double kCountLimit = 9223372036854775808.0;

}  // namespace

bool IsSpeedRatioOutOfRange(float ratio) {
  const double wide = static_cast<double>(ratio);
  const bool finite = wide - wide == 0.0;  // infinity and NaN give NaN
  return !finite || wide * kCounterYear >= kCountLimit;
}

bool AcceptsSpeedRatio(float ratio) {
  // A NaN compares false, so it is refused along with zero and negatives.
  return static_cast<double>(ratio) > 0.0001 && !IsSpeedRatioOutOfRange(ratio);
}

#if defined(__i386__) || defined(__x86_64__)

// Kept out of line: the routine uses one x87 register of its own, and the
// x87 stack is empty at every call boundary on the ABIs in use.
//
// The caller's precision control is not trusted: a Direct3D 9 device leaves
// its threads at 24-bit precision, which would round a count of a few days'
// uptime to steps of milliseconds. The product is formed with a 64-bit
// significand and rounded toward zero; an integer part that fits in 64 bits
// keeps every bit that way, so the truncating store gives the exact product
// truncated, whatever the caller's precision and rounding control.
__attribute__((noinline)) int64_t ScaleCount(int64_t count, float ratio) {
  int64_t result;
  uint16_t saved;
  uint16_t working;
  __asm__ volatile(
      "fnstcw %[saved]\n\t"
      "movzwl %[saved], %%eax\n\t"
      "orl $0x0F00, %%eax\n\t"      // precision control 11: 64-bit significand;
      "movw %%ax, %[working]\n\t"   // rounding control 11: toward zero
      "fldcw %[working]\n\t"
      "fildll %[count]\n\t"         // exact: 64-bit significand
      "fmuls %[ratio]\n\t"          // rounded toward zero at 64 bits
      "fistpll %[result]\n\t"       // truncates; pops the product
      "fldcw %[saved]\n\t"          // the caller's control word again
      : [result] "=m"(result), [saved] "=m"(saved), [working] "=m"(working)
      : [count] "m"(count), [ratio] "m"(ratio)
      : "eax", "st", "cc");
  return result;
}

#else

// Other processors: the same rule in the widest type they have.
int64_t ScaleCount(int64_t count, float ratio) {
  long double product = static_cast<long double>(count) * ratio;
  // 2^63 as a long double, exactly.
  const long double limit = 9223372036854775808.0L;
  if (!(product < limit && product >= -limit)) return INT64_MIN;
  return static_cast<int64_t>(product);  // truncates toward zero
}

#endif
