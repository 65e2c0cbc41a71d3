// End to end in the synthetic host: korvalin.dll with the SpeedAdjust module
// replaces the host's import of QueryPerformanceCounter; the host's readings
// are scaled, while the function itself and the library's own call of it
// (inside the replacement) are not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/synth_host.h"

using testsupport::SynthField;
using testsupport::SynthHexField;
using testsupport::SynthHost;
using testsupport::SynthOutput;

namespace {

std::string SpeedConfig(const std::string& ratio) {
  return "<KORVALIN><Configuration><Modules>"
         "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"" +
         ratio + "\"/></Modules></Configuration></KORVALIN>";
}

struct Reading {
  int64_t direct, host, direct2;
};

Reading ParseQpc(const std::string& line) {
  return {std::strtoll(SynthField(line, "direct").c_str(), nullptr, 10),
          std::strtoll(SynthField(line, "host").c_str(), nullptr, 10),
          std::strtoll(SynthField(line, "direct2").c_str(), nullptr, 10)};
}

int64_t Times(int64_t count, double ratio) {
  return static_cast<int64_t>(std::trunc(static_cast<long double>(count) * ratio));
}

// The host's reading, taken between two readings of the function itself,
// lies between their images under the ratio.
void ExpectScaled(const Reading& r, double ratio) {
  EXPECT_LE(r.direct, r.direct2);
  EXPECT_LE(Times(r.direct, ratio), r.host) << "ratio " << ratio;
  EXPECT_LE(r.host, Times(r.direct2, ratio)) << "ratio " << ratio;
}

struct ImportEntry {
  uint32_t value, real;
};

ImportEntry ParseImport(const std::string& line) {
  return {SynthHexField(line, "value"), SynthHexField(line, "real")};
}

// Loads the library with the given ratio and reads the counter three times.
SynthOutput RunWithRatio(const std::string& tag, const std::string& ratio) {
  SynthHost host(tag);
  host.Game().WriteConfig(SpeedConfig(ratio));
  return host.Run({"qpc", "import KERNEL32.dll QueryPerformanceCounter", "load", "qpc", "qpc",
                   "qpc", "import KERNEL32.dll QueryPerformanceCounter"});
}

struct RatioCase {
  const char* text;
  double applied;  // the factor the host's readings get
};

class SpeedHostTest : public ::testing::TestWithParam<RatioCase> {};

TEST_P(SpeedHostTest, HostReadingsAreScaledAndTheRealCounterIsNot) {
  const RatioCase& c = GetParam();
  SynthOutput out = RunWithRatio("speed", c.text);
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto qpc = out.LinesOf("qpc");
  auto imports = out.LinesOf("import");
  auto load = out.LinesOf("load");
  ASSERT_EQ(qpc.size(), 4u);
  ASSERT_EQ(imports.size(), 2u);
  ASSERT_EQ(load.size(), 1u);
  ASSERT_EQ(load[0].compare(0, 8, "load ok "), 0) << load[0];

  // Before the library: the import holds the real function, readings agree.
  ImportEntry before = ParseImport(imports[0]);
  EXPECT_EQ(before.value, before.real);
  ExpectScaled(ParseQpc(qpc[0]), 1.0);

  // After: the import leads into the library; the function itself is the same.
  ImportEntry after = ParseImport(imports[1]);
  EXPECT_EQ(after.real, before.real);
  EXPECT_NE(after.value, after.real);
  uint32_t base = SynthHexField(load[0], "base");
  EXPECT_GE(after.value, base);
  EXPECT_LT(after.value, base + 0x01000000u);
  for (size_t i = 1; i < qpc.size(); ++i) ExpectScaled(ParseQpc(qpc[i]), c.applied);
}

INSTANTIATE_TEST_SUITE_P(Ratios, SpeedHostTest,
                         ::testing::Values(RatioCase{"2", 2.0}, RatioCase{"0.5", 0.5},
                                           // Refused ratios: installed, times 1.
                                           RatioCase{"0.0001", 1.0}, RatioCase{"0", 1.0},
                                           RatioCase{"-1", 1.0}, RatioCase{"fast", 1.0}));

// The host's readings under a known count: the counter function itself is
// made to answer `count`; each control word is set before a host reading,
// and read back after it.
struct PrecisionCase {
  const char* ratio;
  const char* count;
  const char* scaled;
};

class SpeedHostPrecision : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(SpeedHostPrecision, EveryBitOfTheProductWhateverTheCallersControlWord) {
  const PrecisionCase& c = GetParam();
  SynthHost host("precision");
  host.Game().WriteConfig(SpeedConfig(c.ratio));
  // 24-bit precision as a Direct3D 9 device leaves it, 53-bit, 64-bit, and
  // 24-bit with rounding up and down; all exceptions masked; then the
  // precision exception unmasked, and every exception unmasked.
  const char* words[] = {"0x007F", "0x027F", "0x037F", "0x087F",
                         "0x047F", "0x0C7F", "0x035F", "0x0340"};
  std::vector<std::string> commands = {std::string("fakecounter ") + c.count, "load"};
  for (const char* word : words) {
    commands.push_back(std::string("fpucw ") + word);
    commands.push_back("qpc");
    commands.push_back("fpucw");
  }
  SynthOutput out = host.Run(commands);
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto qpc = out.LinesOf("qpc");
  auto cw = out.LinesOf("fpucw");
  const size_t n = sizeof(words) / sizeof(words[0]);
  ASSERT_EQ(qpc.size(), n);
  ASSERT_EQ(cw.size(), 2 * n);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(SynthField(qpc[i], "direct"), c.count);
    EXPECT_EQ(SynthField(qpc[i], "host"), c.scaled) << "control word " << words[i];
    // The caller's control word is its own again after the reading.
    EXPECT_EQ(SynthHexField(cw[2 * i], "value"), std::strtoul(words[i], nullptr, 16));
    EXPECT_EQ(SynthHexField(cw[2 * i + 1], "value"), std::strtoul(words[i], nullptr, 16))
        << "control word " << words[i];
    // And so is its status word: no flag of the multiply is left behind.
    EXPECT_EQ(SynthField(cw[2 * i + 1], "status"), SynthField(cw[2 * i], "status"))
        << "control word " << words[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SpeedHostPrecision,
    ::testing::Values(
        // A day and more at 10 MHz: at 24 bits this gave 1999999991808.
        PrecisionCase{"2", "1000000000007", "2000000000014"},
        PrecisionCase{"0.75", "1000000000007", "750000000005"},
        PrecisionCase{"1.5", "3", "4"}, PrecisionCase{"0.5", "-101", "-50"},
        // 2^53 + 1: beyond double precision too.
        PrecisionCase{"3", "9007199254740993", "27021597764222979"}));

// A ratio that would stop the game's clock is refused: the readings keep
// their speed, and the log says so after the module's line.
struct RangeCase {
  const char* ratio;
  const char* scaled;  // of a count of 1000000000007
  bool refused;
};

class SpeedHostRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SpeedHostRange, RatiosThatWouldStopTheClockAreRefused) {
  const RangeCase& c = GetParam();
  SynthHost host("range");
  host.Game().WriteConfig(
      "<KORVALIN><Configuration><Debug><Log>1</Log></Debug><Modules>"
      "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"" +
      std::string(c.ratio) + "\"/></Modules></Configuration></KORVALIN>");
  SynthOutput out = host.Run({"fakecounter 1000000000007", "load", "qpc"});
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto qpc = out.LinesOf("qpc");
  ASSERT_EQ(qpc.size(), 1u);
  EXPECT_EQ(SynthField(qpc[0], "host"), c.scaled) << c.ratio;
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileBytes(host.Game().ProductFolder() + "\\log.txt", &log));
  std::string lines = std::string("Module(SpeedAdjust) is enable, ratio is ") + c.ratio + "\r\n";
  if (c.refused) {
    lines += std::string("Module(SpeedAdjust) ratio ") + c.ratio +
             " is out of range, the clock runs at ratio 1\r\n";
  }
  ASSERT_GE(log.size(), lines.size()) << log;
  EXPECT_EQ(log.substr(log.size() - lines.size()), lines) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, SpeedHostRange,
    ::testing::Values(RangeCase{"1e39", "1000000000007", true},  // infinite in single precision
                      // Beyond double precision: atof gives infinity.
                      RangeCase{"1e400", "1000000000007", true},
                      RangeCase{"-1e400", "1000000000007", true},
                      RangeCase{"1e6", "1000000000007", true},  // 64 bits gone within days
                      RangeCase{"29168", "1000000000007", true},
                      // The largest ratio that lasts a year of uptime.
                      RangeCase{"29167", "29167000000204169", false},
                      RangeCase{"2", "2000000000014", false},
                      // Too small: refused as before, without a line.
                      RangeCase{"0.0001", "1000000000007", false}));

TEST(SpeedHost, ARatioOfOneInstallsNothing) {
  SynthOutput out = RunWithRatio("speed1", "1.0");
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto imports = out.LinesOf("import");
  ASSERT_EQ(imports.size(), 2u);
  ImportEntry after = ParseImport(imports[1]);
  EXPECT_EQ(after.value, after.real);
  for (const std::string& line : out.LinesOf("qpc")) ExpectScaled(ParseQpc(line), 1.0);
}

}  // namespace
