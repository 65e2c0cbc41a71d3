// korvalin-launch.exe end to end: the synthetic host started through the
// launcher, which loads korvalin.dll into it before its main thread runs (the
// host itself never loads the library), and every failure the launcher
// reports.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "patch/host_addresses.h"
#include "support/contains.h"
#include "support/synth_host.h"

using testsupport::CapturedWord;
using testsupport::GameFolder;
using testsupport::Hex32;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::SynthOutput;
using testsupport::WriteFileBytes;

namespace {

const char kMusicList[] =
    "<KORVALIN><MusicSelector>"
    "<Music name=\"Launched Anthem\" artist=\"Launch Band\" index=\"7\"/>"
    "</MusicSelector></KORVALIN>";

const char kConfig[] =
    "<KORVALIN><Configuration><Debug><Log>1</Log></Debug><Modules>"
    "<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>"
    "</Modules></Configuration></KORVALIN>";

// A game folder with the synthetic host, the launcher and korvalin.dll, and a
// configuration that turns the music module and the log on.
class LaunchFolder : public GameFolder {
 public:
  explicit LaunchFolder(const std::string& tag,
                        std::vector<std::string> programs = {"synthhost.exe",
                                                             "korvalin-launch.exe"})
      : GameFolder(tag, programs) {
    WriteConfig(kConfig);
    WriteFileBytes(ProductFolder() + "\\music.xml", kMusicList);
  }
  std::string Launcher() const { return *this / "korvalin-launch.exe"; }

  // Runs the launcher with the rest of its command line as written, in
  // `workFolder` (the folder itself when empty), with `input` on its
  // standard input (which the game inherits).
  SynthOutput Launch(const std::string& arguments, const std::vector<std::string>& input = {},
                     const std::string& workFolder = std::string()) const {
    std::string text;
    for (const std::string& line : input) text += line + "\n";
    std::string commandLine = "\"" + Launcher() + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    return SynthOutput(RunProgram(commandLine, workFolder.empty() ? Path() : workFolder, text));
  }
};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The commands that show the plug-in's work: the name lookup through the
// detour, the music table's first record, and when the library came in.
const std::vector<std::string> kProbe = {
    "startup", "run namelookup eax=12", "text " + CapturedWord(synth::kCapEcx),
    "text [" + Hex32(static_cast<uint32_t>(host::kMusicTable + 4)) + "]",
    "peek " + Hex32(static_cast<uint32_t>(host::kMusicTable))};

void ExpectPlugInEffects(const SynthOutput& out) {
  ASSERT_TRUE(out.Ok()) << out.Output();
  ASSERT_EQ(out.LinesOf("startup").size(), 1u) << out.Output();
  EXPECT_EQ(out.LinesOf("startup")[0], "startup korvalin=1");
  ASSERT_EQ(out.Texts().size(), 2u) << out.Output();
  EXPECT_EQ(out.Texts()[0], "TS_BG_12_Germany");
  EXPECT_EQ(out.Texts()[1], "Launched Anthem");
  ASSERT_EQ(out.Peeks().size(), 1u);
  EXPECT_EQ(out.Peeks()[0] & 0xFFFFu, 7u);
}

// The synthetic host processes whose program lies in `folder`.
int ProcessesIn(const std::string& folder) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, "synthhost.exe") != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    char path[MAX_PATH] = {};
    DWORD size = sizeof(path);
    if (QueryFullProcessImageNameA(process, 0, path, &size) &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path, static_cast<int>(folder.size()),
                       folder.c_str(), static_cast<int>(folder.size())) == CSTR_EQUAL) {
      ++count;
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return count;
}

// ---- The game with the plug-in ---------------------------------------------

TEST(Launch, TheGameRunsWithThePlugInLoadedBeforeItsMainThread) {
  LaunchFolder game("launch-e2e");
  // Without the launcher (and without `load`) the game keeps its own bytes.
  SynthOutput plain = SynthOutput(RunProgram(Quoted(game / "synthhost.exe"), game.Path(),
                                             [] {
                                               std::string s;
                                               for (const std::string& c : kProbe) s += c + "\n";
                                               return s;
                                             }()));
  ASSERT_TRUE(plain.Ok()) << plain.Output();
  EXPECT_EQ(plain.LinesOf("startup")[0], "startup korvalin=0");
  ASSERT_EQ(plain.Texts().size(), 2u);
  EXPECT_EQ(plain.Texts()[0], "HOST_NAME_12");
  EXPECT_EQ(plain.Texts()[1], "Host Title 00");

  SynthOutput out = game.Launch("synthhost.exe", kProbe);
  ExpectPlugInEffects(out);
  EXPECT_EQ(out.ExitCode(), 0u);
  std::string log;
  ASSERT_TRUE(ReadFileBytes(game.ProductFolder() + "\\log.txt", &log));
  EXPECT_CONTAINS(log, "Module(MusicSelector) is enable, ");
  EXPECT_CONTAINS(log, "music.xml is loaded");
}

// Sets an environment variable of this process (which the launcher and the
// game inherit) for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~ScopedEnvironment() { SetEnvironmentVariableA(name_, nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
};

// Game bytes that another program changed before the plug-in came in (the
// synthetic host changes them while the process starts, before the launcher
// loads the library): the plug-in finds them at its first look.
TEST(Launch, CodeChangedBeforeThePlugInCameInIsFoundThere) {
  struct Case {
    const char* what;
    const char* change;  // SYNTHHOST_CHANGE
    const char* line;    // the log line about it
    bool fixedWritten;   // the fixed patches (230 at the first of its places)
    const char* music;   // the first music record's title
  } cases[] = {
      {"one archive site", "4D0409=CC",
       "korvalin: the code at 004D0409 is not as expected (another program may have changed it); "
       "Module(AFSPatch) is not started\r\n",
       true, "Launched Anthem"},
      {"every site",
       "4DE6C9=CC;CA4F52=CC;90B6E9=CC;4D28ED=CC;4D2B14=CC;CA4D77=CC;4D0409=CC;4D0420=CC;"
       "4D2969=CC;4D0CAB=CC;503EB7=8B0CC5383C2E02",
       // The first site that differs otherwise than by a hook is named.
       "korvalin: this is not the game build korvalin supports (the code at 00503EB7 differs); "
       "nothing was changed\r\n",
       false, "Host Title 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchFolder game("launch-changed");
    game.WriteConfig(
        "<KORVALIN><Configuration><Debug><Log>1</Log></Debug><Modules>"
        "<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>"
        "<Module name=\"AFSPatch\" enable=\"1\"/>"
        "</Modules></Configuration></KORVALIN>");
    ScopedEnvironment change("SYNTHHOST_CHANGE", c.change);
    SynthOutput out = game.Launch("synthhost.exe", {"startup", "peek " + Hex32(static_cast<uint32_t>(host::kValue230Places[0])), kProbe[3]});
    ASSERT_TRUE(out.Ok()) << out.Output();
    EXPECT_EQ(out.LinesOf("startup")[0], "startup korvalin=1");
    std::string log;
    ASSERT_TRUE(ReadFileBytes(game.ProductFolder() + "\\log.txt", &log));
    EXPECT_CONTAINS(log, c.line);
    ASSERT_EQ(out.Peeks().size(), 1u) << out.Output();
    EXPECT_EQ(out.Peeks()[0] == 230, c.fixedWritten) << std::hex << out.Peeks()[0];
    ASSERT_EQ(out.Texts().size(), 1u) << out.Output();
    EXPECT_EQ(out.Texts()[0], c.music);
  }
}

TEST(Launch, TheGamesExitCodeIsTheLaunchersExitCode) {
  LaunchFolder game("launch-exit");
  SynthOutput out = game.Launch("synthhost.exe", {"echo before", "exit 1234", "echo after"});
  EXPECT_EQ(out.ExitCode(), 1234u) << out.Output();
  EXPECT_EQ(out.LinesOf("echo").size(), 1u) << out.Output();

  SynthOutput failed = game.Launch("synthhost.exe", {"nosuchcommand"});
  EXPECT_EQ(failed.ExitCode(), 1u) << failed.Output();
  EXPECT_CONTAINS(failed.Output(), "error unknown command 'nosuchcommand'");
}

TEST(Launch, ArgumentsReachTheGameAsTheyWereGiven) {
  LaunchFolder game("launch-args");
  struct Case {
    const char* written;  // on the launcher's command line
    const char* seen;     // the game's argument, echoed back
  } cases[] = {
      {"\"echo two words\"", "echo two words"},
      {"\"echo say \\\"hi\\\" twice\"", "echo say \"hi\" twice"},
      {"\"echo back\\slash\"", "echo back\\slash"},
      {"\"echo ends in one\\\\\"", "echo ends in one\\"},
      {"\"echo ends in two\\\\\\\\\"", "echo ends in two\\\\"},
      {"\"echo quote after two \\\\\\\"x\"", "echo quote after two \\\"x"},
      {"\"echo \ttab\"", "echo \ttab"},
      {"echo", "echo "},
  };
  std::string arguments = Quoted(game / "synthhost.exe");
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    arguments += std::string(" ") + c.written;
    expected.push_back(c.seen);
  }
  SynthOutput out = game.Launch(arguments);
  ASSERT_TRUE(out.Ok()) << out.Output();
  EXPECT_EQ(out.LinesOf("echo"), expected) << out.Output();
}

TEST(Launch, TheSettingsFileNamesTheGameAndItsArguments) {
  // The launcher in one folder, the game in a folder below it; started from
  // a third folder. The game runs in its own folder.
  LaunchFolder tools("launch-settings", {"korvalin-launch.exe"});
  testsupport::TempFolder elsewhere("launch-elsewhere");
  const std::string gameDir = tools / "my game";
  CreateDirectoryA(gameDir.c_str(), nullptr);
  CreateDirectoryA((gameDir + "\\korvalin").c_str(), nullptr);
  ASSERT_TRUE(CopyFileA((testsupport::BinFolder() + "\\synthhost.exe").c_str(),
                        (gameDir + "\\synthhost.exe").c_str(), FALSE));
  WriteFileBytes(gameDir + "\\korvalin\\korvalin.xml", kConfig);
  WriteFileBytes(gameDir + "\\korvalin\\music.xml", kMusicList);
  WriteFileBytes(tools / "korvalin-launch.ini",
                 "\xEF\xBB\xBF; started by the test\r\n"
                 "\r\n"
                 "  Game = \"my game\\synthhost.exe\"  \r\n"
                 "# the game's own commands\r\n"
                 "args=\"open " + Hex32(static_cast<uint32_t>(synth::kScratch)) +
                     " korvalin\\korvalin.xml\" startup \"run namelookup eax=12\" \"text " +
                     CapturedWord(synth::kCapEcx) + "\"\r\n");
  SynthOutput out = tools.Launch("", {}, elsewhere.Path());
  ASSERT_TRUE(out.Ok()) << out.Output();
  // A relative name opens in the game's folder: that is the current folder.
  ASSERT_EQ(out.LinesOf("open").size(), 1u) << out.Output();
  EXPECT_NE(out.LinesOf("open")[0], "open handle=FFFFFFFF") << out.Output();
  EXPECT_EQ(out.LinesOf("startup")[0], "startup korvalin=1");
  ASSERT_EQ(out.Texts().size(), 1u);
  EXPECT_EQ(out.Texts()[0], "TS_BG_12_Germany");
  // The plug-in works in the game's folder: its log is there.
  EXPECT_TRUE(testsupport::FileExists(gameDir + "\\korvalin\\log.txt"));
}

TEST(Launch, TheOnlyProgramBesideTheLauncherIsTheGame) {
  // korvalin's own tools beside the launcher do not count as games.
  LaunchFolder game("launch-only");
  ASSERT_TRUE(CopyFileA((testsupport::BinFolder() + "\\loader.exe").c_str(),
                        (game / "korvalin-check.exe").c_str(), FALSE));
  SynthOutput out = game.Launch("", kProbe);
  ExpectPlugInEffects(out);

  // A settings file without game= still gives the arguments.
  WriteFileBytes(game / "korvalin-launch.ini", "args=startup \"echo from the settings\"\n");
  SynthOutput withArgs = game.Launch("", {"echo from the input"});
  ASSERT_TRUE(withArgs.Ok()) << withArgs.Output();
  EXPECT_EQ(withArgs.LinesOf("startup")[0], "startup korvalin=1");
  EXPECT_EQ(withArgs.LinesOf("echo"), std::vector<std::string>{"echo from the settings"});
}

// ---- Failures ------------------------------------------------------------------

std::string FakeHeader(uint16_t machine, uint16_t magic, uint16_t characteristics) {
  std::string bytes(1024, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = 0x40;
  std::memcpy(&bytes[0x40], "PE\0\0", 4);
  bytes[0x44] = static_cast<char>(machine & 0xFF);
  bytes[0x45] = static_cast<char>(machine >> 8);
  bytes[0x54] = static_cast<char>(0xE0);  // size of the optional header
  bytes[0x56] = static_cast<char>(characteristics & 0xFF);
  bytes[0x57] = static_cast<char>(characteristics >> 8);
  bytes[0x58] = static_cast<char>(magic & 0xFF);
  bytes[0x59] = static_cast<char>(magic >> 8);
  return bytes;
}

struct FailureCase {
  const char* name;
  // Prepares the folder and answers the launcher's arguments.
  std::string (*prepare)(const LaunchFolder& game);
  DWORD exitCode;
  const char* message;  // part of the launcher's line
};

const FailureCase kFailures[] = {
    {"missing program",
     [](const LaunchFolder& g) { return Quoted(g / "nosuchgame.exe"); }, 3,
     "nosuchgame.exe\" does not exist"},
    {"a folder named like a program",
     [](const LaunchFolder& g) {
       CreateDirectoryA((g / "folder.exe").c_str(), nullptr);
       return Quoted(g / "folder.exe");
     },
     3, "is a folder, not a program"},
    {"a text file",
     [](const LaunchFolder& g) {
       WriteFileBytes(g / "notes.exe", "this is not a program\r\n");
       return Quoted(g / "notes.exe");
     },
     4, "is not a 32-bit Windows program: it is not a Windows program"},
    {"a 64-bit program",
     [](const LaunchFolder& g) {
       WriteFileBytes(g / "game64.exe", FakeHeader(0x8664, 0x20B, 0x0022));
       return Quoted(g / "game64.exe");
     },
     4, "machine 8664 (x86-64, a 64-bit program)"},
    {"a header cut short",
     [](const LaunchFolder& g) {
       WriteFileBytes(g / "short.exe", FakeHeader(0x14C, 0x10B, 0x0102).substr(0, 0x50));
       return Quoted(g / "short.exe");
     },
     4, "it is not a Windows program"},
    {"a library in the game's place",
     [](const LaunchFolder& g) {
       CopyFileA((g / "korvalin.dll").c_str(), (g / "library.exe").c_str(), FALSE);
       return Quoted(g / "library.exe");
     },
     4, "it is a library (DLL)"},
    {"korvalin.dll missing",
     [](const LaunchFolder& g) {
       DeleteFileA((g / "korvalin.dll").c_str());
       return std::string("synthhost.exe");
     },
     5, "korvalin.dll is missing: expected at "},
    {"a 64-bit korvalin.dll",
     [](const LaunchFolder& g) {
       WriteFileBytes(g / "korvalin.dll", FakeHeader(0x8664, 0x20B, 0x2022));
       return std::string("synthhost.exe");
     },
     4, "korvalin.dll is not a 32-bit Windows library"},
    {"a korvalin.dll that does not load",
     [](const LaunchFolder& g) {
       std::string dll;
       ReadFileBytes(g / "korvalin.dll", &dll);
       WriteFileBytes(g / "korvalin.dll", dll.substr(0, 1024));  // the headers only
       return std::string("synthhost.exe");
     },
     7, "korvalin.dll could not be loaded into the game, which was ended: LoadLibraryA"},
    {"an unknown key in the settings",
     [](const LaunchFolder& g) {
       WriteFileBytes(g / "korvalin-launch.ini", "game=synthhost.exe\ngmae=other.exe\n");
       return std::string();
     },
     2, "korvalin-launch.ini: line 2: unknown key 'gmae'"},
    {"a key given twice in the settings",
     [](const LaunchFolder& g) {
       WriteFileBytes(g / "korvalin-launch.ini", "args=a\ngame=synthhost.exe\nargs=b\n");
       return std::string();
     },
     2, "line 3: 'args' is given twice"},
    {"a line without = in the settings",
     [](const LaunchFolder& g) {
       WriteFileBytes(g / "korvalin-launch.ini", "synthhost.exe\n");
       return std::string();
     },
     2, "line 1: expected key=value"},
    {"a missing program named in the settings",
     [](const LaunchFolder& g) {
       WriteFileBytes(g / "korvalin-launch.ini", "game=gone.exe\n");
       return std::string();
     },
     3, "gone.exe\" does not exist"},
    {"two programs beside the launcher",
     [](const LaunchFolder& g) {
       CopyFileA((g / "synthhost.exe").c_str(), (g / "other.exe").c_str(), FALSE);
       return std::string();
     },
     2, "more than one program beside the launcher ("},
    {"no program beside the launcher",
     [](const LaunchFolder& g) {
       DeleteFileA((g / "synthhost.exe").c_str());
       return std::string();
     },
     2, "no game program found beside the launcher"},
};

TEST(Launch, FailuresAreReportedAndLeaveNoGameRunning) {
  {
    // The count sees a game that was started and not ended.
    LaunchFolder game("launch-count");
    std::string commandLine = Quoted(game / "synthhost.exe");
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED, nullptr, game.Path().c_str(), &startup, &process));
    EXPECT_EQ(ProcessesIn(game.Path()), 1);
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(ProcessesIn(game.Path()), 0);
  }
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    LaunchFolder game("launch-fail");
    std::string arguments = c.prepare(game);
    // Were the game started, it would print these lines.
    SynthOutput out = game.Launch(arguments, {"echo the game ran"});
    EXPECT_EQ(out.ExitCode(), c.exitCode) << out.Output();
    EXPECT_EQ(out.Output().compare(0, 17, "korvalin-launch: "), 0) << out.Output();
    EXPECT_CONTAINS(out.Output(), c.message);
    EXPECT_EQ(out.Output().find("the game ran"), std::string::npos) << out.Output();
    EXPECT_EQ(out.Lines().size(), 1u) << "one line only:\n" << out.Output();
    EXPECT_EQ(ProcessesIn(game.Path()), 0);
  }
}

TEST(Launch, HelpNamesTheSettingsFile) {
  LaunchFolder game("launch-help");
  SynthOutput out = game.Launch("--help", {"echo the game ran"});
  EXPECT_EQ(out.ExitCode(), 0u);
  EXPECT_CONTAINS(out.Output(), "usage: korvalin-launch.exe [game.exe [arguments...]]");
  EXPECT_CONTAINS(out.Output(), "korvalin-launch.ini");
  EXPECT_EQ(out.Output().find("the game ran"), std::string::npos);
}

TEST(Launch, VersionPrintsTheVersionAndStartsNoGame) {
  LaunchFolder game("launch-version");
  SynthOutput out = game.Launch("--version", {"echo the game ran"});
  EXPECT_EQ(out.ExitCode(), 0u);
  EXPECT_EQ(out.Lines(), std::vector<std::string>{"korvalin-launch " KORVALIN_VERSION});
  EXPECT_EQ(ProcessesIn(game.Path()), 0);
}

// A launcher with a console of its own (a double-click) is tested under a
// pseudo-terminal: tests/scripts/launch_console_test.sh.

}  // namespace
