// The attach sequence end to end: korvalin.dll loaded by a plain program in a
// temporary game folder with a real korvalin.xml, and log.txt read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/contains.h"
#include "support/win_fixture.h"

using testsupport::FileExists;
using testsupport::GameFolder;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::WriteFileBytes;

namespace {

const char kBanner[] = "korvalin 1.3.3.4 (c) the korvalin authors, all rights reserved\r\n";
const char kRule[] = "============================================================\r\n";

// loader.exe is no game: the comparison with the game's code is switched off
// (GameCheck 0), so that the attach sequence runs as it does in the game.
const char kNoGameCheck[] = "      <GameCheck>0</GameCheck>\r\n";

std::string Config(const std::string& log, const std::string& modules,
                   const std::string& gameCheck = kNoGameCheck) {
  return "<?xml version=\"1.0\"?>\r\n<KORVALIN>\r\n  <Configuration>\r\n    <Debug>\r\n"
         "      <Console>0</Console>\r\n      <Log>" + log + "</Log>\r\n" + gameCheck +
         "    </Debug>\r\n"
         "    <Modules>\r\n" + modules + "    </Modules>\r\n  </Configuration>\r\n</KORVALIN>\r\n";
}

class Attach : public ::testing::Test {
 protected:
  Attach() : game_("attach", {"loader.exe"}) {}

  // Loads the library into a fresh process; the loader reports a refused
  // load (DllMain returning FALSE) with a non-zero exit code. With the
  // console on, the process's standard output moves to the console.
  void Load(bool consoleOn = false) {
    auto run = RunProgram("\"" + (game_ / "loader.exe") + "\"", game_.Path());
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    if (!consoleOn) {
      ASSERT_CONTAINS(run.output, "korvalin.dll loaded");
    }
  }

  // Loads the library into a fresh process that has a console of its own
  // (a window-less one, which can be read back): the library's console
  // lines go there. Answers the loader's report.
  std::string LoadWithConsole() {
    auto run = RunProgram("\"" + (game_ / "loader.exe") + "\"", game_.Path(), std::string(),
                          CREATE_NO_WINDOW);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    return run.output;
  }

  // The console's lines up to the loader's own first line, each with a
  // carriage return and a line feed as the log file has them.
  static std::string ConsoleText(const std::string& report) {
    std::string text;
    size_t start = 0;
    while (start < report.size()) {
      size_t end = report.find('\n', start);
      if (end == std::string::npos) end = report.size();
      std::string line = report.substr(start, end - start);
      start = end + 1;
      if (line.compare(0, 9, "console: ") != 0) continue;
      if (line.compare(9, 8, "loader: ") == 0) break;  // the loader's own printf
      text += line.substr(9) + "\r\n";
    }
    return text;
  }

  std::string LogPath() const { return game_.ProductFolder() + "\\log.txt"; }

  std::string Log() const {
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(LogPath(), &bytes)) << "no log.txt";
    return bytes;
  }

  std::string Product() const { return game_.ProductFolder(); }

  GameFolder game_;
};

}  // namespace

TEST_F(Attach, LogHoldsTheBannerAndTheRule) {
  ASSERT_TRUE(game_.WriteConfig(Config("1", "")));
  Load();
  EXPECT_EQ(Log(), std::string(kBanner) + kRule);
}

TEST_F(Attach, NoLogUnlessLogIsOne) {
  for (const char* value : {"0", "", " 1", "yes"}) {
    ASSERT_TRUE(game_.WriteConfig(Config(value, "")));
    Load();
    EXPECT_FALSE(FileExists(LogPath())) << "Log '" << value << "'";
  }
}

TEST_F(Attach, MissingOrBrokenConfigurationOpensNothing) {
  Load();
  EXPECT_FALSE(FileExists(LogPath()));
  ASSERT_TRUE(game_.WriteConfig("<KORVALIN><Configuration><Debug><Log>1</Log></Debug>"));
  Load();
  EXPECT_FALSE(FileExists(LogPath()));
  ASSERT_TRUE(game_.WriteConfig(Config("1", "").substr(0, 10)));
  Load();
  EXPECT_FALSE(FileExists(LogPath()));
}

TEST_F(Attach, LogIsStartedAfreshAtEveryAttach) {
  ASSERT_TRUE(WriteFileBytes(LogPath(), "old lines of an earlier run\r\nmore\r\nand more\r\n"));
  ASSERT_TRUE(game_.WriteConfig(Config("1", "")));
  Load();
  EXPECT_EQ(Log(), std::string(kBanner) + kRule);
}

TEST_F(Attach, ModuleLinesInTheirFixedOrder) {
  // Written in the opposite order in the file; the list files do not exist.
  ASSERT_TRUE(game_.WriteConfig(Config(
      "1",
      "      <Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>patch</PatchFolder></Module>\r\n"
      "      <Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"0.5\"/>\r\n"
      "      <Module name=\"StadiumSelector\" enable=\"1\" file=\"stadium.xml\"/>\r\n"
      "      <Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>\r\n")));
  Load();
  EXPECT_EQ(Log(), std::string(kBanner) + kRule +
                       "Module(MusicSelector) is enable, but fail to load " + Product() +
                       "\\music.xml\r\n"
                       "Module(StadiumSelector) is enable, but fail to load " + Product() +
                       "\\stadium.xml\r\n"
                       "Module(SpeedAdjust) is enable, ratio is 0.5\r\n"
                       "Module(LoadAfsHook) is enable\r\n");
}

TEST_F(Attach, ListPathsRelativeAbsoluteAndMissing) {
  std::string absolute = game_ / "elsewhere\\stadium.xml";
  ASSERT_TRUE(game_.WriteConfig(Config(
      "1",
      "      <Module name=\"MusicSelector\" enable=\"1\"/>\r\n"
      "      <Module name=\"StadiumSelector\" enable=\"1\" config=\"" + absolute + "\"/>\r\n")));
  Load();
  std::string log = Log();
  EXPECT_CONTAINS(log, "Module(MusicSelector) is enable, but fail to load " + Product());
  EXPECT_CONTAINS(log, "Module(StadiumSelector) is enable, but fail to load " + absolute + "\r\n");
}

TEST_F(Attach, DisabledModulesWriteNothing) {
  ASSERT_TRUE(game_.WriteConfig(Config(
      "1",
      "      <Module name=\"MusicSelector\" enable=\"0\" config=\"music.xml\"/>\r\n"
      "      <Module name=\"SpeedAdjust\" enable=\"true\" ratio=\"2\"/>\r\n"
      "      <Module name=\"afspatch\" enable=\"1\"/>\r\n")));
  Load();
  EXPECT_EQ(Log(), std::string(kBanner) + kRule);
}

struct RatioCase {
  const char* attribute;  // the whole attribute text, or empty for none
  const char* line;       // the expected line, or empty for none
};

class AttachRatio : public Attach, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(AttachRatio, LineShowsTheTextAsWritten) {
  ASSERT_TRUE(game_.WriteConfig(Config(
      "1", std::string("      <Module name=\"SpeedAdjust\" enable=\"1\" ") + GetParam().attribute +
               "/>\r\n")));
  Load();
  EXPECT_EQ(Log(), std::string(kBanner) + kRule + GetParam().line) << GetParam().attribute;
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, AttachRatio,
    ::testing::Values(RatioCase{"ratio=\"1\"", ""}, RatioCase{"ratio=\"1.0\"", ""},
                      RatioCase{"ratio=\"1e0\"", ""}, RatioCase{"ratio=\" 1.000\"", ""},
                      RatioCase{"ratio=\"0.5\"", "Module(SpeedAdjust) is enable, ratio is 0.5\r\n"},
                      RatioCase{"ratio=\"2x\"", "Module(SpeedAdjust) is enable, ratio is 2x\r\n"},
                      RatioCase{"ratio=\"fast\"", "Module(SpeedAdjust) is enable, ratio is fast\r\n"},
                      RatioCase{"", "Module(SpeedAdjust) is enable, ratio is \r\n"}));

TEST_F(Attach, RatioComesFromTheFirstModuleOfTheName) {
  ASSERT_TRUE(game_.WriteConfig(Config(
      "1",
      "      <Module name=\"SpeedAdjust\" enable=\"0\" ratio=\"2\"/>\r\n"
      "      <Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"3\"/>\r\n")));
  Load();
  EXPECT_EQ(Log(), std::string(kBanner) + kRule + "Module(SpeedAdjust) is enable, ratio is 2\r\n");
}

TEST_F(Attach, ArchiveModuleWithoutPatchFolders) {
  ASSERT_TRUE(game_.WriteConfig(Config("1", "      <Module name=\"AFSPatch\" enable=\"1\"/>\r\n")));
  Load();
  EXPECT_EQ(Log(), std::string(kBanner) + kRule + "Module(LoadAfsHook) is enable\r\n");
}

const char kModules[] =
    "      <Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"2\"/>\r\n"
    "      <Module name=\"AFSPatch\" enable=\"1\"/>\r\n";

TEST_F(Attach, ALogThatCannotBeCreatedDoesNotStopTheModules) {
  // A folder named log.txt stands where the file should go.
  ASSERT_TRUE(CreateDirectoryA(LogPath().c_str(), nullptr));
  std::string config = Config("1", kModules);
  ASSERT_TRUE(game_.WriteConfig(config));
  auto run = RunProgram("\"" + (game_ / "loader.exe") + "\"", game_.Path());
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  // The speed module still replaced the program's counter import.
  EXPECT_CONTAINS(run.output, "loader: counter import replaced");
  DWORD attributes = GetFileAttributesA(LogPath().c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  // With the console on, the console says so, after the banner, and the
  // module lines follow.
  config.replace(config.find("<Console>0"), 10, "<Console>1");
  ASSERT_TRUE(game_.WriteConfig(config));
  std::string report = LoadWithConsole();
  EXPECT_CONTAINS(report, "loader: counter import replaced");
  std::string banner(kBanner);
  std::string rule(kRule);
  EXPECT_EQ(ConsoleText(report), banner + rule + "korvalin: cannot create " + LogPath() +
                                     ", logging is off\r\n"
                                     "Module(SpeedAdjust) is enable, ratio is 2\r\n"
                                     "Module(LoadAfsHook) is enable\r\n")
      << report;
}

TEST_F(Attach, ConsoleAndLogShowTheSameLines) {
  std::string config = Config("1", kModules);
  config.replace(config.find("<Console>0"), 10, "<Console>1");
  ASSERT_TRUE(game_.WriteConfig(config));
  std::string report = LoadWithConsole();
  const std::string lines = std::string(kBanner) + kRule +
                            "Module(SpeedAdjust) is enable, ratio is 2\r\n"
                            "Module(LoadAfsHook) is enable\r\n";
  EXPECT_EQ(Log(), lines);
  EXPECT_EQ(ConsoleText(report), lines) << report;
}

// Loaded into a program that is not the game (as a launcher started with
// another program does), the library says so after the banner and starts
// nothing: the speed module does not replace the program's counter import.
TEST_F(Attach, InAProgramThatIsNotTheGameNothingStarts) {
  ASSERT_TRUE(game_.WriteConfig(Config("1", kModules, "")));
  auto run = RunProgram("\"" + (game_ / "loader.exe") + "\"", game_.Path());
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(run.output.find("loader: counter import replaced"), std::string::npos) << run.output;
  EXPECT_EQ(Log(), std::string(kBanner) + kRule +
                       "korvalin: this is not the game build korvalin supports (the code at 004DE6C9 "
                       "differs); nothing was changed\r\n");
}
