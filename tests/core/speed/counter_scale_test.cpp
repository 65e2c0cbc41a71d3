#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "speed/counter_scale.h"

namespace {

struct ScaleCase {
  float ratio;
  int64_t count;
  int64_t expected;
};

class ScaleCountTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleCountTest, MultipliesAndTruncatesTowardZero) {
  const ScaleCase& c = GetParam();
  EXPECT_EQ(ScaleCount(c.count, c.ratio), c.expected)
      << "ratio " << c.ratio << ", count " << c.count;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleCountTest,
    ::testing::Values(ScaleCase{2.0f, 300, 600}, ScaleCase{0.5f, 101, 50},
                      ScaleCase{1.5f, 3, 4}, ScaleCase{1.0f, 12345, 12345},
                      ScaleCase{2.0f, -300, -600}, ScaleCase{0.5f, -101, -50},
                      ScaleCase{1.5f, -3, -4}, ScaleCase{0.25f, 0, 0},
                      ScaleCase{0.75f, -1, 0},
                      // Every 64-bit count is taken without loss.
                      ScaleCase{1.0f, INT64_MAX, INT64_MAX},
                      ScaleCase{1.0f, INT64_MIN, INT64_MIN},
                      ScaleCase{1.0f, (int64_t{1} << 62) + 1, (int64_t{1} << 62) + 1},
                      ScaleCase{0.5f, INT64_MIN, -(int64_t{1} << 62)},
                      // A product beyond the 64-bit range: the x87 indefinite value.
                      ScaleCase{2.0f, INT64_MAX, INT64_MIN}));

struct ThresholdCase {
  float ratio;
  bool accepted;
};

class ThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, StrictlyAboveOneTenThousandth) {
  EXPECT_EQ(AcceptsSpeedRatio(GetParam().ratio, kCommonCounterFrequency), GetParam().accepted)
      << GetParam().ratio;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThresholdTest,
    ::testing::Values(
        // 0.0001 in single precision lies just below the double 0.0001.
        ThresholdCase{0.0001f, false}, ThresholdCase{0.00011f, true},
        ThresholdCase{0.0f, false}, ThresholdCase{-0.0f, false}, ThresholdCase{-1.0f, false},
        ThresholdCase{std::numeric_limits<float>::quiet_NaN(), false},
        ThresholdCase{-std::numeric_limits<float>::quiet_NaN(), false},
        ThresholdCase{0.5f, true}, ThresholdCase{2.0f, true},
        // Ratios that would stop the clock: not finite, or overflowing a
        // 10 MHz counter within a year.
        ThresholdCase{std::numeric_limits<float>::infinity(), false},
        ThresholdCase{-std::numeric_limits<float>::infinity(), false},
        ThresholdCase{29167.0f, true}, ThresholdCase{29168.0f, false},
        ThresholdCase{1e30f, false},
        // The next float above 0.0001f is above the double constant.
        ThresholdCase{std::nextafter(0.0001f, 1.0f), true}));

struct RangeCase {
  float ratio;
  int64_t frequency;  // ticks a second
  bool outOfRange;
};

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTest, NonFiniteAndOverflowingWithinAYearAtTheCountersFrequency) {
  const RangeCase& c = GetParam();
  EXPECT_EQ(IsSpeedRatioOutOfRange(c.ratio, c.frequency), c.outOfRange)
      << c.ratio << " at " << c.frequency;
  EXPECT_EQ(AcceptsSpeedRatio(c.ratio, c.frequency), c.ratio > 0.0001f && !c.outOfRange)
      << c.ratio << " at " << c.frequency;
}

constexpr int64_t k10MHz = 10000000;
constexpr int64_t k3GHz = 3000000000;

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeTest,
    ::testing::Values(RangeCase{std::numeric_limits<float>::infinity(), k10MHz, true},
                      RangeCase{-std::numeric_limits<float>::infinity(), k10MHz, true},
                      RangeCase{std::numeric_limits<float>::quiet_NaN(), k10MHz, true},
                      RangeCase{static_cast<float>(1e39), k10MHz, true},  // "1e39" narrowed
                      RangeCase{std::numeric_limits<float>::max(), k10MHz, true},
                      RangeCase{29168.0f, k10MHz, true}, RangeCase{29167.0f, k10MHz, false},
                      RangeCase{2.0f, k10MHz, false}, RangeCase{0.0f, k10MHz, false},
                      RangeCase{-5.0f, k10MHz, false},
                      // A counter of the processor's clock: the same year is
                      // 300 times as many ticks.
                      RangeCase{98.0f, k3GHz, true}, RangeCase{97.0f, k3GHz, false},
                      RangeCase{29167.0f, k3GHz, true}, RangeCase{2.0f, k3GHz, false},
                      RangeCase{std::numeric_limits<float>::infinity(), k3GHz, true},
                      // No frequency from the system: a bound above any counter.
                      RangeCase{2.0f, 0, false}, RangeCase{98.0f, 0, true}));

// At the largest accepted ratio, a year of the counter still scales; one
// more and it does not.
TEST(Range, LargestAcceptedRatioLastsAYear) {
  const struct {
    int64_t frequency;
    float largest;
  } cases[] = {{k10MHz, 29167.0f}, {k3GHz, 97.0f}};
  for (const auto& c : cases) {
    const int64_t year = c.frequency * 366 * 24 * 60 * 60;
    EXPECT_FALSE(IsSpeedRatioOutOfRange(c.largest, c.frequency)) << c.frequency;
    EXPECT_GT(ScaleCount(year, c.largest), 0) << c.frequency;
    EXPECT_TRUE(IsSpeedRatioOutOfRange(c.largest + 1.0f, c.frequency)) << c.frequency;
    EXPECT_EQ(ScaleCount(year, c.largest + 1.0f), INT64_MIN) << c.frequency;
  }
}

TEST(Threshold, SinglePrecisionValueOfTheConstantIsBelowIt) {
  EXPECT_LT(static_cast<double>(0.0001f), 0.0001);
}

#if defined(__i386__) || defined(__x86_64__)

uint16_t ReadControlWord() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void WriteControlWord(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// Runs ScaleCount under the given x87 control word and reports the control
// word seen right after it; the caller's own word is put back at once.
int64_t ScaleUnder(uint16_t cw, int64_t count, float ratio, uint16_t* after) {
  uint16_t original = ReadControlWord();
  WriteControlWord(cw);
  int64_t result = ScaleCount(count, ratio);
  *after = ReadControlWord();
  WriteControlWord(original);
  return result;
}

// Control word fields: precision control in bits 8-9 (00 single, 10 double,
// 11 extended), rounding control in bits 10-11 (00 nearest, 01 down, 10 up,
// 11 toward zero), exception masks in bits 0-5.
constexpr uint16_t kMasks = 0x007F;
constexpr uint16_t kSingle = 0x0000, kDouble = 0x0200, kExtended = 0x0300;
constexpr uint16_t kNearest = 0x0000, kDown = 0x0400, kUp = 0x0800;

struct PrecisionCase {
  uint16_t controlWord;
  int64_t count;
  float ratio;
  int64_t expected;
};

class PrecisionTest : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(PrecisionTest, ProductIsExactWhateverTheCallersSettingsWhichAreKept) {
  const PrecisionCase& c = GetParam();
  uint16_t after = 0;
  EXPECT_EQ(ScaleUnder(c.controlWord, c.count, c.ratio, &after), c.expected)
      << std::hex << "control word " << c.controlWord;
  EXPECT_EQ(after, c.controlWord);
}

constexpr int64_t k2p24 = int64_t{1} << 24;
constexpr int64_t k2p53 = int64_t{1} << 53;
constexpr int64_t k2p62 = int64_t{1} << 62;

INSTANTIATE_TEST_SUITE_P(
    Cases, PrecisionTest,
    ::testing::Values(
        // The control word a Direct3D 9 device leaves behind (24-bit
        // precision): the count of about a day at 10 MHz keeps every bit.
        PrecisionCase{kMasks | kSingle | kNearest, 1000000000007, 2.0f, 2000000000014},
        PrecisionCase{kMasks | kSingle | kNearest, k2p24 + 1, 1.0f, k2p24 + 1},
        PrecisionCase{kMasks | kDouble | kNearest, k2p53 + 1, 1.0f, k2p53 + 1},
        PrecisionCase{kMasks | kExtended | kNearest, k2p53 + 1, 1.0f, k2p53 + 1},
        // The caller's rounding direction does not reach the product.
        PrecisionCase{kMasks | kSingle | kUp, k2p24 + 1, 1.0f, k2p24 + 1},
        PrecisionCase{kMasks | kSingle | kDown, -(k2p24 + 1), 1.0f, -(k2p24 + 1)},
        PrecisionCase{kMasks | kDouble | kUp, 999999999999, 0.1f, 100000001490},
        // 65 significant bits (...833.75): rounded to nearest at 64 bits it
        // would become ...834; the truncated product is ...833.
        PrecisionCase{kMasks | kExtended | kNearest, k2p62 + 1, 1.75f, 8070450532247928833},
        PrecisionCase{kMasks | kExtended | kUp, k2p62 + 1, 1.75f, 8070450532247928833},
        // Truncation of the conversion whatever the caller's rounding.
        PrecisionCase{kMasks | kExtended | kUp, 101, 0.5f, 50},
        PrecisionCase{kMasks | kExtended | kDown, -101, 0.5f, -50},
        PrecisionCase{kMasks | kSingle | kDown, -101, 0.5f, -50},
        PrecisionCase{kMasks | kExtended | kNearest, 3, 1.5f, 4}));

TEST(ControlWord, UnchangedWithTheDefaultSettings) {
  uint16_t before = ReadControlWord();
  EXPECT_EQ(ScaleCount(300, 2.0f), 600);
  EXPECT_EQ(ReadControlWord(), before);
}

// The x87 status word: exception flags in bits 0-5 (invalid 0x01, zero
// divide 0x04, precision 0x20), condition code C1 in bit 9.
uint16_t ReadStatusWord() {
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=m"(sw));
  return sw;
}

// Sets the whole status word, through the environment.
void WriteStatusWord(uint16_t sw) {
  struct {
    uint16_t control, unused0, status, unused1;
    uint8_t rest[20];
  } environment;
  __asm__ volatile("fnstenv %0" : "=m"(environment));
  environment.status = sw;
  __asm__ volatile("fldenv %0" : : "m"(environment));
}

struct X87Case {
  const char* what;
  uint16_t controlWord;
  uint16_t statusWord;  // before the call; it must be the same after
  int64_t count;
  float ratio;
  int64_t expected;
};

// A reading raises no x87 exception, whatever the caller unmasked, and
// leaves the caller's control word and status word as they were, the flags
// the multiply and the store raised included. With an exception unmasked
// the test process would stop at the first one (SIGFPE).
TEST(X87State, NoExceptionIsRaisedAndTheCallersWordsAreKept) {
  const X87Case cases[] = {
      {"precision exception unmasked, inexact product", 0x035F, 0x0000, 101, 0.5f, 50},
      {"precision exception unmasked, inexact multiply", 0x035F, 0x0000, 1000000000007, 0.1f,
       100000001490},
      {"every exception unmasked, product out of range", 0x0340, 0x0000, INT64_MAX, 2.0f, INT64_MIN},
      {"precision flag already set", 0x037F, 0x0020, 101, 0.5f, 50},
      {"clean status word, exact product", 0x037F, 0x0000, 300, 2.0f, 600},
      {"clean status word, inexact product", 0x037F, 0x0000, 3, 1.5f, 4},
      {"another flag set (zero divide)", 0x037F, 0x0004, 3, 1.5f, 4},
      {"condition code C1 set", 0x037F, 0x0200, 3, 1.5f, 4},
      {"24-bit precision, rounding up, flags set", 0x0B7F, 0x0221, 101, 0.5f, 50},
  };
  const uint16_t original = ReadControlWord();
  for (const X87Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStatusWord(c.statusWord);
    WriteControlWord(c.controlWord);
    const int64_t result = ScaleCount(c.count, c.ratio);
    const uint16_t controlAfter = ReadControlWord();
    const uint16_t statusAfter = ReadStatusWord();
    WriteControlWord(original);
    __asm__ volatile("fnclex");
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(controlAfter, c.controlWord) << std::hex << controlAfter;
    EXPECT_EQ(statusAfter, c.statusWord) << std::hex << statusAfter;
  }
}

// The x87 unit's exact product as a reference: the count loaded without
// loss, multiplied with a 64-bit significand rounding toward zero, stored by
// truncation, every exception masked; the caller's words are put back.
int64_t X87Reference(int64_t count, float ratio) {
  int64_t result;
  uint16_t saved, working;
  __asm__ volatile(
      "fnstcw %[saved]\n\t"
      "movw $0x0F7F, %[working]\n\t"
      "fldcw %[working]\n\t"
      "fildll %[count]\n\t"
      "fmuls %[ratio]\n\t"
      "fistpll %[result]\n\t"
      "fnclex\n\t"
      "fldcw %[saved]\n\t"
      : [result] "=m"(result), [saved] "=m"(saved), [working] "=m"(working)
      : [count] "m"(count), [ratio] "m"(ratio)
      : "st", "cc");
  return result;
}

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// Integer arithmetic and the x87 unit agree on every count and ratio:
// random ones over the whole range of both, and the edges.
TEST(ScaleCountAgrees, WithTheX87ProductTruncated) {
  std::vector<int64_t> counts = {0, 1, -1, 3, -3, 101, -101, INT64_MAX, INT64_MIN, INT64_MIN + 1,
                                 (int64_t{1} << 62) + 1, -(int64_t{1} << 62) - 1,
                                 (int64_t{1} << 53) + 1, 1000000000007};
  std::vector<float> ratios = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.5f, 2.0f, 0.1f, 0.75f, 3.0f, 1.75f,
                               29167.0f, 1e-30f, FloatOf(0x00000001u), FloatOf(0x007FFFFFu),
                               FloatOf(0x7F800000u), FloatOf(0xFF800000u), FloatOf(0x7FC00000u),
                               FloatOf(0x7F7FFFFFu), 4294967296.0f, 2147483648.0f};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200; ++i) {
    counts.push_back(static_cast<int64_t>(next() >> (next() % 64)) * ((next() & 1) ? 1 : -1));
    // Exponents around 1 (2^-40 .. 2^40), any significand and sign.
    const uint32_t exponent = 127 - 40 + static_cast<uint32_t>(next() % 81);
    ratios.push_back(FloatOf(static_cast<uint32_t>(next() & 0x807FFFFFu) | exponent << 23));
  }
  int mismatches = 0;
  for (int64_t count : counts) {
    for (float ratio : ratios) {
      const int64_t expected = X87Reference(count, ratio);
      const int64_t got = ScaleCount(count, ratio);
      if (got != expected && ++mismatches <= 10) {
        ADD_FAILURE() << count << " * " << ratio << ": " << got << ", the x87 unit gives " << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

#endif

}  // namespace
