// End to end in the synthetic host: what real hosts do to the library after
// it has patched them. A FreeLibrary (by a loader that probes plug-ins, or an
// injector that cleans up) must not take away the code the host now jumps and
// calls into.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/synth_host.h"

using testsupport::SynthField;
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
  SynthOutput out = host.Run({"fakecounter 300", "load", "free", "qpc", "run namelookup eax=12",
                              "text [0x1900004]", "run namelookup eax=11", "text [0x1900004]",
                              "free", "qpc"});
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

}  // namespace
