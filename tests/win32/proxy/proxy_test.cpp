// korvalin-proxy end to end: synthhost-imports.exe (the synthetic host with
// an import from each of dinput8.dll, d3d9.dll, dsound.dll, winmm.dll and
// version.dll) started with the five proxies beside it and the override
// "<name>=n,b" added to WINEDLLOVERRIDES, so that its loader takes the
// proxies from the game's folder: korvalin.dll is in the process before the
// game's main, every call gives what the system DLL gives, and a chain file
// or a missing korvalin.dll changes only what it should.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii_case.h"
#include "patch/host_addresses.h"
#include "support/contains.h"
#include "support/synth_host.h"
#include "tools/check/pe_image.h"

using testsupport::CapturedWord;
using testsupport::GameFolder;
using testsupport::Hex32;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::SynthField;
using testsupport::SynthHexField;
using testsupport::SynthOutput;
using testsupport::WriteFileBytes;

namespace {

// Where the host's commands store what they find.
const uint32_t kScratch = static_cast<uint32_t>(synth::kScratch);

const char* const kNames[] = {"dinput8", "d3d9", "dsound", "winmm", "version"};

// What GetFileVersionInfoSizeA of tests/win32/proxy/chain/chain_probe.cpp answers.
constexpr uint32_t kChainProbeSize = 0x4B4F5256;

const char kMusicList[] =
    "<KORVALIN><MusicSelector>"
    "<Music name=\"Proxied Anthem\" artist=\"Proxy Band\" index=\"9\"/>"
    "</MusicSelector></KORVALIN>";

const char kConfig[] =
    "<KORVALIN><Configuration><Debug><Log>1</Log></Debug><Modules>"
    "<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>"
    "</Modules></Configuration></KORVALIN>";

std::string SystemFolder() {
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, sizeof(folder));
  return folder;
}

// Wine takes the proxies from the game's folder only with the override
// "<name>=n,b", which Wine reads from the environment it starts with: CTest
// sets it for this test (cmake/Korvalin.cmake) and scripts/wine-env.sh keeps
// it after its own.
class ProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char value[4096] = {};
    GetEnvironmentVariableA("WINEDLLOVERRIDES", value, sizeof(value));
    ASSERT_CONTAINS(std::string(value), "dinput8,d3d9,dsound,winmm,version=n,b")
        << "WINEDLLOVERRIDES is \"" << value
        << "\"; run this test through CTest, which adds dinput8,d3d9,dsound,winmm,version=n,b";
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProxyEnvironment);

// A game folder with synthhost-imports.exe, korvalin.dll, the five proxies
// and a configuration that turns the music module and the log on.
class ProxyFolder : public GameFolder {
 public:
  explicit ProxyFolder(const std::string& tag)
      : GameFolder(tag, {"synthhost-imports.exe", "synthhost-layout.dll"}) {
    for (const char* name : kNames) {
      const std::string file = std::string(name) + ".dll";
      CopyFileA((testsupport::BinFolder() + "\\proxy\\" + file).c_str(), (*this / file).c_str(),
                FALSE);
    }
    WriteConfig(kConfig);
    WriteFileBytes(ProductFolder() + "\\music.xml", kMusicList);
  }

  SynthOutput Run(const std::vector<std::string>& commands) const {
    std::string input;
    for (const std::string& c : commands) input += c + "\n";
    return SynthOutput(RunProgram("\"" + (*this / "synthhost-imports.exe") + "\"", Path(), input));
  }

  // korvalin\proxy-<name>.txt, as written ("" when there is none).
  std::string Report(const std::string& name) const {
    std::string text;
    ReadFileBytes(ProductFolder() + "\\proxy-" + name + ".txt", &text);
    return text;
  }

  // The report after its first line, which must give the date and time of
  // the start and the program: "2026-12-18 07:30:05 (local time), start of
  // <program>".
  std::string ReportAfterStart(const std::string& name, const std::string& program) const {
    const std::string text = Report(name);
    const size_t end = text.find("\r\n");
    if (end == std::string::npos) {
      ADD_FAILURE() << "no start line in proxy-" << name << ".txt:\n" << text;
      return text;
    }
    const std::string first = text.substr(0, end);
    const std::string tail = " (local time), start of " + (*this / program);
    bool dated = first.size() == 19 + tail.size() && AsciiLowered(first.substr(19)) == AsciiLowered(tail);
    for (size_t i = 0; i < 19 && dated; ++i) {
      const char c = first[i];
      if (i == 4 || i == 7) {
        dated = c == '-';
      } else if (i == 10) {
        dated = c == ' ';
      } else if (i == 13 || i == 16) {
        dated = c == ':';
      } else {
        dated = std::isdigit(static_cast<unsigned char>(c)) != 0;
      }
    }
    EXPECT_TRUE(dated) << first;
    return text.substr(end + 2);
  }
};

struct SystemCall {
  uint32_t result = 0, system = 0;
  std::string module;
};

// The systemcall lines by DLL name.
std::vector<std::pair<std::string, SystemCall>> SystemCalls(const SynthOutput& out) {
  std::vector<std::pair<std::string, SystemCall>> calls;
  for (const std::string& line : out.LinesOf("systemcall")) {
    SystemCall c;
    c.result = SynthHexField(line, "result");
    c.system = SynthHexField(line, "system");
    c.module = line.substr(line.find(" module=") + 8);
    calls.emplace_back(SynthField(line, "dll"), c);
  }
  return calls;
}

// What each of the five calls must give: the system DLL's result, which is
// known here, except for the size of kernel32.dll's version information.
void ExpectSystemResults(const std::vector<std::pair<std::string, SystemCall>>& calls) {
  ASSERT_EQ(calls.size(), 5u);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(calls[i].first, kNames[i]);
    EXPECT_EQ(calls[i].second.result, calls[i].second.system);
  }
  EXPECT_EQ(calls[0].second.result, 0u);           // DirectInput8Create: DI_OK
  EXPECT_EQ(calls[1].second.result, 0x8876086Au);  // Direct3DCreate9Ex: D3DERR_NOTAVAILABLE
  EXPECT_EQ(calls[2].second.result, 0x80070057u);  // GetDeviceID(null): DSERR_INVALIDPARAM
  EXPECT_EQ(calls[3].second.result, 0x56524F4Bu);  // mmioStringToFOURCCA: 'KORV'
  EXPECT_GT(calls[4].second.result, 0u);           // GetFileVersionInfoSizeA(kernel32.dll)
  EXPECT_NE(calls[4].second.result, kChainProbeSize);
}

// The commands that show the plug-in at work: the name lookup through the
// detour and the music table's first title.
const std::vector<std::string> kProbe = {
    "startup", "systemcalls", "run namelookup eax=12", "text " + CapturedWord(synth::kCapEcx),
    "text [" + Hex32(static_cast<uint32_t>(host::kMusicTable + 4)) + "]"};

// ---- The export tables ---------------------------------------------------------

// The export table of a 32-bit PE file on disk, read as korvalin-check reads
// it: (ordinal, name) pairs, the name empty for an export by ordinal only,
// sorted; none when the table cannot be read.
std::vector<std::pair<uint32_t, std::string>> FileExports(const std::string& path) {
  std::vector<std::pair<uint32_t, std::string>> exports;
  std::string bytes;
  check::PeImage image;
  check::PeFault fault;
  std::vector<check::PeExport> read;
  if (!ReadFileBytes(path, &bytes) || !image.Parse(std::move(bytes), &fault) || !image.Exports(&read, &fault)) {
    ADD_FAILURE() << path << ": " << check::PeFaultText(fault);
    return exports;
  }
  for (const check::PeExport& e : read) exports.emplace_back(e.ordinal, e.name);
  std::sort(exports.begin(), exports.end());
  return exports;
}

TEST(Proxy, EachProxyExportsWhatTheSystemDllExportsAndItsMark) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const auto system = FileExports(SystemFolder() + "\\" + name + ".dll");
    auto proxy = FileExports(testsupport::BinFolder() + "\\proxy\\" + name + ".dll");
    ASSERT_FALSE(system.empty());
    const auto mark = std::find_if(proxy.begin(), proxy.end(), [](const auto& e) {
      return e.second == "KorvalinProxyMark";
    });
    ASSERT_NE(mark, proxy.end());
    proxy.erase(mark);
    EXPECT_EQ(proxy, system);
  }
}

// ---- The game through the proxies ---------------------------------------------

TEST(Proxy, KorvalinIsInTheGameBeforeItsMainAndEveryCallReachesTheSystemDll) {
  ProxyFolder game("proxy-e2e");
  // Every export of every proxy: the stub's first bytes and where its slot
  // leads, against the system DLL's own function.
  std::vector<std::string> commands = kProbe;
  struct Export {
    std::string dll, name;
  };
  std::vector<Export> exports;
  for (const char* name : kNames) {
    const std::string file = std::string(name) + ".dll";
    for (const auto& e : FileExports(SystemFolder() + "\\" + file)) {
      const std::string export_ = e.second.empty() ? "#" + std::to_string(e.first) : e.second;
      exports.push_back({file, export_});
      commands.push_back("proc " + Hex32(kScratch) + " " + (game / file) + " " + export_);
      commands.push_back("peek [" + Hex32(kScratch) + "]");
      commands.push_back("peek [[" + Hex32(kScratch) + "]+2]");
      commands.push_back("proc " + Hex32(kScratch + 4) + " " + SystemFolder() + "\\" + file + " " + export_);
    }
  }
  SynthOutput out = game.Run(commands);
  ASSERT_TRUE(out.Ok()) << out.Output();
  EXPECT_EQ(out.LinesOf("startup"), std::vector<std::string>{"startup korvalin=1"});
  const auto calls = SystemCalls(out);
  ExpectSystemResults(calls);
  for (size_t i = 0; i < calls.size(); ++i) {
    // The import leads into the proxy in the game's folder.
    EXPECT_EQ(AsciiLowered(calls[i].second.module), AsciiLowered(game / (std::string(kNames[i]) + ".dll")));
  }
  ASSERT_EQ(out.Texts().size(), 2u) << out.Output();
  EXPECT_EQ(out.Texts()[0], "TS_BG_12_Germany");
  EXPECT_EQ(out.Texts()[1], "Proxied Anthem");

  const std::vector<std::string> procs = out.LinesOf("proc");
  const std::vector<uint32_t> peeks = out.Peeks();
  ASSERT_EQ(procs.size(), 2 * exports.size());
  ASSERT_EQ(peeks.size(), 2 * exports.size());
  for (size_t i = 0; i < exports.size(); ++i) {
    SCOPED_TRACE(exports[i].dll + " " + exports[i].name);
    EXPECT_NE(SynthHexField(procs[2 * i], "address"), 0u);
    EXPECT_EQ(peeks[2 * i] & 0xFFFF, 0x25FFu);  // jmp dword ptr [slot]
    const uint32_t system = SynthHexField(procs[2 * i + 1], "address");
    EXPECT_NE(system, 0u);
    EXPECT_EQ(peeks[2 * i + 1], system);
  }

  std::string log;
  ASSERT_TRUE(ReadFileBytes(game.ProductFolder() + "\\log.txt", &log));
  EXPECT_CONTAINS(log, "music.xml is loaded");
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string prefix = std::string("korvalin-proxy ") + name + ".dll: ";
    EXPECT_EQ(AsciiLowered(game.ReportAfterStart(name, "synthhost-imports.exe")),
              AsciiLowered(prefix + "calls go to " + SystemFolder() + "\\" + name + ".dll\r\n" + prefix +
                    "korvalin.dll loaded from " + (game / "korvalin.dll") + "\r\n"));
  }
}

TEST(Proxy, AnExportNotYetResolvedIsResolvedOnItsFirstCallWithTheCallersStackAndRegisters) {
  // Each stub is `jmp dword ptr [slot]` (6 bytes), followed by its resolve
  // thunk, which the slot leads to until the export is resolved. Here the
  // slots of the five imported functions are set back to their thunks, as
  // before the process attach, and the functions called.
  ProxyFolder game("proxy-lazy");
  const char* const functions[] = {"DirectInput8Create", "Direct3DCreate9Ex", "GetDeviceID",
                                   "mmioStringToFOURCCA", "GetFileVersionInfoSizeA"};
  std::vector<std::string> commands;
  for (size_t i = 0; i < 5; ++i) {
    const std::string store = Hex32(kScratch + 4 * static_cast<uint32_t>(i));
    commands.push_back("proc " + store + " " + (game / (std::string(kNames[i]) + ".dll")) + " " +
                       functions[i]);
    commands.push_back("poked [[" + store + "]+2] [" + store + "]+6");
    commands.push_back("peek [[" + store + "]+2]");
  }
  commands.push_back("systemcalls");
  for (size_t i = 0; i < 5; ++i) {
    const std::string store = Hex32(kScratch + 4 * static_cast<uint32_t>(i));
    commands.push_back("peek [[" + store + "]+2]");
    commands.push_back("proc " + Hex32(kScratch + 0x100) + " " + SystemFolder() + "\\" + kNames[i] + ".dll " + functions[i]);
  }
  SynthOutput out = game.Run(commands);
  ASSERT_TRUE(out.Ok()) << out.Output();
  ExpectSystemResults(SystemCalls(out));
  const std::vector<std::string> procs = out.LinesOf("proc");
  const std::vector<uint32_t> peeks = out.Peeks();
  ASSERT_EQ(procs.size(), 10u);
  ASSERT_EQ(peeks.size(), 10u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(functions[i]);
    // Before the call: the thunk; after it: the system DLL's function.
    EXPECT_EQ(peeks[i], SynthHexField(procs[i], "address") + 6);
    EXPECT_EQ(peeks[5 + i], SynthHexField(procs[5 + i], "address"));
  }
}

TEST(Proxy, AFunctionThatNoDllHasEndsTheGameWithTheSystemsCodeAndIsReported) {
  // bin/proxy-test/version.dll exports KorvalinNoSuchFunction besides what
  // version.dll exports (tests/win32/proxy/chain/missing_export.txt).
  ProxyFolder game("proxy-missing");
  ASSERT_TRUE(CopyFileA((testsupport::BinFolder() + "\\proxy-test\\version.dll").c_str(),
                        (game / "version.dll").c_str(), FALSE));
  SynthOutput out = game.Run({"startup", "systemcalls",
                              "proc " + Hex32(kScratch) + " " + (game / "version.dll") + " KorvalinNoSuchFunction",
                              "run @[" + Hex32(kScratch) + "] push=" + Hex32(static_cast<uint32_t>(synth::kCapturePoint)), "echo not reached"});
  EXPECT_EQ(out.ExitCode(), 3u) << out.Output();
  EXPECT_EQ(out.LinesOf("startup"), std::vector<std::string>{"startup korvalin=1"});
  ExpectSystemResults(SystemCalls(out));  // every other function works
  ASSERT_EQ(out.LinesOf("proc").size(), 1u);
  EXPECT_NE(SynthHexField(out.LinesOf("proc")[0], "address"), 0u);
  EXPECT_CONTAINS(out.Output(), "crash code=C0000139 ");
  EXPECT_TRUE(out.LinesOf("echo").empty());
  const std::string report = game.Report("version");
  EXPECT_CONTAINS(report, "korvalin-proxy version.dll: korvalin.dll loaded from ");
  EXPECT_CONTAINS(report,
                  "korvalin-proxy version.dll: the game called KorvalinNoSuchFunction, which "
                  "the system DLL lacks; the game is ended\r\n");
}

TEST(Proxy, AChainFileTakesTheSystemDllsPlaceForWhatItHas) {
  ProxyFolder game("proxy-chain");
  ASSERT_TRUE(CopyFileA((testsupport::BinFolder() + "\\chain_probe.dll").c_str(),
                        (game / "version.chain.dll").c_str(), FALSE));
  const std::string system = SystemFolder() + "\\version.dll";
  SynthOutput out = game.Run({"startup", "systemcalls",
                              "proc " + Hex32(kScratch) + " " + (game / "version.dll") + " VerQueryValueA",
                              "peek [[" + Hex32(kScratch) + "]+2]",
                              "proc " + Hex32(kScratch + 4) + " " + system + " VerQueryValueA"});
  ASSERT_TRUE(out.Ok()) << out.Output();
  EXPECT_EQ(out.LinesOf("startup"), std::vector<std::string>{"startup korvalin=1"});
  const auto calls = SystemCalls(out);
  ASSERT_EQ(calls.size(), 5u) << out.Output();
  // GetFileVersionInfoSizeA reaches the chain file; the other DLLs are as
  // they were.
  EXPECT_EQ(calls[4].second.result, kChainProbeSize);
  EXPECT_NE(calls[4].second.system, kChainProbeSize);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(calls[i].second.result, calls[i].second.system);
  // What the chain file lacks goes to the system DLL.
  ASSERT_EQ(out.Peeks().size(), 1u);
  EXPECT_EQ(out.Peeks()[0], SynthHexField(out.LinesOf("proc")[1], "address"));

  const std::string report = AsciiLowered(game.Report("version"));
  const std::string prefix = "korvalin-proxy version.dll: ";
  EXPECT_CONTAINS(report,
                  AsciiLowered(prefix + "calls go to the chained " + (game / "version.chain.dll") + "\r\n"));
  EXPECT_CONTAINS(report, AsciiLowered(prefix + "the chained version.chain.dll lacks 15 of the 16 "
                                                "functions (GetFileVersionInfoA, "));
  EXPECT_CONTAINS(report, AsciiLowered("VerQueryValueW); those calls go to " + system + "\r\n"));
  EXPECT_CONTAINS(report, AsciiLowered(prefix + "korvalin.dll loaded from "));
}

TEST(Proxy, WithoutAWorkingKorvalinDllTheGameStartsAndTheReportSaysWhy) {
  struct Case {
    const char* name;
    void (*prepare)(const ProxyFolder& game);
    const char* line;  // after "korvalin-proxy <name>.dll: "; %s: korvalin.dll's path
  } cases[] = {
      {"missing",
       [](const ProxyFolder& g) { DeleteFileA((g / "korvalin.dll").c_str()); },
       "korvalin.dll is missing (expected at %s); the game runs without korvalin"},
      {"not loadable",
       [](const ProxyFolder& g) {
         std::string dll;
         ReadFileBytes(g / "korvalin.dll", &dll);
         WriteFileBytes(g / "korvalin.dll", dll.substr(0, 1024));  // the headers only
       },
       "cannot load %s (error "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyFolder game("proxy-nodll");
    c.prepare(game);
    SynthOutput out = game.Run(kProbe);
    ASSERT_TRUE(out.Ok()) << out.Output();
    EXPECT_EQ(out.LinesOf("startup"), std::vector<std::string>{"startup korvalin=0"});
    ExpectSystemResults(SystemCalls(out));
    ASSERT_EQ(out.Texts().size(), 2u);
    EXPECT_EQ(out.Texts()[0], "HOST_NAME_12");  // the game's own bytes
    std::string line = c.line;
    line.replace(line.find("%s"), 2, game / "korvalin.dll");
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      const std::string report = game.Report(name);
      EXPECT_CONTAINS(AsciiLowered(report),
                      AsciiLowered(std::string("korvalin-proxy ") + name + ".dll: " + line))
          << report;
    }
  }
}

// ---- A proxy never runs into itself ---------------------------------------------

// Runs the game with `commands` on its command line, its output to nothing,
// for at most a minute: a game that runs into a proxy's loop spins until it
// is ended. Answers its exit code, or fails the test when it had to be ended.
DWORD RunBounded(const ProxyFolder& game, const std::vector<std::string>& commands) {
  std::string line = "\"" + (game / "synthhost-imports.exe") + "\"";
  for (const std::string& c : commands) line += " \"" + c + "\"";
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      game.Path().c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start the game: error " << GetLastError();
    return 0;
  }
  DWORD exitCode = 0;
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 10000);
    ADD_FAILURE() << "the game did not end within a minute: it runs into the proxy";
  }
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exitCode;
}

// A proxy in the system DLL's place in the Wine prefix's system folder for
// the length of a test; the system's own is kept beside it under another
// name and put back after the test, or at the start of the next test when a
// run ended in the middle.
class ProxyInSystemFolder {
 public:
  explicit ProxyInSystemFolder(const std::string& name)
      : dll_(SystemFolder() + "\\" + name + ".dll"), kept_(dll_ + ".korvalin-test-kept") {
    PutBack();
    placed_ = MoveFileA(dll_.c_str(), kept_.c_str()) &&
              CopyFileA((testsupport::BinFolder() + "\\proxy\\" + name + ".dll").c_str(),
                        dll_.c_str(), TRUE);
  }
  ~ProxyInSystemFolder() { PutBack(); }
  ProxyInSystemFolder(const ProxyInSystemFolder&) = delete;
  ProxyInSystemFolder& operator=(const ProxyInSystemFolder&) = delete;
  bool Placed() const { return placed_; }
  const std::string& Path() const { return dll_; }

 private:
  void PutBack() {
    if (!testsupport::FileExists(kept_)) return;
    DeleteFileA(dll_.c_str());
    MoveFileA(kept_.c_str(), dll_.c_str());
  }
  std::string dll_, kept_;
  bool placed_ = false;
};

constexpr DWORD kStatusDllInitFailed = 0xC0000142;

const char kLoadFails[] =
    "this %s.dll does not load, so that the game does not run into it: the game stops with the "
    "system's error\r\n";

std::string LoadFails(const std::string& name) {
  std::string line = kLoadFails;
  line.replace(line.find("%s"), 2, name);
  return "korvalin-proxy " + name + ".dll: " + line;
}

// d3d9.dll: no other test and no program of Wine's own takes it from the
// system folder meanwhile (only this test overrides it to the file).
TEST(Proxy, AProxyInTheSystemFolderStopsTheGameAtOnceAndTheReportSaysWhy) {
  ProxyFolder game("proxy-system");
  {
    ProxyInSystemFolder swap("d3d9");
    ASSERT_TRUE(swap.Placed()) << "cannot put the proxy in " << swap.Path();
    EXPECT_EQ(RunBounded(game, {"startup", "systemcalls", "echo started"}), kStatusDllInitFailed);
    EXPECT_EQ(AsciiLowered(game.ReportAfterStart("d3d9", "synthhost-imports.exe")),
              AsciiLowered("korvalin-proxy d3d9.dll: " + SystemFolder() +
                    "\\d3d9.dll is a korvalin proxy, not the system's DLL: put the system's back\r\n" +
                    LoadFails("d3d9")));
  }
  // The system's put back, the game runs again.
  EXPECT_EQ(FileExports(SystemFolder() + "\\d3d9.dll").size() + 1,
            FileExports(testsupport::BinFolder() + "\\proxy\\d3d9.dll").size());
  EXPECT_EQ(RunBounded(game, {"startup"}), 0u);
}

TEST(Proxy, AChainFileThatIsAKorvalinProxyStopsTheGameAndTheReportSaysWhy) {
  ProxyFolder game("proxy-chain-self");
  ASSERT_TRUE(CopyFileA((testsupport::BinFolder() + "\\proxy\\version.dll").c_str(),
                        (game / "version.chain.dll").c_str(), FALSE));
  EXPECT_EQ(RunBounded(game, {"startup", "systemcalls"}), kStatusDllInitFailed);
  EXPECT_EQ(AsciiLowered(game.ReportAfterStart("version", "synthhost-imports.exe")),
            AsciiLowered("korvalin-proxy version.dll: " + (game / "version.chain.dll") +
                  " is a korvalin proxy, not another mod's DLL: remove it, or put that mod's DLL "
                  "in its place\r\n" +
                  LoadFails("version")));
}

}  // namespace
