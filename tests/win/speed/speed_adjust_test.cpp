// The speed adjustment in a test program. The program is the process's
// executable, so InstallSpeedAdjust replaces the program's own import of
// QueryPerformanceCounter: readings taken through that import are scaled,
// while the function itself (reached through GetProcAddress) is not.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "speed/speed_adjust.h"

extern "C" BOOL WINAPI ScaledQueryPerformanceCounter(LARGE_INTEGER* count);

namespace {

using CounterFunction = BOOL(WINAPI*)(LARGE_INTEGER*);

CounterFunction Kernel32Function(const char* name) {
  return reinterpret_cast<CounterFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

CounterFunction RealCounter() { return Kernel32Function("QueryPerformanceCounter"); }

// What the program's import entry holds now (read in code, from the entry).
__attribute__((noinline)) CounterFunction ImportEntry() { return &QueryPerformanceCounter; }

// A reading through the program's import, as the host's code would make it.
__attribute__((noinline)) int64_t ReadThroughImport() {
  LARGE_INTEGER count;
  count.QuadPart = 0;
  EXPECT_NE(QueryPerformanceCounter(&count), 0);
  return count.QuadPart;
}

int64_t ReadReal() {
  LARGE_INTEGER count;
  count.QuadPart = 0;
  EXPECT_NE(RealCounter()(&count), 0);
  return count.QuadPart;
}

int64_t Scaled(int64_t count, float ratio) {
  return static_cast<int64_t>(std::trunc(static_cast<long double>(count) * ratio));
}

// A scaled reading taken between two real ones lies between their images.
void ExpectScaled(float ratio) {
  for (int i = 0; i < 5; ++i) {
    int64_t before = ReadReal();
    int64_t scaled = ReadThroughImport();
    int64_t after = ReadReal();
    EXPECT_LE(Scaled(before, ratio), scaled) << "ratio " << ratio;
    EXPECT_LE(scaled, Scaled(after, ratio)) << "ratio " << ratio;
  }
}

class SpeedAdjustTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(ImportEntry(), RealCounter()) << "the program's import is already replaced";
    EXPECT_EQ(SpeedRatio, 1.0f);
    EXPECT_EQ(InstallSpeedAdjust(2.0f), 1);
  }
};

TEST_F(SpeedAdjustTest, TheProgramsImportLeadsToTheReplacement) {
  EXPECT_EQ(ImportEntry(), &ScaledQueryPerformanceCounter);
  EXPECT_NE(RealCounter(), &ScaledQueryPerformanceCounter);
}

TEST_F(SpeedAdjustTest, ReadingsThroughTheImportAreScaledByTwo) {
  SpeedRatio = 2.0f;
  ExpectScaled(2.0f);
}

TEST_F(SpeedAdjustTest, ReadingsThroughTheImportAreScaledByOneHalf) {
  SpeedRatio = 0.5f;
  ExpectScaled(0.5f);
}

TEST_F(SpeedAdjustTest, TheRealFunctionIsNotScaled) {
  SpeedRatio = 4.0f;
  // Two real readings around one more real reading: no factor of 4 anywhere.
  int64_t first = ReadReal();
  int64_t second = ReadReal();
  int64_t scaled = ReadThroughImport();
  EXPECT_LE(first, second);
  EXPECT_GE(scaled, Scaled(second, 4.0f));
  EXPECT_LT(ReadReal(), scaled);
}

TEST_F(SpeedAdjustTest, TheFrequencyIsLeftAlone) {
  SpeedRatio = 2.0f;
  LARGE_INTEGER frequency;
  ASSERT_NE(QueryPerformanceFrequency(&frequency), 0);
  LARGE_INTEGER real;
  CounterFunction realFrequency = Kernel32Function("QueryPerformanceFrequency");
  ASSERT_NE(realFrequency, nullptr);
  ASSERT_NE(realFrequency(&real), 0);
  EXPECT_EQ(frequency.QuadPart, real.QuadPart);
}

TEST_F(SpeedAdjustTest, RejectedRatiosKeepTheCurrentOneAndStillAnswerOne) {
  const float rejected[] = {0.0001f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
  for (float ratio : rejected) {
    SpeedRatio = 1.0f;
    EXPECT_EQ(InstallSpeedAdjust(ratio), 1) << ratio;
    EXPECT_EQ(SpeedRatio, 1.0f) << ratio;
  }
  ExpectScaled(1.0f);
  // The import stays replaced.
  EXPECT_EQ(ImportEntry(), &ScaledQueryPerformanceCounter);
}

TEST_F(SpeedAdjustTest, AcceptedRatiosAreStored) {
  EXPECT_EQ(InstallSpeedAdjust(0.00011f), 1);
  EXPECT_EQ(SpeedRatio, 0.00011f);
  EXPECT_EQ(InstallSpeedAdjust(0.5f), 1);
  EXPECT_EQ(SpeedRatio, 0.5f);
  ExpectScaled(0.5f);
}

TEST_F(SpeedAdjustTest, TheReplacementKeepsTheFloatingPointSettings) {
  SpeedRatio = 1.5f;
  unsigned int before = 0;
  _controlfp_s(&before, 0, 0);
  LARGE_INTEGER count;
  EXPECT_NE(ScaledQueryPerformanceCounter(&count), 0);
  unsigned int after = 0;
  _controlfp_s(&after, 0, 0);
  EXPECT_EQ(before, after);
  uint16_t x87 = 0;
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  uint16_t x87After = 0;
  ScaledQueryPerformanceCounter(&count);
  __asm__ volatile("fnstcw %0" : "=m"(x87After));
  EXPECT_EQ(x87, x87After);
}

}  // namespace
