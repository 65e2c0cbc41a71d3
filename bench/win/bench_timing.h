#pragma once
// The clock and the median that the Windows benchmarks measure with.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// Seconds on the performance counter, from an arbitrary start.
inline double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The median of `v`: for an even count, the mean of the two middle values.
// `v` must not be empty.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
