#include "speed/counter_scale.h"

bool AcceptsSpeedRatio(float ratio) {
  // A NaN compares false, so it is refused along with zero and negatives.
  return static_cast<double>(ratio) > 0.0001;
}

#if defined(__i386__) || defined(__x86_64__)

// Kept out of line: the routine uses one x87 register of its own, and the
// x87 stack is empty at every call boundary on the ABIs in use.
__attribute__((noinline)) int64_t ScaleCount(int64_t count, float ratio) {
  int64_t result;
  uint16_t saved;
  uint16_t truncating;
  __asm__ volatile(
      "fildll %[count]\n\t"         // exact: 64-bit significand
      "fmuls %[ratio]\n\t"          // at the caller's precision and rounding
      "fnstcw %[saved]\n\t"
      "movzwl %[saved], %%eax\n\t"
      "orl $0x0C00, %%eax\n\t"      // rounding control 11: toward zero
      "movw %%ax, %[truncating]\n\t"
      "fldcw %[truncating]\n\t"
      "fistpll %[result]\n\t"       // pops the product
      "fldcw %[saved]\n\t"          // the caller's control word again
      : [result] "=m"(result), [saved] "=m"(saved), [truncating] "=m"(truncating)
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
