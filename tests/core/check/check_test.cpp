// korvalin-check on game folders made by the tests: the configuration, the
// modules, the list files, the archives and their patch folders, and the
// program's exit status and JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "common/little_endian.h"
#include "tools/check/check_fs.h"
#include "tools/check/checker.h"
#include "tools/check/report_words.h"
#include "tools/common/json_writer.h"
#include "support/afs_writer.h"
#include "support/contains.h"
#include "support/dll_image.h"
#include "support/game_exe.h"
#include "support/loader_mapping.h"
#include "support/mini_json.h"
#include "support/program_run.h"
#include "support/temp_text.h"

namespace fs = std::filesystem;
using testsupport::JsonReader;
using testsupport::JsonValue;

namespace {

// A game folder under the temporary folder, with korvalin\ and img\,
// removed at the end.
class GameDir {
 public:
  GameDir() {
    static int counter = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() /
            ("korvalin-check-" + std::to_string(stamp % 1000000007) + "-" + std::to_string(++counter));
    fs::remove_all(root_);
    fs::create_directories(root_ / "korvalin");
    fs::create_directories(root_ / "img");
  }
  ~GameDir() {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  // `relative` uses '/' between its parts.
  void Write(const std::string& relative, const std::string& bytes) const {
    const fs::path path = (root_ / relative).make_preferred();
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void Folder(const std::string& relative) const {
    fs::create_directories((root_ / relative).make_preferred());
  }
  void Remove(const std::string& relative) const { fs::remove_all((root_ / relative).make_preferred()); }
  std::string Path() const { return root_.string(); }
  std::string Native(const std::string& relative) const {
    return (root_ / relative).make_preferred().string();
  }

  void Config(const std::string& modules, const std::string& debug = "") const {
    Write("korvalin/korvalin.xml", "<KORVALIN>\n<Configuration>\n" + debug + "<Modules>\n" + modules +
                                       "</Modules>\n</Configuration>\n</KORVALIN>\n");
  }

 private:
  fs::path root_;
};

check::Report CheckGame(const GameDir& game) {
  check::Report report;
  std::string error;
  EXPECT_TRUE(check::RunCheck(game.Path(), &report, &error)) << error;
  return report;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

std::vector<std::string> Messages(const std::vector<check::Finding>& findings) {
  std::vector<std::string> lines;
  for (const check::Finding& f : findings) lines.push_back(f.message);
  return lines;
}

int CountContaining(const std::vector<check::Finding>& findings, const std::string& part) {
  return CountContaining(Messages(findings), part);
}

std::string Joined(const std::vector<check::Finding>& findings) { return Joined(Messages(findings)); }

// The report as korvalin-check prints it.
std::string TextOf(const check::Report& report) {
  testsupport::TempText out;
  check::WriteText(report, out.File());
  return out.Text();
}

// The findings of one code.
std::vector<check::Finding> OfCode(const std::vector<check::Finding>& findings, check::FindingCode code) {
  std::vector<check::Finding> found;
  for (const check::Finding& f : findings) {
    if (f.code == code) found.push_back(f);
  }
  return found;
}

const check::ModuleCheck& Module(const check::Report& report, const std::string& name) {
  for (const check::ModuleCheck& m : report.modules) {
    if (m.name == name) return m;
  }
  static const check::ModuleCheck kNone;
  ADD_FAILURE() << "no module " << name;
  return kNone;
}

const check::ArchiveCheck* Archive(const check::Report& report, const std::string& file) {
  for (const check::ArchiveCheck& a : report.archives) {
    if (a.file == file) return &a;
  }
  return nullptr;
}

std::string MusicList(int count, const std::string& nameOf = "Track") {
  std::string xml = "<KORVALIN>\n<MusicSelector>\n";
  for (int i = 0; i < count; ++i) {
    xml += "<Music name=\"" + nameOf + " " + std::to_string(i) + "\" artist=\"A\" index=\"" +
           std::to_string(i) + "\"/>\n";
  }
  return xml + "</MusicSelector>\n</KORVALIN>\n";
}

std::string StadiumList(const std::vector<std::string>& names) {
  std::string xml = "<KORVALIN>\n<StadiumSelector>\n";
  for (const std::string& name : names) {
    xml += "<Stadium name=\"" + name + "\" city=\"C\" audience=\"12,000\" licensed=\"300\"/>\n";
  }
  return xml + "</StadiumSelector>\n</KORVALIN>\n";
}

// Every module on, with lists and patch files that all load.
void MakeCleanGame(const GameDir& game) {
  game.Config(
      "<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>\n"
      "<Module name=\"StadiumSelector\" enable=\"1\" file=\"lists\\stadium.xml\"/>\n"
      "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"1.25\"/>\n"
      "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>patch</PatchFolder>"
      "<PatchFolder>more</PatchFolder></Module>\n",
      "<Debug><Console>0</Console><Log>1</Log></Debug>\n");
  game.Write("korvalin/music.xml", MusicList(3));
  game.Write("korvalin/lists/stadium.xml", StadiumList({"Arena", "Park"}));
  game.Write("img/X.afs", testsupport::AfsNumberedImage(20));
  game.Write("img/Y.afs", testsupport::AfsNumberedImage(5));
  game.Write("korvalin/patch/X.afs/ab_12.bin", std::string(100, 'p'));
  game.Write("korvalin/patch/X.afs/x_y_7.ADX", std::string(7, 'q'));
  game.Write("korvalin/more/X.afs/zz_3.bin", std::string(33, 'r'));
}

}  // namespace

// ------------------------------------------------------------------ a clean folder

TEST(Check, ACleanFolderLoadsEverything) {
  GameDir game;
  MakeCleanGame(game);
  const check::Report report = CheckGame(game);
  EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
  EXPECT_TRUE(report.warnings.empty()) << Joined(report.warnings);
  EXPECT_EQ(report.ExitCode(), 0);
  EXPECT_TRUE(report.config.loaded);
  EXPECT_TRUE(report.log);
  EXPECT_FALSE(report.console);
  EXPECT_EQ(report.logPath, game.Native("korvalin/log.txt"));

  const check::ModuleCheck& music = Module(report, "MusicSelector");
  EXPECT_TRUE(music.enabled);
  EXPECT_EQ(music.list.attribute, "config");
  EXPECT_EQ(music.list.path, game.Native("korvalin/music.xml"));
  EXPECT_TRUE(music.list.loads);
  EXPECT_EQ(music.list.elements, 3);
  EXPECT_EQ(music.list.filled, 3);
  EXPECT_EQ(music.list.recordLimit, 50);
  // "Track 0" .. "Track 2" and "A" three times, each with its zero byte.
  EXPECT_EQ(music.list.areaUsed, 3u * 8u + 3u * 2u);

  const check::ModuleCheck& stadium = Module(report, "StadiumSelector");
  EXPECT_EQ(stadium.list.attribute, "file");
  EXPECT_EQ(stadium.list.path, game.Native("korvalin/lists/stadium.xml"));
  EXPECT_EQ(stadium.list.recordLimit, 27);
  ASSERT_EQ(stadium.list.entries.size(), 2u);
  // Numbers as the library stores them.
  bool sawAudience = false, sawLicensed = false;
  for (const auto& number : stadium.list.entries[0].numbers) {
    if (number.first == "audience") sawAudience = number.second == 12;
    if (number.first == "licensed") sawLicensed = number.second == 44;
  }
  EXPECT_TRUE(sawAudience);
  EXPECT_TRUE(sawLicensed);

  const check::ModuleCheck& speed = Module(report, "SpeedAdjust");
  EXPECT_TRUE(speed.speed.accepted);
  EXPECT_DOUBLE_EQ(speed.speed.used, 1.25);

  ASSERT_EQ(report.archives.size(), 2u);
  const check::ArchiveCheck* x = Archive(report, "X.afs");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->table, AfsTableResult::Ok);
  EXPECT_EQ(x->entryCount, 20u);
  ASSERT_EQ(x->files.size(), 3u);
  struct Want {
    const char* name;
    int32_t entry;
    uint64_t size;
  } wants[] = {{"ab_12.bin", 12, 100}, {"x_y_7.ADX", 7, 7}, {"zz_3.bin", 3, 33}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(x->files[i].name, wants[i].name);
    EXPECT_EQ(x->files[i].outcome, PatchFileOutcome::Registered);
    EXPECT_EQ(x->files[i].entry, wants[i].entry);
    EXPECT_EQ(x->files[i].size, wants[i].size);
    EXPECT_EQ(x->files[i].archiveSize, 32u);  // the archive's own entry
  }
  const check::ArchiveCheck* y = Archive(report, "Y.afs");
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(y->folders.size(), 2u);
  EXPECT_EQ(y->folders[0].outcome, check::FolderOutcome::Missing);  // no Y.afs folder: not a problem
  EXPECT_TRUE(y->files.empty());
}

// ------------------------------------------------------------ the configuration

TEST(Check, ABrokenConfigurationGivesItsMessageWithLineAndColumn) {
  struct Case {
    const char* text;
    int32_t line;
    int32_t column;
    const char* part;  // of the status message
  } cases[] = {
      // An end tag's offset is that of its slash.
      {"<KORVALIN>\n  <Configuration>\n  </Config>\n</KORVALIN>\n", 3, 4, "does not match"},
      {"<KORVALIN>\r\n<Configuration>\r\n", 2, 1, "not ended"},
      {"<KORVALIN>\n<Configuration>\n</Configuration>\n</KORVALIN>\n<Second/>", 5, 1, "sibling"},
      {"<KORVALIN>\n\n   <!-- open", 3, 4, "unterminated"},
  };
  for (const Case& c : cases) {
    GameDir game;
    game.Write("korvalin/korvalin.xml", c.text);
    const check::Report report = CheckGame(game);
    EXPECT_FALSE(report.config.loaded) << c.text;
    EXPECT_CONTAINS(report.config.message, c.part);
    EXPECT_TRUE(report.config.hasPosition) << report.config.message;
    EXPECT_EQ(report.config.position.line, c.line) << report.config.message;
    EXPECT_EQ(report.config.position.column, c.column) << report.config.message;
    EXPECT_EQ(report.ExitCode(), 1);
    EXPECT_EQ(CountContaining(report.problems, "line " + std::to_string(c.line) + ", column " +
                                                   std::to_string(c.column)),
              1)
        << Joined(report.problems);
    for (const check::ModuleCheck& m : report.modules) EXPECT_FALSE(m.enabled);
  }
}

TEST(Check, AMissingOrRootlessConfigurationIsAProblem) {
  {
    GameDir game;
    const check::Report report = CheckGame(game);
    EXPECT_FALSE(report.config.loaded);
    EXPECT_FALSE(report.config.hasPosition);
    EXPECT_EQ(report.ExitCode(), 1);
    EXPECT_EQ(CountContaining(report.problems, "korvalin.xml cannot be loaded"), 1);
  }
  {
    GameDir game;
    game.Write("korvalin/korvalin.xml", "<korvalin><Configuration/></korvalin>");
    const check::Report report = CheckGame(game);
    EXPECT_TRUE(report.config.loaded);
    EXPECT_FALSE(report.configStructure);
    EXPECT_EQ(report.ExitCode(), 1);
  }
}

TEST(Check, ModuleElementsThatSwitchNothingOnAreWarnedAbout) {
  GameDir game;
  game.Config(
      "<Module name=\"musicselector\" enable=\"1\" config=\"m.xml\"/>\n"
      "<Module name=\"StadiumSelector\" enable=\"true\"/>\n"
      "<Module name=\"SpeedAdjust\" enable=\"0\" ratio=\"2\"/>\n"
      "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"3\"/>\n");
  const check::Report report = CheckGame(game);
  EXPECT_FALSE(Module(report, "MusicSelector").enabled);
  EXPECT_FALSE(Module(report, "StadiumSelector").enabled);
  EXPECT_TRUE(Module(report, "SpeedAdjust").enabled);
  // The ratio comes from the first element, as the library takes it.
  EXPECT_EQ(Module(report, "SpeedAdjust").speed.ratioText, "2");
  EXPECT_EQ(CountContaining(report.warnings, "\"musicselector\""), 1) << Joined(report.warnings);
  EXPECT_EQ(CountContaining(report.warnings, "enable=\"true\""), 1);
  EXPECT_EQ(CountContaining(report.warnings, "more than one Module SpeedAdjust"), 1);
  EXPECT_EQ(report.ExitCode(), 0) << Joined(report.problems);
}

TEST(Check, TheSpeedRatioIsReadAsTheLibraryReadsIt) {
  struct Case {
    const char* ratio;
    bool installed;
    bool accepted;
    double used;
    int exitCode;
  } cases[] = {
      {"1", false, false, 1.0, 0},    {"1e0", false, false, 1.0, 0}, {"0.5", true, true, 0.5, 0},
      {"2x", true, true, 2.0, 0},     {"", true, false, 1.0, 1},     {"fast", true, false, 1.0, 1},
      {"-2", true, false, 1.0, 1},    {"20000", true, true, 20000.0, 0},
      {"30000", true, false, 1.0, 1}, {"1e39", true, false, 1.0, 1},
  };
  for (const Case& c : cases) {
    GameDir game;
    game.Config(std::string("<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"") + c.ratio + "\"/>\n");
    const check::Report report = CheckGame(game);
    const check::SpeedCheck& speed = Module(report, "SpeedAdjust").speed;
    EXPECT_EQ(speed.installed, c.installed) << c.ratio;
    EXPECT_EQ(speed.accepted, c.accepted) << c.ratio;
    EXPECT_DOUBLE_EQ(speed.used, c.used) << c.ratio;
    EXPECT_EQ(report.ExitCode(), c.exitCode) << c.ratio << "\n" << Joined(report.problems);
    if (c.used == 1.0 && std::atof(c.ratio) > 1.0) {
      EXPECT_EQ(CountContaining(report.problems, "would stop the game's clock"), 1) << c.ratio;
    }
  }
}

// ------------------------------------------------------------------ list files

TEST(Check, ListEntriesPastTheTableAreCut) {
  GameDir game;
  game.Config(
      "<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>\n"
      "<Module name=\"StadiumSelector\" enable=\"1\" config=\"stadium.xml\"/>\n");
  game.Write("korvalin/music.xml", MusicList(53));
  std::vector<std::string> stadiums(28, "S");
  stadiums[2] = std::string(110, 'n');
  game.Write("korvalin/stadium.xml", StadiumList(stadiums));
  const check::Report report = CheckGame(game);
  EXPECT_EQ(report.ExitCode(), 1);

  const check::ListCheck& music = Module(report, "MusicSelector").list;
  EXPECT_EQ(music.elements, 53);
  EXPECT_EQ(music.filled, 50);
  ASSERT_EQ(music.entries.size(), 53u);
  EXPECT_EQ(music.entries[49].record, 49);
  EXPECT_TRUE(music.entries[49].cut.empty());
  for (int i = 50; i < 53; ++i) {
    EXPECT_EQ(music.entries[i].record, -1);
    EXPECT_EQ(music.entries[i].cut.size(), 1u);
  }
  EXPECT_EQ(CountContaining(report.problems, "elements 51 to 53 are not read"), 1) << Joined(report.problems);

  const check::ListCheck& stadium = Module(report, "StadiumSelector").list;
  EXPECT_EQ(stadium.elements, 28);
  EXPECT_EQ(stadium.filled, 27);
  ASSERT_EQ(stadium.entries[2].cut.size(), 1u);
  EXPECT_CONTAINS(stadium.entries[2].cut[0], "\"" + std::string(102, 'n') + "\"");
  EXPECT_EQ(CountContaining(report.problems, "Stadium 3: name cut to 102 bytes"), 1);
  EXPECT_EQ(CountContaining(report.problems, "elements 28 to 28 are not read"), 1);
}

TEST(Check, TextsThatDoNotFitInTheStringAreaAreNamed) {
  GameDir game;
  game.Config("<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>\n");
  // 50 titles "ttt... <i>" of 398 or 399 characters and 50 artists "A":
  // 10 * 399 + 40 * 400 + 50 * 2 bytes, more than the 16384 of the area.
  game.Write("korvalin/music.xml", MusicList(50, std::string(396, 't')));
  const check::Report report = CheckGame(game);
  const check::ListCheck& music = Module(report, "MusicSelector").list;
  EXPECT_EQ(music.areaNeeded, 10u * 399u + 40u * 400u + 50u * 2u);
  EXPECT_LE(music.areaUsed, 16384u);
  // Titles stop fitting after 40 tracks (10 * 401 + 30 * 402 bytes with
  // their artists); then only the short artists still fit.
  int dropped = 0;
  for (const check::ListEntry& entry : music.entries) {
    for (const std::string& cut : entry.cut) {
      EXPECT_CONTAINS(cut, "name not stored");
      ++dropped;
    }
  }
  EXPECT_EQ(dropped, 10);
  EXPECT_TRUE(music.entries[39].cut.empty());
  EXPECT_EQ(music.entries[40].cut.size(), 1u);
  EXPECT_EQ(CountContaining(report.problems, "10 texts are not stored"), 1) << Joined(report.problems);
}

TEST(Check, ListFilesThatDoNotLoad) {
  struct Case {
    const char* module;
    const char* attributes;
    const char* file;  // written to korvalin/list.xml when not null
    const char* problem;
  } cases[] = {
      {"MusicSelector", "", nullptr, "neither config nor file names a list file"},
      {"MusicSelector", "config=\"list.xml\"", nullptr,
       "cannot be loaded"},
      {"MusicSelector", "config=\"list.xml\"", nullptr,
       "; put the list file there, or correct the path in korvalin.xml (the table stays as the game has it)"},
      {"MusicSelector", "config=\"list.xml\"", "<KORVALIN><MusicSelector>", "; mend the file there (the table"},
      {"MusicSelector", "config=\"list.xml\"", "<KORVALIN><MusicSelector>", "(line 1, column 11)"},
      {"MusicSelector", "config=\"list.xml\"", "<Other><MusicSelector/></Other>", "no KORVALIN root"},
      {"StadiumSelector", "file=\"list.xml\"", "<KORVALIN><MusicSelector/></KORVALIN>",
       "no StadiumSelector element"},
  };
  for (const Case& c : cases) {
    GameDir game;
    game.Config(std::string("<Module name=\"") + c.module + "\" enable=\"1\" " + c.attributes + "/>\n");
    if (c.file != nullptr) game.Write("korvalin/list.xml", c.file);
    const check::Report report = CheckGame(game);
    EXPECT_EQ(report.ExitCode(), 1) << c.problem;
    EXPECT_EQ(CountContaining(report.problems, c.problem), 1) << Joined(report.problems);
  }
}

TEST(Check, ARelativePathWithBackslashesLiesInTheProductFolder) {
  GameDir game;
  game.Config("<Module name=\"MusicSelector\" enable=\"1\" config=\"sub\\..\\sub\\music.xml\"/>\n");
  game.Write("korvalin/sub/music.xml", MusicList(1));
  const check::Report report = CheckGame(game);
  EXPECT_EQ(Module(report, "MusicSelector").list.path, game.Native("korvalin/sub/music.xml"));
  EXPECT_TRUE(Module(report, "MusicSelector").list.loads);
  EXPECT_EQ(report.ExitCode(), 0) << Joined(report.problems);
}

#ifndef _WIN32
TEST(Check, OnLinuxAbsoluteWindowsPathsAreReportedAndLetterCaseIsSetAside) {
  unsetenv("WINEPREFIX");
  GameDir game;
  game.Config(
      "<Module name=\"MusicSelector\" enable=\"1\" config=\"D:\\lists\\music.xml\"/>\n"
      "<Module name=\"StadiumSelector\" enable=\"1\" config=\"LISTS\\Stadium.XML\"/>\n"
      "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>\\mods</PatchFolder>"
      "<PatchFolder>Patch</PatchFolder></Module>\n");
  game.Write("korvalin/lists/stadium.xml", StadiumList({"A"}));
  game.Write("img/x.afs", testsupport::AfsNumberedImage(4));
  game.Write("korvalin/patch/X.AFS/a_1.bin", "1");
  const check::Report report = CheckGame(game);
  EXPECT_FALSE(Module(report, "MusicSelector").list.pathProblem.empty());
  EXPECT_EQ(CountContaining(report.problems, "MusicSelector: list file \"D:\\lists\\music.xml\": an absolute"), 1)
      << Joined(report.problems);
  EXPECT_EQ(CountContaining(report.problems,
                            "cannot be followed on this system: set WINEPREFIX to the game's Wine prefix (its "
                            "dosdevices folder maps the drive letters), or run korvalin-check.exe under Wine"),
            1)
      << Joined(report.problems);
  EXPECT_EQ(Module(report, "StadiumSelector").list.path, game.Native("korvalin/lists/stadium.xml"));
  EXPECT_TRUE(Module(report, "StadiumSelector").list.loads);
  const check::ModuleCheck& afs = Module(report, "AFSPatch");
  ASSERT_EQ(afs.patchFolders.size(), 2u);
  EXPECT_TRUE(afs.patchFolders[0].problem.empty());
  EXPECT_EQ(afs.patchFolders[1].path, game.Native("korvalin/patch"));
  const check::ArchiveCheck* x = Archive(report, "x.afs");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->files.size(), 1u);
  EXPECT_EQ(x->files[0].outcome, PatchFileOutcome::Registered);
  EXPECT_EQ(x->folders[1].folder, game.Native("korvalin/patch/X.AFS"));
  // D:\ cannot be followed without a Wine prefix; \mods lies on the game's
  // drive, Z:, that is /mods.
  EXPECT_EQ(afs.patchFolders[0].path, "/mods");
  EXPECT_EQ(report.ExitCode(), 1);
  EXPECT_EQ(report.problems.size(), 1u) << Joined(report.problems);
}
#endif

// ------------------------------------------------------------------- archives

TEST(Check, HostileArchivesAreRefusedWithTheirReason) {
  struct Case {
    std::string bytes;
    const char* table;
  } cases[] = {
      {std::string("AFS"), "shorter than its 8-byte header"},
      {testsupport::AfsHeaderOnly(4, 4, std::string("AFS\x01", 4)), "not an AFS archive"},
      {testsupport::AfsHeaderOnly(0xFFFFFFFFu, 2), "entry count too large"},
      {testsupport::AfsHeaderOnly(0x1FFFFFFFu, 2), "entry count too large"},
      {testsupport::AfsHeaderOnly(1000000u, 3), "the file ends before its table of contents"},
      {testsupport::AfsHeaderOnly(300u, 10), "the file ends before its table of contents"},
  };
  for (const Case& c : cases) {
    for (const bool on : {true, false}) {
      GameDir game;
      game.Config(std::string("<Module name=\"AFSPatch\" enable=\"") + (on ? "1" : "0") +
                  "\"><PatchFolder>patch</PatchFolder></Module>\n");
      game.Write("img/bad.afs", c.bytes);
      game.Write("korvalin/patch/bad.afs/a_1.bin", "1");
      const check::Report report = CheckGame(game);
      const check::ArchiveCheck* bad = Archive(report, "bad.afs");
      ASSERT_NE(bad, nullptr);
      const std::string table = check::TableResultText(bad->table);
      EXPECT_CONTAINS(table, c.table);
      EXPECT_FALSE(bad->scanned);
      EXPECT_TRUE(bad->files.empty());
      // Refused archives matter only when the module reads them.
      EXPECT_EQ(report.ExitCode(), on ? 1 : 0) << c.table;
      EXPECT_EQ(CountContaining(on ? report.problems : report.warnings, "refuses this archive"), 1);
    }
  }
}

TEST(Check, EveryIgnoredPatchFileIsReportedWithItsReason) {
  GameDir game;
  game.Config(
      "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>first</PatchFolder>"
      "<PatchFolder>second</PatchFolder></Module>\n");
  game.Write("img/X.afs", testsupport::AfsNumberedImage(20));
  game.Write("korvalin/first/X.afs/ab_12.bin", "twelve");
  game.Write("korvalin/first/X.afs/cd_12.adx", "twelve again");
  game.Write("korvalin/first/X.afs/ab_x.bin", "x");
  game.Write("korvalin/first/X.afs/ab_7.dat", "x");
  game.Write("korvalin/first/X.afs/readme.txt", "x");
  game.Write("korvalin/first/X.afs/ab_20.bin", "x");
  game.Write("korvalin/first/X.afs/ab_-1.bin", "x");
  game.Folder("korvalin/first/X.afs/dir_5.bin");
  game.Write("korvalin/second/X.afs/zz_12.bin", "x");
  game.Write("korvalin/second/X.afs/zz_3.bin", "three");
  const check::Report report = CheckGame(game);
  const check::ArchiveCheck* x = Archive(report, "X.afs");
  ASSERT_NE(x, nullptr);
  struct Want {
    const char* name;
    const char* outcome;
    int32_t entry;
  } wants[] = {
      {"ab_-1.bin", "index out of range", -1},
      {"ab_12.bin", "registered", 12},
      {"ab_20.bin", "index out of range", 20},
      {"ab_7.dat", "bad name", -1},
      {"ab_x.bin", "bad name", -1},
      {"cd_12.adx", "shadowed by an earlier file of the same folder", 12},
      {"dir_5.bin", "not a file", 5},
      {"readme.txt", "bad name", -1},
      {"zz_12.bin", "shadowed by an earlier folder", 12},
      {"zz_3.bin", "registered", 3},
  };
  ASSERT_EQ(x->files.size(), sizeof(wants) / sizeof(wants[0]));
  for (std::size_t i = 0; i < x->files.size(); ++i) {
    EXPECT_EQ(x->files[i].name, wants[i].name) << i;
    EXPECT_STREQ(check::PatchFileOutcomeText(x->files[i].outcome), wants[i].outcome) << wants[i].name;
    EXPECT_EQ(x->files[i].entry, wants[i].entry) << wants[i].name;
  }
  EXPECT_EQ(x->files[4].detail, "no entry number after the last underscore");
  EXPECT_EQ(x->files[3].detail, "the extension is not bin or adx");
  EXPECT_CONTAINS(x->files[8].detail, "ab_12.bin");
  EXPECT_EQ(x->files[1].size, 6u);
  EXPECT_EQ(x->files[9].size, 5u);
  EXPECT_EQ(report.ExitCode(), 1);
  // Shadowed files are how mods are layered: information, not problems.
  EXPECT_EQ(CountContaining(report.problems, "is ignored"), 6) << Joined(report.problems);
  EXPECT_EQ(OfCode(report.notes, check::FindingCode::PatchFileShadowed).size(), 2u) << Joined(report.notes);
  EXPECT_EQ(OfCode(report.problems, check::FindingCode::PatchFileIgnored).size(), 6u);
  for (const check::Finding& f : report.problems) {
    EXPECT_EQ(f.archive, "X.afs");
    EXPECT_EQ(f.module, "AFSPatch");
    EXPECT_FALSE(f.file.empty());
  }
}

#ifndef _WIN32
TEST(Check, APatchFileWhosePathPassesTheLimitIsIgnored) {
  GameDir game;
  const std::string longFolder(240 - game.Path().size() > 0 ? 240 - game.Path().size() : 1, 'f');
  game.Config("<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>" + longFolder +
              "</PatchFolder></Module>\n");
  game.Write("img/X.afs", testsupport::AfsNumberedImage(4));
  game.Write("korvalin/" + longFolder + "/X.afs/" + std::string(20, 'n') + "_1.bin", "1");
  const check::Report report = CheckGame(game);
  const check::ArchiveCheck* x = Archive(report, "X.afs");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->files.size(), 1u);
  EXPECT_EQ(x->files[0].outcome, PatchFileOutcome::PathTooLong);
  EXPECT_EQ(report.ExitCode(), 1);
}
#endif

TEST(Check, APatchFolderWhosePathPassesTheLimitIsNotScanned) {
  GameDir game;
  const std::string longFolder(std::string(300, 'f'));
  game.Config("<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>" + longFolder.substr(0, 150) + "\\" +
              longFolder.substr(150) + "</PatchFolder></Module>\n");
  game.Write("img/X.afs", testsupport::AfsNumberedImage(4));
  const check::Report report = CheckGame(game);
  const check::ArchiveCheck* x = Archive(report, "X.afs");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->folders.size(), 1u);
  EXPECT_EQ(x->folders[0].outcome, check::FolderOutcome::PathTooLong);
  EXPECT_TRUE(x->files.empty());
  EXPECT_EQ(report.ExitCode(), 1);
  EXPECT_EQ(CountContaining(report.problems, "longer than the 259 characters"), 1) << Joined(report.problems);
}

#ifndef _WIN32
TEST(Check, OnLinuxAFolderPathOf260CharactersIsNotScanned) {
  GameDir game;
  // The configured folder itself is 257 characters as the game sees it
  // (Z:\...\korvalin\<part>\<rest>); with \X.afs it passes the limit.
  unsetenv("WINEPREFIX");
  const std::size_t seen = 2 + game.Path().size() + std::string("/korvalin/").size();
  ASSERT_LT(seen + 101, 257u);
  const std::string part(100, 'f');
  const std::string rest(257 - seen - 101, 'g');
  const std::string folder = part + "/" + rest;
  game.Config("<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>" + part + "\\" + rest +
              "</PatchFolder></Module>\n");
  game.Write("img/X.afs", testsupport::AfsNumberedImage(4));
  game.Write("korvalin/" + folder + "/X.afs/a_1.bin", "1");
  const check::Report report = CheckGame(game);
  const check::ArchiveCheck* x = Archive(report, "X.afs");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->folders.size(), 1u);
  EXPECT_EQ(x->folders[0].outcome, check::FolderOutcome::PathTooLong);
  EXPECT_TRUE(x->files.empty());
  EXPECT_EQ(CountContaining(report.problems, "would pass 259 characters"), 1) << Joined(report.problems);
}
#endif

TEST(Check, WithoutAnImgFolderTheArchiveModuleHasNothingToReadButNothingFails) {
  GameDir game;
  game.Remove("img");
  // The game's program keeps it the game's folder.
  game.Write("game.exe", testsupport::GameExe());
  game.Config("<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>p</PatchFolder></Module>\n");
  game.Folder("korvalin/p");
  const check::Report report = CheckGame(game);
  EXPECT_FALSE(report.imgExists);
  EXPECT_TRUE(report.archives.empty());
  EXPECT_EQ(report.ExitCode(), 0) << Joined(report.problems);
  EXPECT_EQ(CountContaining(report.warnings, "no img folder"), 1) << Joined(report.warnings);
}

TEST(Check, ANonFolderIsNoGameFolder) {
  check::Report report;
  std::string error;
  EXPECT_FALSE(check::RunCheck("", &report, &error));
  GameDir game;
  game.Write("file", "x");
  EXPECT_FALSE(check::RunCheck(game.Native("file"), &report, &error));
  EXPECT_EQ(error.find("not a folder: "), 0u) << error;
  EXPECT_FALSE(check::RunCheck(game.Native("nothing"), &report, &error));
  EXPECT_EQ(error.find("does not exist: "), 0u) << error;
}

// ------------------------------------------------------------------ the pieces

TEST(Check, JsonStringsAreEscaped) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"D:\\mods", "\"D:\\\\mods\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // valid UTF-8 is kept
      {"caf\xe9", "\"caf\\u00e9\""},                 // a code-page byte is read as Latin-1
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},            // an overlong form is no UTF-8
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""}, // nor is a surrogate
      {"\xe2\x82", "\"\\u00e2\\u0082\""},            // nor a cut sequence
  };
  for (const Case& c : cases) EXPECT_EQ(json::Quote(c.text), c.json) << c.json;
}

TEST(Check, TheWatchSettingOfTheArchiveModuleIsShown) {
  struct Case {
    const char* attribute;
    bool watch;
    int warnings;  // about the attribute
    const char* text;
  } cases[] = {
      {"", false, 0, "watch off"},
      {" watch=\"1\"", true, 0, "watch on"},
      {" watch=\"0\"", false, 0, "watch off"},
      {" watch=\"yes\"", false, 1, "watch off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    GameDir game;
    game.Config(std::string("<Module name=\"AFSPatch\" enable=\"1\"") + c.attribute +
                "><PatchFolder>patch</PatchFolder></Module>\n");
    const check::Report report = CheckGame(game);
    EXPECT_EQ(Module(report, "AFSPatch").watch, c.watch);
    EXPECT_EQ(CountContaining(report.warnings, "watch="), c.warnings) << Joined(report.warnings);
    const std::string text = TextOf(report);
    EXPECT_CONTAINS(text, c.text);
    JsonValue root;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(check::ToJson(report), &root, &error)) << error;
    EXPECT_EQ(root["modules"]["AFSPatch"]["watch"].boolean, c.watch);
  }
}

TEST(Check, TheJsonReportReadsBack) {
  GameDir game;
  MakeCleanGame(game);
  // Windows paths bring their backslashes into the JSON.
  game.Write("korvalin/patch/X.afs/bad name.bin", "x");
  const check::Report report = CheckGame(game);
  const std::string text = check::ToJson(report);
  JsonValue root;
  std::string error;
  ASSERT_TRUE(JsonReader::Parse(text, &root, &error)) << error << "\n" << text;
  EXPECT_EQ(root.Keys(), (std::vector<std::string>{"format", "gameFolder", "productFolder", "exitCode",
                                                   "problems", "warnings", "notes", "configuration", "gameBuild",
                                                   "modules",                                                   "img", "archives", "loading"}));
  EXPECT_EQ(root["format"].text, "korvalin-check 2");
  EXPECT_EQ(root["gameFolder"].text, report.gameFolder);
  EXPECT_EQ(root["exitCode"].number, 1);
  ASSERT_EQ(root["problems"].items.size(), 1u);
  EXPECT_EQ(root["problems"][0].Keys(), (std::vector<std::string>{"code", "message", "module", "archive", "file"}));
  EXPECT_EQ(root["problems"][0]["code"].text, "patch-file-ignored");
  EXPECT_EQ(root["problems"][0]["archive"].text, "X.afs");
  EXPECT_EQ(root["problems"][0]["module"].text, "AFSPatch");
  EXPECT_EQ(root["modules"].Keys(),
            (std::vector<std::string>{"MusicSelector", "StadiumSelector", "SpeedAdjust", "AFSPatch"}));
  EXPECT_EQ(root["modules"]["MusicSelector"]["list"]["elements"].number, 3);
  EXPECT_EQ(root["modules"]["MusicSelector"]["list"]["entries"][0]["attributes"]["name"].text, "Track 0");
  EXPECT_EQ(root["modules"]["SpeedAdjust"]["ratio"]["used"].number, 1.25);
  EXPECT_EQ(root["configuration"]["line"].kind, JsonValue::Kind::Null);
  const JsonValue& x = root["archives"][0];
  EXPECT_EQ(x["file"].text, "X.afs");
  EXPECT_EQ(x["registered"].items.size(), 3u);
  EXPECT_EQ(x["registered"][0]["entry"].number, 12);
  EXPECT_EQ(x["registered"][0]["size"].number, 100);
  ASSERT_EQ(x["ignored"].items.size(), 1u);
  EXPECT_EQ(x["ignored"][0]["name"].text, "bad name.bin");
  EXPECT_EQ(x["ignored"][0]["folder"].text, report.archives[0].folders[0].folder);
  EXPECT_EQ(x["ignored"][0]["reason"].text, "bad name");
  EXPECT_EQ(x["ignored"][0]["entry"].kind, JsonValue::Kind::Null);
}

// ------------------------------------------------------------ ways of loading

TEST(Check, TheLauncherAndTheProxiesInTheFolderAreReported) {
  GameDir game;
  MakeCleanGame(game);
  {
    const check::Report report = CheckGame(game);
    EXPECT_FALSE(report.loading.plugIn);
    EXPECT_FALSE(report.loading.launcher);
    EXPECT_TRUE(report.loading.proxies.empty());
  }
  game.Write("korvalin.dll", "MZ");
  game.Write("korvalin-launch.exe", "MZ");
  // korvalin's proxies hold their report lines' prefix; another DLL does not.
  game.Write("DInput8.dll", testsupport::DllImage({{1, "DirectInput8Create"}}) + std::string(70000, 'x') +
                               "korvalin-proxy %s.dll: ");
  game.Write("dinput8.chain.dll", "MZ another mod");
  game.Write("d3d9.dll", "MZ another mod's d3d9");
  game.Write("winmm.chain.dll", "MZ");
  game.Write("korvalin/proxy-dinput8.txt",
             "korvalin-proxy dinput8.dll: calls go to C:\\x\r\nkorvalin-proxy dinput8.dll: korvalin.dll "
             "loaded from C:\\g\\korvalin.dll\r\n");
  check::Report report = CheckGame(game);
  EXPECT_TRUE(report.loading.plugIn);
  EXPECT_TRUE(report.loading.launcher);
  ASSERT_EQ(report.loading.proxies.size(), 3u);
  const check::ProxyCheck& dinput8 = report.loading.proxies[0];
  EXPECT_EQ(dinput8.name, "dinput8.dll");
  EXPECT_TRUE(dinput8.korvalins);
  EXPECT_CONTAINS(dinput8.chainPath, "dinput8.chain.dll");
  EXPECT_EQ(dinput8.lastStart, (std::vector<std::string>{
                                   "korvalin-proxy dinput8.dll: calls go to C:\\x",
                                   "korvalin-proxy dinput8.dll: korvalin.dll loaded from C:\\g\\korvalin.dll"}));
  EXPECT_EQ(report.loading.proxies[1].name, "d3d9.dll");
  EXPECT_FALSE(report.loading.proxies[1].korvalins);
  EXPECT_EQ(report.loading.proxies[2].name, "winmm.dll");
  EXPECT_TRUE(report.loading.proxies[2].path.empty());
  EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
  EXPECT_EQ(Messages(report.warnings),
            std::vector<std::string>{"winmm.chain.dll is used only by korvalin's winmm.dll, which is not here"});
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].code, check::FindingCode::ChainWithoutProxy);
  JsonValue root;
  std::string error;
  ASSERT_TRUE(JsonReader::Parse(check::ToJson(report), &root, &error)) << error;
  EXPECT_TRUE(root["loading"]["launcher"].boolean);
  EXPECT_EQ(root["loading"]["proxies"][0]["name"].text, "dinput8.dll");
  EXPECT_TRUE(root["loading"]["proxies"][0]["korvalin"].boolean);
  EXPECT_EQ(root["loading"]["proxies"][0]["lastStart"].items.size(), 2u);
  EXPECT_EQ(root["loading"]["proxies"][2]["path"].kind, JsonValue::Kind::Null);

  game.Remove("korvalin.dll");
  game.Remove("korvalin-launch.exe");  // the launcher without its plug-in has a test of its own
  report = CheckGame(game);
  EXPECT_EQ(Messages(report.problems),
            std::vector<std::string>{"dinput8.dll (korvalin's proxy) finds no korvalin.dll beside it: the game runs "
                                     "without korvalin; put korvalin.dll beside it"});
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0].code, check::FindingCode::ProxyWithoutPlugIn);
}

#ifndef _WIN32
namespace {

using testsupport::ProgramRun;

ProgramRun RunProgram(const std::string& arguments, const std::string& folder = std::string(),
                      const char* program = KORVALIN_CHECK_EXE) {
  return testsupport::RunProgram(program, arguments, folder);
}

}  // namespace

TEST(CheckProgram, ExitStatusAndJsonOfTheProgram) {
  GameDir clean;
  MakeCleanGame(clean);
  ProgramRun run = RunProgram("'" + clean.Path() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_CONTAINS(run.output, "Everything loads.");
  EXPECT_CONTAINS(run.output, "entry 12 <- ab_12.bin, 100 bytes");

  run = RunProgram("--json '" + clean.Path() + "'");
  EXPECT_EQ(run.status, 0);
  JsonValue root;
  std::string error;
  ASSERT_TRUE(JsonReader::Parse(run.output, &root, &error)) << error << "\n" << run.output;
  EXPECT_EQ(root["exitCode"].number, 0);
  EXPECT_TRUE(root["modules"]["AFSPatch"]["enabled"].boolean);

  GameDir broken;
  broken.Write("korvalin/korvalin.xml", "<KORVALIN>\n<Configuration>\n</KORVALIN>");
  run = RunProgram("'" + broken.Path() + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_CONTAINS(run.output, "(line 3, column 2)");
  run = RunProgram("--json '" + broken.Path() + "'");
  EXPECT_EQ(run.status, 1);
  JsonValue brokenRoot;
  ASSERT_TRUE(JsonReader::Parse(run.output, &brokenRoot, &error)) << error << "\n" << run.output;
  EXPECT_FALSE(brokenRoot["configuration"]["loaded"].boolean);
  EXPECT_EQ(brokenRoot["configuration"]["line"].number, 3);
  EXPECT_EQ(brokenRoot["configuration"]["column"].number, 2);

  // Without a folder: the current folder, here a game folder.
  run = RunProgram("", clean.Path());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_CONTAINS(run.output, "Game folder: " + clean.Path());
  run = RunProgram("--json '" + clean.Path() + "/missing'");
  EXPECT_EQ(run.status, 2);
  JsonValue errorRoot;
  ASSERT_TRUE(JsonReader::Parse(run.output, &errorRoot, &error)) << error << "\n" << run.output;
  EXPECT_EQ(errorRoot["exitCode"].number, 2);
  EXPECT_EQ(errorRoot["error"].text.find("does not exist: "), 0u) << errorRoot["error"].text;
  run = RunProgram("'" + clean.Path() + "/korvalin/korvalin.xml'");
  EXPECT_EQ(run.status, 2);
  EXPECT_CONTAINS(run.output, "korvalin-check: not a folder: ");
  // A single-dash option is an option too, not a folder.
  run = RunProgram("-x");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "korvalin-check: unknown option -x (korvalin-check --help tells more)\n");
  run = RunProgram("--bogus");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "korvalin-check: unknown option --bogus (korvalin-check --help tells more)\n");
  EXPECT_EQ(RunProgram("--bogus '" + clean.Path() + "'").status, 2);
  EXPECT_EQ(RunProgram("'" + clean.Path() + "/missing'").status, 2);
  run = RunProgram("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_CONTAINS(run.output, "Exit status");
  // A page that cannot be written, at its open or at its write (a full
  // disk), ends the check with the reason.
  for (const std::string& page : {clean.Path() + "/no-such-folder/page.html", std::string("/dev/full")}) {
    SCOPED_TRACE(page);
    run = RunProgram("--html '" + page + "' '" + clean.Path() + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_CONTAINS(run.output, "korvalin-check: cannot write " + page + "\n");
  }
}
#endif

// ------------------------------------------------------------------ the game build

TEST(CheckGameBuild, TheExecutableOnDiskIsComparedSiteBySite) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, std::string>> changes;
    GameBuild build;
    const char* problem;  // "" for none
    const char* textLine; // a line of the text output
  } cases[] = {
      {"the supported build", {}, GameBuild::Supported, "", "  game.exe: supported game build\n"},
      {"site 5's other encoding", {{0x004D2B1D, "\x89\xF1"}}, GameBuild::Supported, "",
       "  game.exe: supported game build\n"},
      {"site 7 changed", {{0x004D0409, "\xCC"}}, GameBuild::Changed,
       "game.exe: the code at 004D0409 is not as expected; Module(AFSPatch) is not started",
       "    004D0409: expected 8B 84 BE 1C 01 00 00, found CC 84 BE 1C 01 00 00\n"},
      {"the name lookup hooked", {{0x00503EB7, "\xE9\x02"}}, GameBuild::Changed,
       "game.exe: the code at 00503EB7 is not as expected; the fixed patches are not written",
       "    00503EB7: expected 8B 0C C5 38 3C 2E 01, found E9 02 C5 38 3C 2E 01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir game;
    MakeCleanGame(game);
    game.Write("game.exe", testsupport::GameExe(c.changes));
    game.Write("korvalin-launch.exe", "not looked at");
    game.Write("korvalin.dll", "MZ");  // the launcher has its plug-in
    const check::Report report = CheckGame(game);
    ASSERT_EQ(report.gameBuild.executables.size(), 1u);
    const check::ExecutableCheck& exe = report.gameBuild.executables[0];
    EXPECT_EQ(exe.file, "game.exe");
    EXPECT_EQ(exe.unreadable, "");
    EXPECT_EQ(exe.build, c.build);
    if (c.problem[0] == '\0') {
      EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
    } else {
      EXPECT_EQ(Messages(report.problems), std::vector<std::string>({c.problem}));
    }
    const std::string text = TextOf(report);
    EXPECT_CONTAINS(text, "Game build (GameCheck on):\n");
    EXPECT_CONTAINS(text, c.textLine);
  }
}

TEST(CheckGameBuild, AnotherProgramIsNotTheSupportedBuild) {
  GameDir game;
  MakeCleanGame(game);
  // Every site differs: the sites' pages hold other code.
  std::vector<std::pair<uint32_t, std::string>> changes;
  for (const host::SiteCode& code : host::kSiteCode) changes.push_back({code.start, "\x90"});
  game.Write("Other.EXE", testsupport::GameExe(changes));
  game.Write("notes.exe", "MZ but nothing more");
  const check::Report report = CheckGame(game);
  ASSERT_EQ(report.gameBuild.executables.size(), 2u);
  EXPECT_EQ(report.ExitCode(), 1);
  EXPECT_EQ(CountContaining(report.problems, "no executable in the game folder is the game build "
                                             "korvalin supports: korvalin changes nothing"),
            1)
      << Joined(report.problems);
  const std::string text = TextOf(report);
  EXPECT_CONTAINS(text, "notes.exe: not a Windows program");
  EXPECT_CONTAINS(text, "Other.EXE: not the game build korvalin supports");
  // Both byte strings of every site, the import slot in site 4's operand.
  uint32_t slot = 0;
  testsupport::GameExe({}, &slot);
  char site4[96];
  std::snprintf(site4, sizeof(site4), "004D28ED: expected FF 15 %02X %02X %02X %02X, found 90 15",
                slot & 0xFF, slot >> 8 & 0xFF, slot >> 16 & 0xFF, slot >> 24);
  EXPECT_CONTAINS(text, site4);
  EXPECT_EQ(testsupport::Occurrences(text, ": expected "), 11u);
}

TEST(CheckGameBuild, GameCheckZeroIsShownAndSaysTheLibraryWritesAllTheSame) {
  GameDir game;
  game.Config("", "<Debug><GameCheck>0</GameCheck></Debug>\n");
  game.Write("game.exe", testsupport::GameExe({{0x00CA4F52, "\xCC"}}));
  const check::Report report = CheckGame(game);
  EXPECT_FALSE(report.gameBuild.gameCheck);
  EXPECT_EQ(CountContaining(report.problems, "game.exe: the code at 00CA4F52 is not as expected, and "
                                             "GameCheck is 0: korvalin writes over it all the same"),
            1)
      << Joined(report.problems);
  EXPECT_CONTAINS(TextOf(report), "Game build (GameCheck 0: off):");
  const std::string json = check::ToJson(report);
  JsonValue root;
  std::string error;
  ASSERT_TRUE(JsonReader::Parse(json, &root, &error)) << error;
  EXPECT_FALSE(root["gameBuild"]["gameCheck"].boolean);
  const JsonValue& exe = root["gameBuild"]["executables"][0];
  EXPECT_EQ(exe["build"].text, "changed");
  EXPECT_EQ(exe["sites"].items.size(), 11u);
  EXPECT_EQ(exe["sites"][1]["address"].text, "00CA4F52");
  EXPECT_FALSE(exe["sites"][1]["matches"].boolean);
  EXPECT_EQ(exe["sites"][1]["found"].text.substr(0, 5), "CC 51");
}

// ------------------------------------------------------- the proxies' exports

namespace {

const char kProxyMarker[] = "korvalin-proxy %s.dll: ";

std::vector<check::Finding> WithCode(const std::vector<check::Finding>& findings, check::FindingCode code) {
  std::vector<check::Finding> found;
  for (const check::Finding& f : findings) {
    if (f.code == code) found.push_back(f);
  }
  return found;
}

}  // namespace

TEST(CheckProxyExports, EveryFunctionTheGameImportsFromTheProxysNameMustBeExported) {
  using testsupport::ExportedFunction;
  using testsupport::ImportedFunction;
  const std::vector<ExportedFunction> proxy = {
      {1, "DirectInput8Create"}, {2, "DllCanUnloadNow"}, {5, ""}, {7, "GetdfDIJoystick"}};
  struct Case {
    const char* what;
    std::vector<testsupport::ImportedLibrary> imports;
    int32_t imported, covered;
    std::vector<std::string> problems;
    const char* textLine;
  } cases[] = {
      {"names it exports", {{"DINPUT8.dll", {{"DirectInput8Create", 0}, {"GetdfDIJoystick", 0}}}}, 2, 2, {},
       "    game.exe imports 2 functions from dinput8.dll; the proxy exports 2 of them\n"},
      {"a name it lacks",
       {{"dinput8.dll", {{"DirectInput8Create", 0}, {"GetdfDIMouse", 0}}}, {"d3d9.dll", {{"Direct3DCreate9", 0}}}},
       2, 1,
       {"game.exe imports GetdfDIMouse from dinput8.dll, which korvalin's dinput8.dll does not export: the game "
        "would not start with this proxy; try another name, or the launcher"},
       "    game.exe imports 2 functions from dinput8.dll; the proxy exports 1 of them; not: GetdfDIMouse\n"},
      {"an ordinal it exports, the DLL named without .dll", {{"DInput8", {{"", 5}, {"", 7}}}}, 2, 2, {},
       "the proxy exports 2 of them\n"},
      {"an ordinal it lacks", {{"DINPUT8.DLL", {{"", 6}, {"DllCanUnloadNow", 0}}}}, 2, 1,
       {"game.exe imports ordinal 6 from dinput8.dll, which korvalin's dinput8.dll does not export: the game "
        "would not start with this proxy; try another name, or the launcher"},
       "the proxy exports 1 of them; not: ordinal 6\n"},
      {"names compare with letter case", {{"dinput8.dll", {{"directinput8create", 0}}}}, 1, 0,
       {"game.exe imports directinput8create from dinput8.dll, which korvalin's dinput8.dll does not export: "
        "the game would not start with this proxy; try another name, or the launcher"},
       "the proxy exports 0 of them; not: directinput8create\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir game;
    MakeCleanGame(game);
    game.Write("korvalin.dll", "MZ");
    game.Write("dinput8.dll", testsupport::DllImage(proxy, kProxyMarker));
    game.Write("game.exe", testsupport::GameExe({}, nullptr, c.imports));
    const check::Report report = CheckGame(game);
    ASSERT_EQ(report.loading.proxies.size(), 1u);
    const check::ProxyCheck& dinput8 = report.loading.proxies[0];
    EXPECT_TRUE(dinput8.korvalins);
    EXPECT_EQ(dinput8.exportsUnreadable, "");
    EXPECT_EQ(dinput8.exports.size(), 4u);
    ASSERT_EQ(dinput8.games.size(), 1u);
    EXPECT_EQ(dinput8.games[0].file, "game.exe");
    EXPECT_EQ(dinput8.games[0].imported, c.imported);
    EXPECT_EQ(dinput8.games[0].covered, c.covered);
    EXPECT_EQ(Messages(report.problems), c.problems);
    for (const check::Finding& p : report.problems) {
      EXPECT_EQ(p.code, check::FindingCode::ProxyLacksImport);
      EXPECT_EQ(p.file, game.Native("game.exe"));
    }
    EXPECT_TRUE(report.warnings.empty()) << Joined(report.warnings);
    const std::string text = TextOf(report);
    EXPECT_CONTAINS(text, c.textLine);

    JsonValue root;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(check::ToJson(report), &root, &error)) << error;
    const JsonValue& json = root["loading"]["proxies"][0];
    EXPECT_EQ(json["exports"].number, 4);
    EXPECT_EQ(json["exportsUnreadable"].kind, JsonValue::Kind::Null);
    EXPECT_EQ(json["games"][0]["file"].text, "game.exe");
    EXPECT_EQ(json["games"][0]["imported"].number, c.imported);
    EXPECT_EQ(json["games"][0]["covered"].number, c.covered);
    EXPECT_EQ(json["games"][0]["missing"].items.size(), c.problems.size());
    if (!report.problems.empty()) {
      EXPECT_EQ(root["problems"][0]["code"].text, "proxy-lacks-import");
      const check::PeImport& missing = dinput8.games[0].missing[0];
      const JsonValue& m = json["games"][0]["missing"][0];
      if (missing.byOrdinal) {
        EXPECT_EQ(m["name"].kind, JsonValue::Kind::Null);
        EXPECT_EQ(m["ordinal"].number, missing.ordinal);
      } else {
        EXPECT_EQ(m["name"].text, missing.name);
        EXPECT_EQ(m["ordinal"].kind, JsonValue::Kind::Null);
      }
    }
  }
}

TEST(CheckProxyExports, AGameThatDoesNotImportTheProxyIsSaidSo) {
  GameDir game;
  MakeCleanGame(game);
  game.Write("korvalin.dll", "MZ");
  game.Write("version.dll", testsupport::DllImage({{1, "GetFileVersionInfoA"}}, kProxyMarker));
  game.Write("game.exe", testsupport::GameExe());
  const check::Report report = CheckGame(game);
  ASSERT_EQ(report.loading.proxies.size(), 1u);
  EXPECT_TRUE(report.loading.proxies[0].games.empty());
  EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
  const std::string text = TextOf(report);
  EXPECT_CONTAINS(text,
                  "    no .exe here imports version.dll: the game loads it only if it asks for it later, "
                  "or not at all\n");
}

TEST(CheckProxyExports, ATableThatCannotBeReadIsReportedNotFollowed) {
  const std::string good =
      testsupport::DllImage({{1, "DirectInput8Create"}, {2, "DllCanUnloadNow"}}, kProxyMarker);
  auto with32 = [&](uint32_t at, uint32_t value) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  // Where the list of name addresses lies in the file, and where the second
  // name (the last) lies.
  auto fileOffset = [&](uint32_t at) {
    return 0x200 + (static_cast<uint8_t>(good[at]) | static_cast<uint8_t>(good[at + 1]) << 8) - 0x1000;
  };
  const uint32_t nameList = fileOffset(testsupport::kDllExportNames);
  const uint32_t lastName = fileOffset(nameList + 4);
  // The last name runs to the end of the section without its closing zero.
  std::string unended = good;
  for (uint32_t i = lastName; i < testsupport::kDllFileSize; ++i) unended[i] = 'z';
  unended += kProxyMarker;
  struct Case {
    const char* what;
    std::string bytes;
    check::PeFaultKind fault;
  } cases[] = {
      {"cut inside the export directory",
       good.substr(0, testsupport::kDllExportDirectory + 8) + "korvalin-proxy ",
       check::PeFaultKind::ExportTableOutside},
      {"a count that lies", with32(testsupport::kDllExportNameCount, 0x7FFFFFFF),
       check::PeFaultKind::ExportCountTooLarge},
      {"the functions outside every section", with32(testsupport::kDllExportFunctions, 0x7FFFFF00),
       check::PeFaultKind::ExportFunctionsOutside},
      {"the names outside every section", with32(testsupport::kDllExportNames, 0xFFFFFFFC),
       check::PeFaultKind::ExportNamesOutside},
      {"a name's address outside the file", with32(nameList, 0x00100000), check::PeFaultKind::ExportNamesOutside},
      {"a name without its end", unended, check::PeFaultKind::ExportNamesOutside},
      {"fewer functions than the names point at", with32(testsupport::kDllExportFunctionCount, 1),
       check::PeFaultKind::ExportPastFunctions},
      {"no Windows program", std::string("MZ") + std::string(100, 'x') + "korvalin-proxy ",
       check::PeFaultKind::NotAProgram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir game;
    MakeCleanGame(game);
    game.Write("korvalin.dll", "MZ");
    game.Write("dinput8.dll", c.bytes);
    game.Write("game.exe", testsupport::GameExe({}, nullptr, {{"DINPUT8.dll", {{"DirectInput8Create", 0}}}}));
    const check::Report report = CheckGame(game);
    ASSERT_EQ(report.loading.proxies.size(), 1u);
    const check::ProxyCheck& dinput8 = report.loading.proxies[0];
    EXPECT_TRUE(dinput8.korvalins);
    EXPECT_EQ(dinput8.exportsFault.kind, c.fault);
    // Every face says the reader's fault in its one sentence.
    const std::string why = check::PeFaultText(dinput8.exportsFault);
    ASSERT_FALSE(why.empty());
    EXPECT_EQ(dinput8.exportsUnreadable, why);
    EXPECT_TRUE(dinput8.exports.empty());
    EXPECT_EQ(Messages(report.problems),
              std::vector<std::string>{"dinput8.dll (korvalin's proxy): its export table cannot be read (" +
                                       why +
                                       "): the game may not start with it; put the dinput8.dll of korvalin's "
                                       "release here again"});
    EXPECT_EQ(WithCode(report.problems, check::FindingCode::ProxyExportsUnreadable).size(), 1u);
    ASSERT_EQ(dinput8.games.size(), 1u);
    EXPECT_EQ(dinput8.games[0].imported, 1);
    EXPECT_TRUE(dinput8.games[0].missing.empty());
    const std::string text = TextOf(report);
    EXPECT_CONTAINS(text, "    its export table cannot be read: " + why + "\n");
    EXPECT_CONTAINS(text, "    game.exe imports 1 function from dinput8.dll\n");
    JsonValue root;
    std::string error;
    ASSERT_TRUE(JsonReader::Parse(check::ToJson(report), &root, &error)) << error;
    EXPECT_EQ(root["loading"]["proxies"][0]["exports"].kind, JsonValue::Kind::Null);
    EXPECT_EQ(root["loading"]["proxies"][0]["exportsUnreadable"].text, why);
    EXPECT_EQ(root["loading"]["proxies"][0]["games"][0]["covered"].kind, JsonValue::Kind::Null);
  }

  // A game whose import table cannot be read: said, and the rest goes on.
  GameDir game;
  MakeCleanGame(game);
  game.Write("korvalin.dll", "MZ");
  game.Write("dinput8.dll", good);
  // The second descriptor's DLL name far outside the image.
  game.Write("game.exe", testsupport::GameExe({{testsupport::kGameExeImports + 20 + 12, "\xF0\xFF\xFF\x7F"}},
                                              nullptr, {{"DINPUT8.dll", {{"DirectInput8Create", 0}}}}));
  const check::Report report = CheckGame(game);
  EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
  EXPECT_EQ(Messages(report.warnings),
            std::vector<std::string>{"game.exe: its import table cannot be read (the name of a DLL it imports from "
                                     "lies outside the file): whether it imports from dinput8.dll and korvalin's "
                                     "proxy covers that is not known"});
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].code, check::FindingCode::GameImportsUnreadable);
  EXPECT_EQ(report.gameBuild.executables[0].build, GameBuild::Supported);
}

// ------------------------------------------------------------ the truths


TEST(CheckGameBuild, TheFileIsReadAsTheLoaderMapsIt) {
  for (const testsupport::LoaderMappingCase& c : testsupport::LoaderMappingCases()) {
    SCOPED_TRACE(c.what);
    GameDir game;
    MakeCleanGame(game);
    game.Write("game.exe", c.bytes);
    const check::Report report = CheckGame(game);
    ASSERT_EQ(report.gameBuild.executables.size(), 1u);
    const check::ExecutableCheck& exe = report.gameBuild.executables[0];
    EXPECT_EQ(exe.unreadable, "");
    EXPECT_EQ(exe.build == GameBuild::Supported, c.supported);
    bool site7Seen = false, unmappedSeen = false;
    for (const SiteFinding& site : exe.sites.sites) {
      if (site.start == testsupport::kGameExeSite7) {
        site7Seen = true;
        EXPECT_TRUE(site.readable);
        EXPECT_TRUE(site.matches);
      }
      if (c.unmapped != 0 && site.start == c.unmapped) {
        unmappedSeen = true;
        EXPECT_FALSE(site.readable);
      }
    }
    EXPECT_TRUE(site7Seen) << "site 7 is not among the sites checked";
    EXPECT_EQ(unmappedSeen, c.unmapped != 0) << "the unmapped site is not among the sites checked";
  }
}

TEST(Check, AFolderWithoutTheGameIsNotTheGamesFolder) {
  GameDir game;
  MakeCleanGame(game);
  game.Remove("img");
  game.Write("korvalin-launch.exe", "MZ");  // korvalin's own programs are no game
  game.Write("korvalin.dll", "MZ");
  const check::Report report = CheckGame(game);
  ASSERT_FALSE(report.problems.empty());
  EXPECT_EQ(report.problems[0].code, check::FindingCode::NotGameFolder);
  EXPECT_EQ(report.problems[0].message.find("this is not the game's folder: unpack the zip beside the game's .exe"),
            0u)
      << report.problems[0].message;
  EXPECT_EQ(report.ExitCode(), 1);
  EXPECT_EQ(TextOf(report).find("Everything loads."), std::string::npos);
  // The game's program, or its img folder, makes it the game's folder.
  game.Write("game.exe", testsupport::GameExe());
  EXPECT_TRUE(OfCode(CheckGame(game).problems, check::FindingCode::NotGameFolder).empty());
  game.Remove("game.exe");
  game.Folder("img");
  EXPECT_TRUE(OfCode(CheckGame(game).problems, check::FindingCode::NotGameFolder).empty());
}

TEST(CheckLoading, ALauncherWithoutThePlugInIsAProblem) {
  GameDir game;
  MakeCleanGame(game);
  game.Write("korvalin-launch.exe", "MZ");
  check::Report report = CheckGame(game);
  ASSERT_EQ(report.problems.size(), 1u) << Joined(report.problems);
  EXPECT_EQ(report.problems[0].code, check::FindingCode::LauncherWithoutPlugIn);
  EXPECT_CONTAINS(TextOf(report),
                  "korvalin-launch.exe: here, but korvalin.dll is not: starting the game with it fails");
  EXPECT_EQ(TextOf(report).find("starting the game with it loads korvalin.dll"), std::string::npos);
  game.Write("korvalin.dll", "MZ");
  report = CheckGame(game);
  EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
  EXPECT_CONTAINS(TextOf(report), "korvalin-launch.exe: here; starting the game with it loads korvalin.dll");
}

namespace {

// The fixed part of a version resource: signature, structure version, the
// file version's high and low words.
std::string FixedVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  std::string bytes(16, '\0');
  auto* at = reinterpret_cast<uint8_t*>(&bytes[0]);
  WriteLe32(at, 0xFEEF04BDu);
  WriteLe32(at + 4, 0x00010000u);
  WriteLe32(at + 8, (uint32_t{a} << 16) | b);
  WriteLe32(at + 12, (uint32_t{c} << 16) | d);
  return bytes;
}

// A file whose version resource says `version`, at a 4-byte boundary.
std::string VersionedFile(const std::string& head, const std::string& version) {
  std::string bytes = head;
  bytes.resize((bytes.size() + 3) & ~std::size_t{3}, '\0');
  return bytes + version;
}

}  // namespace

TEST(CheckLoading, AProxyOfAnotherVersionThanThePlugInIsAWarning) {
  const std::string proxy = testsupport::DllImage({{1, "DirectInput8Create"}}, "korvalin-proxy %s.dll: ");
  struct Case {
    const char* what;
    std::string plugIn, proxy;
    bool warned;
  } cases[] = {
      {"the same version", VersionedFile("MZ", FixedVersion(1, 3, 3, 4)),
       VersionedFile(proxy, FixedVersion(1, 3, 3, 4)), false},
      {"an older proxy", VersionedFile("MZ", FixedVersion(1, 3, 3, 4)),
       VersionedFile(proxy, FixedVersion(1, 2, 0, 0)), true},
      {"a plug-in without a version", "MZ", VersionedFile(proxy, FixedVersion(1, 2, 0, 0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir game;
    MakeCleanGame(game);
    game.Write("korvalin.dll", c.plugIn);
    game.Write("dinput8.dll", c.proxy);
    const check::Report report = CheckGame(game);
    const std::vector<check::Finding> warned = OfCode(report.warnings, check::FindingCode::ProxyVersion);
    ASSERT_EQ(warned.size(), c.warned ? 1u : 0u) << Joined(report.warnings);
    if (c.warned) {
      EXPECT_EQ(warned[0].message, "dinput8.dll is korvalin's proxy of version 1.2.0.0, korvalin.dll is 1.3.3.4: "
                                   "put the dinput8.dll of the same release beside it");
    }
    EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
  }
}

TEST(CheckLoading, TheLastStartShowsItsTimeAndAnOlderReportIsNotTheLast) {
  const std::string proxy = testsupport::DllImage({{1, "DirectInput8Create"}}, "korvalin-proxy %s.dll: ");
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* what;
    std::string report;          // the proxy's report
    int reportAge, logAge;       // minutes ago; -1: no log.txt
    check::StartOrder order;
    const char* time;            // the start's time, "" for the file's
    const char* line;            // the text's line before the report's lines
  } cases[] = {
      {"a dated report, the log of the same start", "2026-01-31 20:15:00 korvalin-proxy dinput8.dll: loaded\n", 10,
       9, check::StartOrder::Last, "2026-01-31 20:15:00", "    last start, 2026-01-31 20:15:00:\n"},
      {"a newer log: a later start went another way", "korvalin-proxy dinput8.dll: loaded\n", 600, 5,
       check::StartOrder::Earlier, "", "; log.txt is newer ("},
      {"no log", "korvalin-proxy dinput8.dll: loaded\n", 10, -1, check::StartOrder::Unknown, "",
       " (no log.txt tells whether it was the last)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir game;
    MakeCleanGame(game);
    game.Write("korvalin.dll", "MZ");
    game.Write("dinput8.dll", proxy);
    game.Write("korvalin/proxy-dinput8.txt", c.report);
    fs::last_write_time(game.Native("korvalin/proxy-dinput8.txt"), now - std::chrono::minutes(c.reportAge));
    if (c.logAge >= 0) {
      game.Write("korvalin/log.txt", "log\n");
      fs::last_write_time(game.Native("korvalin/log.txt"), now - std::chrono::minutes(c.logAge));
    }
    const check::Report report = CheckGame(game);
    ASSERT_EQ(report.loading.proxies.size(), 1u);
    const check::ProxyCheck& p = report.loading.proxies[0];
    EXPECT_EQ(p.order, c.order);
    if (c.time[0] != '\0') {
      EXPECT_EQ(p.startTime, c.time);
    }
    EXPECT_EQ(p.startTime.size(), 19u) << p.startTime;
    const std::string text = TextOf(report);
    EXPECT_CONTAINS(text, c.line);
    if (c.order != check::StartOrder::Last) {
      EXPECT_EQ(text.find("last start,"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("  korvalin\\log.txt: written ") != std::string::npos, c.logAge >= 0) << text;
  }
}

#ifndef _WIN32
TEST(CheckLinux, NamesAreJudgedInThePrefixsCodePage) {
  struct Case {
    const char* what;
    const char* systemReg;  // nullptr: none, the locale decides
    const char* locale;
    bool accepted;          // équipe_6.bin
  } cases[] = {
      {"windows-1252 in the prefix", "[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 1700000000\n"
                                     "\"ACP\"=\"1252\"\n\"OEMCP\"=\"437\"\n", "ru_RU.UTF-8", true},
      {"windows-1251 in the prefix", "[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 1700000000\n"
                                     "\"ACP\"=\"1251\"\n", "C.UTF-8", false},
      {"no prefix code page, a Russian locale", nullptr, "ru_RU.UTF-8", false},
      {"no prefix code page, a French locale", nullptr, "fr_FR.UTF-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir prefix;
    prefix.Folder("dosdevices");
    if (c.systemReg != nullptr) prefix.Write("system.reg", std::string("WINE REGISTRY Version 2\n\n") + c.systemReg);
    const std::string folder = prefix.Native("drive_c/Games/patch");
    prefix.Write("drive_c/Games/patch/\xC3\xA9quipe_6.bin", "x");
    prefix.Write("drive_c/Games/patch/\xD0\xBB_7.bin", "x");  // Cyrillic
    const char* saved = std::getenv("LC_ALL");
    const std::string savedText = saved != nullptr ? saved : "";
    setenv("LC_ALL", c.locale, 1);
    unsetenv("WINEPREFIX");
    std::vector<check::Listed> listing;
    const bool listed = check::ListFolder(folder, &listing);
    // Set back before any assertion, so that a failed case leaves the locale
    // of the tests after it alone.
    if (saved != nullptr) setenv("LC_ALL", savedText.c_str(), 1); else unsetenv("LC_ALL");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listing.size(), 2u);
    for (const check::Listed& listed : listing) {
      const bool latin = listed.name[0] == '\xC3';
      EXPECT_EQ(listed.notInCodePage, latin ? !c.accepted : c.accepted) << listed.name;
    }
  }
}

TEST(CheckLinux, AFolderInsideAPrefixIsSeenOnDriveC) {
  GameDir prefix;
  prefix.Folder("dosdevices");
  prefix.Folder("drive_c/Games/Game");
  unsetenv("WINEPREFIX");
  EXPECT_EQ(check::GameSeenPath(prefix.Native("drive_c/Games/Game")), "C:\\Games\\Game");
  EXPECT_EQ(check::GameSeenPath(prefix.Native("drive_c")), "C:\\");
  // Without dosdevices beside drive_c it is no prefix: Z:.
  prefix.Remove("dosdevices");
  EXPECT_EQ(check::GameSeenPath(prefix.Native("drive_c/Games/Game")).substr(0, 3), "Z:\\");
  // A 249-character C:\ path is within the game's limit, though its Z:\ path would not be.
  prefix.Folder("dosdevices");
  std::string deep = "drive_c/" + std::string(120, 'a') + "/" + std::string(118, 'b');
  prefix.Folder(deep);
  const std::string seen = check::GameSeenPath(prefix.Native(deep));
  EXPECT_EQ(seen.substr(0, 3), "C:\\");
  EXPECT_EQ(seen.size(), 3u + 120u + 1u + 118u);
}

TEST(CheckProgram, HelpListsEveryFindingCodeOfTheTable) {
  const ProgramRun run = RunProgram("--help");
  ASSERT_EQ(run.status, 0);
  const std::size_t codes = run.output.find("Codes of problems, warnings and notes");
  ASSERT_NE(codes, std::string::npos) << run.output;
  const std::string listed = run.output.substr(codes);
  std::size_t lines = 0;
  for (const check::FindingKind& kind : check::FindingTable()) {
    const std::string line = std::string(check::SeverityText(kind.severity)) + ": " + kind.meaning + "\n";
    const std::size_t at = listed.find(std::string("  ") + kind.text + " ");
    ASSERT_NE(at, std::string::npos) << kind.text;
    EXPECT_EQ(listed.substr(listed.find_first_not_of(' ', at + 2 + std::strlen(kind.text)), line.size()), line)
        << kind.text;
    ++lines;
  }
  // Every line of the list is a row of the table, and every code of the
  // enum has its row.
  std::size_t listedLines = 0;
  for (std::size_t at = listed.find('\n'); at != std::string::npos && at + 1 < listed.size();
       at = listed.find('\n', at + 1)) {
    ++listedLines;
  }
  EXPECT_EQ(listedLines, lines);
  EXPECT_EQ(lines, static_cast<std::size_t>(check::FindingCode::ProxyVersion) + 1);
  for (const check::FindingKind& kind : check::FindingTable()) {
    EXPECT_EQ(&check::FindingKindOf(kind.code), &kind) << kind.text;
  }
}

TEST(CheckProgram, VersionIsTheBuildsVersion) {
  const ProgramRun run = RunProgram("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("korvalin-check ") + KORVALIN_VERSION + "\n");
}
#endif

TEST(CheckPage, ThePageHoldsEverythingItShowsAndEscapesNames) {
  GameDir game;
  MakeCleanGame(game);
  game.Write("korvalin/more/X.afs/a&lt;b_12.bin", "x");  // shadowed by patch\X.afs\ab_12.bin
  const check::Report report = CheckGame(game);
  const std::string page = check::ToHtml(report);
  // Nothing from the network or another file: no links, sources or imports.
  for (const char* outside : {"http:", "https:", "src=", "<link", "@import", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(page.find("<!DOCTYPE html>"), 0u);
  EXPECT_CONTAINS(page, "<h1>Everything loads.</h1>");
  EXPECT_CONTAINS(page, "a&amp;lt;b_12.bin");
  EXPECT_CONTAINS(page, "<tr class=served><td>12<td><td>32<td>ab_12.bin");
  // Every entry is on the page: the 17 of X.afs that no file names are folded.
  EXPECT_CONTAINS(page, "<summary>The other 17 entries, read from the archive</summary>");
  JsonValue root;
  std::string error;
  ASSERT_TRUE(JsonReader::Parse(check::ToJson(report), &root, &error)) << error;
  EXPECT_EQ(root["archives"][0]["entrySizes"].items.size(), 20u);
}
