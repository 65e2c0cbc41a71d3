// End to end in the synthetic host: the library compares the game's code
// sites before it writes anything. A site that another program changed keeps
// only the part that writes there from starting; a program whose sites all
// differ is not the game, and nothing at all is written into it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "patch/host_addresses.h"
#include "patch/host_code.h"
#include "support/synth_host.h"

using testsupport::Hex32;
using testsupport::SynthField;
using testsupport::SynthHost;
using testsupport::SynthOutput;

namespace {

const char kMusicList[] =
    "<KORVALIN><MusicSelector><Music name=\"Check Title\" artist=\"Check Artist\" index=\"3\"/>"
    "</MusicSelector></KORVALIN>";

// Every module on, the log on, and `debug` added to the Debug element.
std::string Config(const std::string& debug = "") {
  return "<KORVALIN><Configuration><Debug><Log>1</Log>" + debug +
         "</Debug><Modules>"
         "<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>"
         "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"2\"/>"
         "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>patch</PatchFolder></Module>"
         "</Modules></Configuration></KORVALIN>";
}

void MakeGame(SynthHost& host, const std::string& config) {
  host.Game().WriteConfig(config);
  testsupport::WriteFileBytes(host.Game().ProductFolder() + "\\music.xml", kMusicList);
}

// The log's lines after the banner and the rule.
std::vector<std::string> LogAfterBanner(SynthHost& host) {
  std::string log;
  testsupport::ReadFileBytes(host.Game().ProductFolder() + "\\log.txt", &log);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(start, end - start));
    start = end + 2;
  }
  if (lines.size() < 2 || lines[0].compare(0, 9, "korvalin ") != 0 ||
      lines[1] != std::string(60, '=')) {
    ADD_FAILURE() << "no banner and rule in the log:\n" << log;
    return lines;
  }
  return std::vector<std::string>(lines.begin() + 2, lines.end());
}

std::string Poke(uintptr_t address, const std::string& hex) {
  return "poke " + Hex32(static_cast<uint32_t>(address)) + " " + hex;
}

std::string Dump(uintptr_t address, size_t length) {
  return "dump " + Hex32(static_cast<uint32_t>(address)) + " " + std::to_string(length);
}

std::string MusicLine(SynthHost& host) {
  return "Module(MusicSelector) is enable, " + host.Game().ProductFolder() + "\\music.xml is loaded";
}

// What each part of the library left in the host, read after the load (the
// first commands that dump, read the counter and peek): the first byte of
// archive site 1, the name lookup's first byte, the counter
// through the host's import (real 300), the first music record's index.
struct Effects {
  uint8_t archiveSite = 0;
  uint8_t nameSite = 0;
  std::string counter;
  uint32_t musicIndex = 0;
};

std::vector<std::string> EffectCommands() {
  return {Dump(host::kJobDispatchSite, 1), Dump(host::kNameLookupSite, 1), "qpc",
          "peek " + Hex32(static_cast<uint32_t>(host::kMusicTable))};
}

Effects ReadEffects(const SynthOutput& out) {
  Effects e;
  auto dumps = out.Dumps();
  auto qpc = out.LinesOf("qpc");
  auto peeks = out.Peeks();
  if (dumps.size() < 2 || qpc.empty() || peeks.empty()) {
    ADD_FAILURE() << "missing effect lines:\n" << out.Output();
    return e;
  }
  e.archiveSite = static_cast<uint8_t>(dumps[0][0]);
  e.nameSite = static_cast<uint8_t>(dumps[1][0]);
  e.counter = SynthField(qpc.back(), "host");
  e.musicIndex = peeks.back() & 0xFFFF;
  return e;
}

TEST(GameCheck, ASiteChangedBeforeTheLoadKeepsOnlyThePartThatWritesThere) {
  // A site that another program hooked keeps only the part that writes there
  // from starting; a site that differs in any other way is another build of
  // the game, in which nothing at all is written: no code, no table, not the
  // counter import, not the fixed values.
  enum class Verdict { Hooked, OtherBuild, Same };
  struct Case {
    const char* what;
    uintptr_t address;  // where the change is poked
    const char* bytes;
    Verdict verdict;
    const char* line;   // the one line about it, "" for none
    bool archives;      // the archive sites are written (when hooked)
    bool fixed;         // the fixed patches are written (when hooked)
  } cases[] = {
      {"archive site 7, a breakpoint", host::kTableSizeSite, "CC", Verdict::Hooked,
       "korvalin: the code at 004D0409 is not as expected (another program may have changed it); "
       "Module(AFSPatch) is not started",
       false, true},
      {"archive site 4, a jump through an address", host::kEventCreateSite, "FF2500104000",
       Verdict::Hooked,
       "korvalin: the code at 004D28ED is not as expected (another program may have changed it); "
       "Module(AFSPatch) is not started",
       false, true},
      {"the name lookup, a jump over it", host::kNameLookupSite, "E902000000", Verdict::Hooked,
       "korvalin: the code at 00503EB7 is not as expected (another program may have changed it); "
       "the fixed patches are not written",
       true, false},
      {"archive site 4, another import slot in its operand", host::kEventCreateSite + 2, "00104000",
       Verdict::OtherBuild,
       "korvalin: this is not the game build korvalin supports (the code at 004D28ED differs); "
       "nothing was changed",
       false, false},
      {"archive site 1, its last byte", host::kJobDispatchSite + 15, "01", Verdict::OtherBuild,
       "korvalin: this is not the game build korvalin supports (the code at 004DE6C9 differs); "
       "nothing was changed",
       false, false},
      {"the name lookup, another table", host::kNameLookupSite + 6, "02", Verdict::OtherBuild,
       "korvalin: this is not the game build korvalin supports (the code at 00503EB7 differs); "
       "nothing was changed",
       false, false},
      {"site 5's move in its other encoding", host::kEventCloseSite + 9, "89F1", Verdict::Same, "",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SynthHost host("gamecheck-one");
    MakeGame(host, Config());
    std::vector<std::string> commands = {"fakecounter 300", Poke(c.address, c.bytes), "load"};
    for (const std::string& e : EffectCommands()) commands.push_back(e);
    commands.push_back(Dump(host::kValue230Places[0], 4));
    commands.push_back("import Kernel32.dll QueryPerformanceCounter");
    SynthOutput out = host.Run(commands);
    ASSERT_TRUE(out.Ok()) << out.Output();
    const Effects e = ReadEffects(out);
    const std::vector<std::string> imports = out.LinesOf("import");
    ASSERT_EQ(imports.size(), 1u) << out.Output();
    const bool counterImportReal = SynthField(imports[0], "value") == SynthField(imports[0], "real");

    if (c.verdict == Verdict::OtherBuild) {
      EXPECT_EQ(LogAfterBanner(host), std::vector<std::string>({c.line}));
      EXPECT_EQ(e.archiveSite, 0x8B);
      EXPECT_EQ(e.nameSite, 0x8B);
      EXPECT_EQ(out.Dumps().back(), std::string("\x00\x00\xF0\xF1", 4));  // no fixed value
      EXPECT_EQ(e.counter, "300");  // the host's counter import is its own
      EXPECT_TRUE(counterImportReal) << imports[0];
      EXPECT_NE(e.musicIndex, 3u);  // nor the music table
      continue;
    }
    std::vector<std::string> expected = {MusicLine(host), "Module(SpeedAdjust) is enable, ratio is 2"};
    if (c.archives) expected.push_back("Module(LoadAfsHook) is enable");
    if (!c.archives) expected.push_back(c.line);
    if (!c.fixed) expected.push_back(c.line);
    EXPECT_EQ(LogAfterBanner(host), expected);

    EXPECT_EQ(e.archiveSite, c.archives ? 0xE8 : 0x8B);
    if (c.fixed) {
      EXPECT_EQ(e.nameSite, 0xE9);
      EXPECT_EQ(out.Dumps().back(), std::string("\xE6\x00\x00\x00", 4));
    } else {
      EXPECT_EQ(e.nameSite, 0xE9);  // the other program's jump, left alone
      EXPECT_EQ(out.Dumps().back(), std::string("\x00\x00\xF0\xF1", 4));
    }
    EXPECT_EQ(e.counter, "600");    // the speed module works
    EXPECT_FALSE(counterImportReal) << imports[0];
    EXPECT_EQ(e.musicIndex, 3u);    // and the music table was written
  }
}

// Every site as another program would have it.
std::vector<std::string> ChangeEverySite() {
  std::vector<std::string> pokes;
  for (const host::SiteCode& site : host::kSiteCode) pokes.push_back(Poke(site.start, "CC"));
  return pokes;
}

TEST(GameCheck, InAProgramWhoseSitesAllDifferNothingIsWritten) {
  SynthHost host("gamecheck-none");
  MakeGame(host, Config());
  std::vector<std::string> commands = ChangeEverySite();
  commands.insert(commands.begin(), "fakecounter 300");
  for (const char* c : {"snapshot", "load", "compare", "qpc"}) commands.push_back(c);
  SynthOutput out = host.Run(commands);
  ASSERT_TRUE(out.Ok()) << out.Output();

  // The whole game range and the import tables, byte for byte as before.
  auto compares = out.LinesOf("compare");
  ASSERT_EQ(compares.size(), 1u);
  EXPECT_EQ(SynthField(compares[0], "differ"), "0") << compares[0];
  auto snapshots = out.LinesOf("snapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_GT(std::stoul(SynthField(snapshots[0], "bytes")), 0x1530000ul);
  EXPECT_EQ(SynthField(out.LinesOf("qpc")[0], "host"), "300");

  EXPECT_EQ(LogAfterBanner(host),
            std::vector<std::string>({"korvalin: this is not the game build korvalin supports (the "
                                      "code at 004DE6C9 differs); nothing was changed"}));
}

TEST(GameCheck, GameCheckZeroSkipsTheComparison) {
  struct Case {
    const char* setting;
    bool checked;
  } cases[] = {{"<GameCheck>0</GameCheck>", false},
               {"<GameCheck>1</GameCheck>", true},
               {"<GameCheck>off</GameCheck>", true},
               {"<GameCheck></GameCheck>", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SynthHost host("gamecheck-off");
    MakeGame(host, Config(c.setting));
    std::vector<std::string> commands = ChangeEverySite();
    commands.insert(commands.begin(), "fakecounter 300");
    commands.push_back("load");
    for (const std::string& e : EffectCommands()) commands.push_back(e);
    SynthOutput out = host.Run(commands);
    ASSERT_TRUE(out.Ok()) << out.Output();
    const Effects e = ReadEffects(out);
    if (c.checked) {
      EXPECT_EQ(LogAfterBanner(host).size(), 1u);
      EXPECT_EQ(e.archiveSite, 0xCC);
      EXPECT_EQ(e.nameSite, 0xCC);
      EXPECT_EQ(e.counter, "300");
    } else {
      // Written as into the game, whatever was there.
      EXPECT_EQ(LogAfterBanner(host),
                std::vector<std::string>({MusicLine(host), "Module(SpeedAdjust) is enable, ratio is 2",
                                          "Module(LoadAfsHook) is enable"}));
      EXPECT_EQ(e.archiveSite, 0xE8);
      EXPECT_EQ(e.nameSite, 0xE9);
      EXPECT_EQ(e.counter, "600");
      EXPECT_EQ(e.musicIndex, 3u);
    }
  }
}

}  // namespace
