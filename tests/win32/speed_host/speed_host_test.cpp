// End to end in the synthetic host: korvalin.dll with the SpeedAdjust module
// replaces the host's import of QueryPerformanceCounter; the host's readings
// are scaled, while the function itself and the library's own call of it
// (inside the replacement) are not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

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
