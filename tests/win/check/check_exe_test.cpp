// korvalin-check.exe itself, run as a Windows program on game folders made
// here: its exit status, its text and JSON, and that it changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/afs_writer.h"
#include "support/contains.h"
#include "support/mini_json.h"
#include "support/win_fixture.h"

using testsupport::JsonReader;
using testsupport::JsonValue;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempFolder;

namespace {

void Write(const TempFolder& game, const std::string& relative, const std::string& bytes) {
  // Make each folder on the way.
  std::string path = game.Path();
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = relative.find('\\', at);
    if (slash == std::string::npos) break;
    path = game.Path() + "\\" + relative.substr(0, slash);
    CreateDirectoryA(path.c_str(), nullptr);
    at = slash + 1;
  }
  ASSERT_TRUE(testsupport::WriteFileBytes(game / relative, bytes)) << relative;
}

RunResult Check(const std::string& arguments) {
  return RunProgram("\"" + testsupport::BinFolder() + "\\korvalin-check.exe\" " + arguments, "");
}

// Every file under `folder` with its bytes.
void Snapshot(const std::string& folder, std::map<std::string, std::string>* files) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    const std::string full = folder + "\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*files)[full + "\\"] = "";
      Snapshot(full, files);
    } else {
      testsupport::ReadFileBytes(full, &(*files)[full]);
    }
  } while (FindNextFileA(h, &data));
  FindClose(h);
}

void MakeGame(const TempFolder& game) {
  Write(game, "korvalin\\korvalin.xml",
        "<KORVALIN><Configuration><Debug><Log>1</Log></Debug><Modules>"
        "<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>"
        "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>patch</PatchFolder></Module>"
        "</Modules></Configuration></KORVALIN>");
  Write(game, "korvalin\\music.xml",
        "<KORVALIN><MusicSelector><Music name=\"A\" artist=\"B\" index=\"3\"/></MusicSelector></KORVALIN>");
  Write(game, "img\\X.afs", testsupport::AfsNumberedImage(20));
  Write(game, "korvalin\\patch\\X.afs\\ab_12.bin", std::string(100, 'p'));
}

}  // namespace

TEST(CheckExe, ACleanFolderExitsWithZeroAndIsLeftAsItWas) {
  TempFolder game("check-clean");
  MakeGame(game);
  std::map<std::string, std::string> before, after;
  Snapshot(game.Path(), &before);

  RunResult run = Check("\"" + game.Path() + "\"");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_CONTAINS(run.output, "entry 12 <- ab_12.bin, 100 bytes (the archive's: 32)");
  EXPECT_CONTAINS(run.output, "Everything loads.");

  run = Check("--json \"" + game.Path() + "\"");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  JsonValue root;
  std::string error;
  ASSERT_TRUE(JsonReader::Parse(run.output, &root, &error)) << error << "\n" << run.output;
  EXPECT_EQ(root["exitCode"].number, 0);
  EXPECT_EQ(root["gameFolder"].text, game.Path());
  EXPECT_EQ(root["configuration"]["logPath"].text, game / "korvalin\\log.txt");
  EXPECT_EQ(root["modules"]["MusicSelector"]["list"]["path"].text, game / "korvalin\\music.xml");
  const JsonValue& registered = root["archives"][0]["registered"];
  ASSERT_EQ(registered.items.size(), 1u);
  EXPECT_EQ(registered[0]["entry"].number, 12);
  EXPECT_EQ(registered[0]["size"].number, 100);
  EXPECT_EQ(registered[0]["folder"].text, game / "korvalin\\patch\\X.afs");

  // Nothing was written, not even the log the configuration asks for.
  Snapshot(game.Path(), &after);
  EXPECT_EQ(before, after);
}

TEST(CheckExe, BrokenFoldersExitWithOneAndSayWhy) {
  struct Case {
    const char* file;
    std::string bytes;
    const char* part;  // of the text output
    DWORD exitCode;
  } cases[] = {
      {"korvalin\\korvalin.xml", "<KORVALIN>\r\n<Configuration>\r\n</KORVALIN>", "(line 3, column 2)", 1},
      {"img\\X.afs", testsupport::AfsHeaderOnly(0xFFFFFFFFu, 2), "entry count too large", 1},
      {"img\\X.afs", testsupport::AfsHeaderOnly(1000000u, 4), "ends before its table of contents", 1},
      // Layering: information, which leaves the exit status alone.
      {"korvalin\\patch\\X.afs\\cd_12.adx", "x", "shadowed by an earlier file of the same folder", 0},
      {"korvalin\\patch\\X.afs\\ab_20.bin", "x", "index out of range", 1},
      {"korvalin\\patch\\X.afs\\ab12.bin", "x", "bad name", 1},
  };
  for (const Case& c : cases) {
    TempFolder game("check-broken");
    MakeGame(game);
    Write(game, c.file, c.bytes);
    const RunResult run = Check("\"" + game.Path() + "\"");
    EXPECT_EQ(run.exitCode, c.exitCode) << c.part << "\n" << run.output;
    EXPECT_CONTAINS(run.output, c.part);
  }
}

TEST(CheckExe, AWrongCommandLineExitsWithTwo) {
  const RunResult usage = Check("--nonsense x");
  EXPECT_EQ(usage.exitCode, 2u);
  EXPECT_EQ(usage.output, "korvalin-check: unknown option --nonsense (korvalin-check --help tells more)\r\n");
  TempFolder game("check-args");
  EXPECT_EQ(Check("\"" + game / "missing" + "\"").exitCode, 2u);
  const RunResult help = Check("--help");
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_CONTAINS(help.output, "--json");
  EXPECT_CONTAINS(help.output, "patch-file-name-confusion");
}

// Without a folder, a checker that lies in a game folder checks that folder,
// wherever it is started from; its output is a pipe, so it does not wait.
TEST(CheckExe, WithoutAFolderItChecksTheGameFolderItLiesIn) {
  TempFolder game("check-own");
  MakeGame(game);
  ASSERT_TRUE(CopyFileA((testsupport::BinFolder() + "\\korvalin-check.exe").c_str(),
                        (game / "korvalin-check.exe").c_str(), FALSE));
  TempFolder elsewhere("check-elsewhere");
  const RunResult run = RunProgram("\"" + game / "korvalin-check.exe" + "\"", elsewhere.Path());
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_CONTAINS(run.output, "Game folder: " + game.Path());
  EXPECT_EQ(run.output.find("Press Enter"), std::string::npos) << run.output;
}

TEST(ToolExe, EachPrintsItsVersion) {
  for (const char* tool : {"korvalin-afs", "korvalin-check"}) {
    const RunResult run =
        RunProgram("\"" + testsupport::BinFolder() + "\\" + tool + ".exe\" --version", "");
    EXPECT_EQ(run.exitCode, 0u) << tool << ": " << run.output;
    // Standard output is in text mode: the line ends as Windows ends it.
    EXPECT_EQ(run.output, std::string(tool) + " " + KORVALIN_VERSION + "\r\n");
  }
}
