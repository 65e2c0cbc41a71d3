// End to end in the synthetic host: the music and stadium tables before and
// after korvalin.dll loads them, the fixed patches, and the name lookup
// through StadiumNameDetour.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "patch/host_addresses.h"
#include "support/contains.h"
#include "support/synth_host.h"

using testsupport::CapturedWord;
using testsupport::Hex32;
using testsupport::SynthHost;
using testsupport::SynthOutput;
using testsupport::SynthRegs;

namespace {

// A configuration with the log on, so that the module lines can be read back
// from log.txt in the product folder.
std::string Config(const std::string& modules) {
  return "<KORVALIN><Configuration><Debug><Log>1</Log></Debug><Modules>" + modules +
         "</Modules></Configuration></KORVALIN>";
}

std::string Log(SynthHost& host) {
  std::string log;
  testsupport::ReadFileBytes(host.Game().ProductFolder() + "\\log.txt", &log);
  return log;
}

uint32_t Le32(const std::string& bytes, size_t at) {
  return ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

std::string Dump(uintptr_t address, size_t length) {
  return "dump " + Hex32(static_cast<uint32_t>(address)) + " " + std::to_string(length);
}

std::string TextAt(uintptr_t wordAddress) {
  return "text [" + Hex32(static_cast<uint32_t>(wordAddress)) + "]";
}

TEST(MusicHost, TheTableIsRewrittenFromTheListFile) {
  SynthHost host("music");
  host.Game().WriteConfig(
      Config("<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>"));
  testsupport::WriteFileBytes(host.Game().ProductFolder() + "\\music.xml",
                              "<KORVALIN><MusicSelector>"
                              "<Music name=\"Anthem\" artist=\"Band\" index=\"70000\"/>"
                              "<Music artist=\"Band\"/>"
                              "</MusicSelector></KORVALIN>");
  const uintptr_t table = host::kMusicTable;
  const std::string protect = "protect " + Hex32(table);
  SynthOutput out = host.Run({protect, Dump(table, 600), "load", Dump(table, 600), TextAt(table + 4),
                              TextAt(table + 8), TextAt(table + 12 + 4), TextAt(table + 12 + 8),
                              protect});
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 2u);
  const std::string& before = dumps[0];
  const std::string& after = dumps[1];
  ASSERT_EQ(before.size(), 600u);
  ASSERT_EQ(after.size(), 600u);
  // Record 0: index 70000 & 0xFFFF, host bytes 2..3 kept, new texts.
  EXPECT_EQ(static_cast<uint8_t>(after[0]) | static_cast<uint8_t>(after[1]) << 8, 70000 & 0xFFFF);
  EXPECT_EQ(after.substr(2, 2), before.substr(2, 2));
  auto texts = out.Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Anthem");
  EXPECT_EQ(texts[1], "Band");
  // Record 1: title and index are the host's, the artist its own copy.
  EXPECT_EQ(after.substr(12, 8), before.substr(12, 8));
  EXPECT_EQ(texts[2], "Host Title 01");
  EXPECT_EQ(texts[3], "Band");
  EXPECT_NE(Le32(after, 8), Le32(after, 20));
  // Records 2..49 as they were.
  EXPECT_EQ(after.substr(24), before.substr(24));
  EXPECT_CONTAINS(Log(host), "Module(MusicSelector) is enable, ");
  EXPECT_CONTAINS(Log(host), "music.xml is loaded");
  // The table's protection is the one it had before the load.
  auto protects = out.LinesOf("protect");
  ASSERT_EQ(protects.size(), 2u);
  EXPECT_EQ(testsupport::SynthHexField(protects[1], "value"),
            testsupport::SynthHexField(protects[0], "value"));
  EXPECT_NE(testsupport::SynthHexField(protects[1], "value"), 0u);
}

TEST(StadiumHost, TheTableIsRewrittenFromTheListFile) {
  SynthHost host("stadium");
  host.Game().WriteConfig(
      Config("<Module name=\"StadiumSelector\" enable=\"1\" file=\"stadium.xml\"/>"));
  testsupport::WriteFileBytes(host.Game().ProductFolder() + "\\stadium.xml",
                              "<KORVALIN><StadiumSelector>"
                              "<Stadium name=\"Arena\" continent=\"Europe\" city=\"Munich\" "
                              "audience=\"12,000\" year=\" 98\" licensed=\"300\" sod=\"-1\"/>"
                              "<Other/>"
                              "<Stadium nation=\"\" continent=\"Europe\"/>"
                              "</StadiumSelector></KORVALIN>");
  const uintptr_t table = host::kStadiumTable;
  SynthOutput out =
      host.Run({Dump(table, 6372), "load", Dump(table, 6372), TextAt(table + 216),
                TextAt(table + 224), TextAt(table + 232), TextAt(table + 236 + 216),
                TextAt(table + 236 + 224)});
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 2u);
  const std::string& before = dumps[0];
  const std::string& after = dumps[1];
  ASSERT_EQ(after.size(), 6372u);
  EXPECT_EQ(static_cast<uint8_t>(after[0]), 44);
  EXPECT_EQ(after.substr(1, 3), before.substr(1, 3));
  EXPECT_EQ(static_cast<uint8_t>(after[4]), 255);
  EXPECT_EQ(after.substr(5, 3), before.substr(5, 3));
  EXPECT_EQ(Le32(after, 8), 12u);
  EXPECT_EQ(Le32(after, 12), 98u);
  EXPECT_EQ(after.substr(16, 97), before.substr(16, 97));
  EXPECT_EQ(std::string(after.c_str() + 113), "Arena");
  auto texts = out.Texts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Europe");
  EXPECT_EQ(texts[1], "Host Nation 00");
  EXPECT_EQ(texts[2], "Munich");
  // Record 1 (the Other element took none): its own copy of Europe, the
  // host's nation kept.
  EXPECT_EQ(texts[3], "Europe");
  EXPECT_NE(Le32(after, 216), Le32(after, 236 + 216));
  EXPECT_EQ(texts[4], "Host Nation 01");
  // Records 2..26 as they were.
  EXPECT_EQ(after.substr(2 * 236), before.substr(2 * 236));
}

TEST(StadiumHost, AListFileWithTheWrongRootLeavesTheTableAlone) {
  SynthHost host("stadiumroot");
  host.Game().WriteConfig(
      Config("<Module name=\"StadiumSelector\" enable=\"1\" config=\"stadium.xml\"/>"));
  testsupport::WriteFileBytes(host.Game().ProductFolder() + "\\stadium.xml",
                              "<StadiumSelector><Stadium name=\"x\"/></StadiumSelector>");
  SynthOutput out = host.Run(
      {Dump(host::kStadiumTable, 6372), "load", Dump(host::kStadiumTable, 6372)});
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_CONTAINS(Log(host), "Module(StadiumSelector) is enable, but fail to load ");
}

// ---- Fixed patches ----------------------------------------------------------

class FixedPatchesHost : public ::testing::TestWithParam<const char*> {};

TEST_P(FixedPatchesHost, AreWrittenWithEveryModuleOff) {
  SynthHost host("fixed");
  std::string config = GetParam();
  if (!config.empty()) host.Game().WriteConfig(config);
  // The byte written into name table entry 12 is made something else than
  // 12 first (the synthetic host's own value there happens to be 12).
  const uintptr_t entry12 = host::kNameTable + 12 * host::kNameEntrySize;
  static_assert(host::kNameEntry12Byte == host::kNameTable + 12 * host::kNameEntrySize + 1,
                "the second byte of entry 12");
  std::vector<std::string> commands = {"poke " + Hex32(static_cast<uint32_t>(host::kNameEntry12Byte)) + " A5",
                                       Dump(entry12, 8), "load", Dump(host::kNameLookupSite, 7),
                                       Dump(entry12, 8)};
  for (uintptr_t place : host::kValue230Places) commands.push_back(Dump(place, 4));
  commands.push_back(Dump(host::kValue37Place, 4));
  commands.push_back(Dump(host::kValue43Place, 4));
  SynthOutput out = host.Run(commands);
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto all = out.Dumps();
  ASSERT_EQ(all.size(), 11u);
  const std::string entryBefore = all[0];
  std::vector<std::string> dumps(all.begin() + 1, all.end());
  EXPECT_EQ(static_cast<uint8_t>(dumps[0][0]), 0xE9);
  EXPECT_EQ(dumps[0].substr(5), std::string("\x90\x90"));
  // Entry 12: its second byte is 12 now, the other seven are as they were.
  ASSERT_EQ(entryBefore.size(), 8u);
  ASSERT_EQ(dumps[1].size(), 8u);
  EXPECT_EQ(static_cast<uint8_t>(entryBefore[1]), 0xA5);
  EXPECT_EQ(static_cast<uint8_t>(dumps[1][1]), 12);
  EXPECT_EQ(dumps[1].substr(0, 1) + dumps[1].substr(2), entryBefore.substr(0, 1) + entryBefore.substr(2));
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(dumps[2 + k], std::string("\xE6\0\0\0", 4)) << k;
  EXPECT_EQ(dumps[8], std::string("\x25\0\0\0", 4));
  EXPECT_EQ(dumps[9], std::string("\x2B\0\0\0", 4));
}

INSTANTIATE_TEST_SUITE_P(
    Configs, FixedPatchesHost,
    ::testing::Values("",  // no korvalin.xml at all
                      "<KORVALIN><Configuration><Modules>"
                      "<Module name=\"MusicSelector\" enable=\"0\" config=\"m.xml\"/>"
                      "<Module name=\"StadiumSelector\" enable=\"0\" config=\"s.xml\"/>"
                      "<Module name=\"SpeedAdjust\" enable=\"0\" ratio=\"2\"/>"
                      "<Module name=\"AFSPatch\" enable=\"0\"/>"
                      "</Modules></Configuration></KORVALIN>"));

// ---- Name lookup through the detour ------------------------------------------

// Flag settings the lookups run with; the detour's compare must not show.
const uint32_t kFlagSettings[] = {0x000u, 0x8D5u, 0x041u, 0x880u};

// Runs the name lookup for `entry` with each flag setting, before and after
// the library loads, reading the name that ECX points to after each run.
SynthOutput LookUp(SynthHost& host, uint32_t entry) {
  std::vector<std::string> runs;
  for (uint32_t flags : kFlagSettings) {
    runs.push_back("run namelookup eax=" + std::to_string(entry) + " flags=" + Hex32(flags));
    runs.push_back("text " + CapturedWord(synth::kCapEcx));
  }
  std::vector<std::string> commands = runs;
  commands.push_back("load");
  commands.insert(commands.end(), runs.begin(), runs.end());
  commands.push_back("peek " + Hex32(static_cast<uint32_t>(host::kNameTable + 8 * entry)));
  return host.Run(commands);
}

struct NameCase {
  uint32_t entry;
  const char* hostName;
  bool overridden;
};

class NameLookupHost : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameLookupHost, GivesTheNameAndKeepsEveryOtherRegister) {
  const NameCase& c = GetParam();
  const size_t n = sizeof(kFlagSettings) / sizeof(kFlagSettings[0]);
  SynthHost host("names");
  SynthOutput out = LookUp(host, c.entry);
  ASSERT_TRUE(out.Ok()) << out.Output();
  auto runs = out.Runs();
  auto texts = out.Texts();
  auto peeks = out.Peeks();
  ASSERT_EQ(runs.size(), 2 * n);
  ASSERT_EQ(texts.size(), 2 * n);
  ASSERT_EQ(peeks.size(), 1u);
  for (size_t k = 0; k < n; ++k) {
    uint32_t flags = kFlagSettings[k];
    // The host's own instruction, before the library.
    EXPECT_EQ(texts[k], c.hostName);
    // Through the detour.
    const SynthRegs& before = runs[k];
    const SynthRegs& r = runs[n + k];
    if (c.overridden) {
      EXPECT_EQ(texts[n + k], "TS_BG_12_Germany");
      EXPECT_NE(r.ecx, peeks[0]);
    } else {
      EXPECT_EQ(texts[n + k], c.hostName);
      EXPECT_EQ(r.ecx, peeks[0]);
    }
    // Every other register, the stack pointer and the flags as they were.
    EXPECT_EQ(r.eax, c.entry);
    EXPECT_EQ(r.edx, synth::kDefaultEdx);
    EXPECT_EQ(r.ebx, synth::kDefaultEbx);
    EXPECT_EQ(r.ebp, synth::kDefaultEbp);
    EXPECT_EQ(r.esi, synth::kDefaultEsi);
    EXPECT_EQ(r.edi, synth::kDefaultEdi);
    EXPECT_EQ(r.esp, r.espin);
    EXPECT_EQ(r.eflags, before.eflags) << "flags " << flags;
    EXPECT_EQ(r.eflags & synth::kSettableFlags, flags & synth::kSettableFlags) << flags;
    // The stack at and above ESP is untouched.
    ASSERT_EQ(r.stackBefore.size(), synth::kStackWindow);
    ASSERT_EQ(r.stackAfter.size(), synth::kStackWindow);
    EXPECT_EQ(r.stackAfter.substr(synth::kStackWindowBelow),
              r.stackBefore.substr(synth::kStackWindowBelow));
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, NameLookupHost,
                         ::testing::Values(NameCase{11, "HOST_NAME_11", false},
                                           NameCase{12, "HOST_NAME_12", true},
                                           NameCase{13, "HOST_NAME_13", false},
                                           NameCase{0, "HOST_NAME_00", false}));

}  // namespace
