// End to end in the synthetic host: what real hosts do to the library after
// it has patched them. A FreeLibrary (by a loader that probes plug-ins, or an
// injector that cleans up) must not take away the code the host now jumps and
// calls into; and a host thread that arrives at a site while the library
// patches it must neither fault nor run a mix of old and new bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "patch/host_addresses.h"
#include "support/synth_host.h"

using testsupport::CapturedWord;
using testsupport::Hex32;
using testsupport::SynthField;
using testsupport::SynthHexField;
using testsupport::SynthHost;
using testsupport::SynthOutput;

namespace {

const char kSpeedConfig[] =
    "<KORVALIN><Configuration><Modules>"
    "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"2\"/>"
    "</Modules></Configuration></KORVALIN>";

TEST(Unloading, TheLibraryStaysForTheHostsCounterAndNameLookup) {
  SynthHost host("unload");
  host.Game().WriteConfig(kSpeedConfig);
  const std::string name = "text " + CapturedWord(synth::kCapEcx);
  SynthOutput out = host.Run({"fakecounter 300", "load", "free", "qpc", "run namelookup eax=12", name,
                              "run namelookup eax=11", name, "free", "qpc"});
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto frees = out.LinesOf("free");
  ASSERT_EQ(frees.size(), 2u);
  for (const std::string& line : frees) {
    EXPECT_EQ(SynthField(line, "result"), "1") << line;
    EXPECT_EQ(SynthField(line, "loaded"), "1") << line;
  }
  auto qpc = out.LinesOf("qpc");
  ASSERT_EQ(qpc.size(), 2u);
  for (const std::string& line : qpc) {
    EXPECT_EQ(SynthField(line, "direct"), "300") << line;
    EXPECT_EQ(SynthField(line, "host"), "600") << line;  // still through the library
  }
  auto texts = out.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "TS_BG_12_Germany");
  EXPECT_EQ(texts[1], "HOST_NAME_11");
}

// The values a spinning thread saw in ECX after the name lookup.
std::vector<std::pair<uint32_t, unsigned long>> SpinValues(const std::string& line) {
  std::vector<std::pair<uint32_t, unsigned long>> values;
  std::string list = SynthField(line, "ecx");
  size_t at = 0;
  while (at < list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(at, comma - at);
    size_t colon = item.find(':');
    values.push_back({static_cast<uint32_t>(std::strtoul(item.substr(0, colon).c_str(), nullptr, 16)),
                      std::strtoul(item.substr(colon + 1).c_str(), nullptr, 10)});
    at = comma + 1;
  }
  return values;
}

// A second thread runs the name lookup of entry 12 without pause while the
// library loads and patches it. Each run gives the host's own name pointer
// (old code) or the override (new code). With the page made unexecutable
// for the write, or a site half written, the thread faults or sees another
// value.
TEST(Patching, AHostThreadRunningTheSiteMeanwhileRunsTheOldCodeOrTheNew) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SynthHost host("spin");
    const std::string entryWord = "peek " + Hex32(static_cast<uint32_t>(host::kNameTable + 8 * 12));
    const std::string protect = "protect " + Hex32(host::kNameLookupSite);
    SynthOutput out = host.Run({entryWord, protect, "spin namelookup eax=12", "load", "spinstop",
                                "run namelookup eax=12", protect});
    ASSERT_TRUE(out.Ok()) << "attempt " << attempt << "\n" << out.Output();
    auto peeks = out.Peeks();
    auto runs = out.Runs();
    auto stops = out.LinesOf("spinstop");
    ASSERT_EQ(peeks.size(), 1u);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(stops.size(), 1u);
    const uint32_t oldValue = peeks[0];
    const uint32_t newValue = runs[0].ecx;  // through the detour, once loaded
    ASSERT_NE(oldValue, newValue);
    std::set<uint32_t> seen;
    for (const auto& value : SpinValues(stops[0])) {
      EXPECT_TRUE(value.first == oldValue || value.first == newValue)
          << std::hex << value.first << " seen " << std::dec << value.second << " times";
      seen.insert(value.first);
    }
    // The thread ran the site before the patch and after it.
    EXPECT_EQ(seen.count(oldValue), 1u) << stops[0];
    EXPECT_EQ(seen.count(newValue), 1u) << stops[0];
    // The page's protection is the one it had.
    auto protects = out.LinesOf("protect");
    ASSERT_EQ(protects.size(), 2u);
    EXPECT_EQ(SynthHexField(protects[1], "value"), SynthHexField(protects[0], "value"));
  }
}

}  // namespace
