// The crash report end to end in the synthetic host: a patch file is served,
// then the game faults in its own code. korvalin appends the report to
// korvalin\crash.txt and points at it in the log, and the game's own filter
// still runs after it, whether the game set it before the library came in or
// afterwards. An exception that the game's own handler takes writes nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "patch/host_addresses.h"
#include "support/afs_writer.h"
#include "support/contains.h"
#include "support/synth_host.h"

using testsupport::Add;
using testsupport::CapturedWord;
using testsupport::Hex32;
using testsupport::Pattern;
using testsupport::SynthField;
using testsupport::SynthHost;
using testsupport::SynthOutput;

namespace {

const uint32_t kScratch = static_cast<uint32_t>(synth::kScratch);
const uint32_t kObject = kScratch;          // sizes table at +0x11C
const uint32_t kRecord = kScratch + 0x800;  // EntryLoadRecord
const uint32_t kRequest = kScratch + 0xA00;
const uint32_t kRequest2 = kScratch + 0xC00;
const uint32_t kText = kScratch + 0x1000;
// Game code that reads address 0: the fault.
const uint32_t kFaultingCode = kScratch + 0x3000;

constexpr int kArchive = 3;

// A game with X.afs (16 entries of 64 bytes) registered as archive 3 and
// patch files for entries 12 and 7.
class CrashGame {
 public:
  CrashGame() : host_("crash") {
    std::vector<std::string> entries;
    for (unsigned i = 0; i < 16; ++i) entries.push_back(Pattern(64, i + 1));
    CreateDirectoryA((host_.Game() / "img").c_str(), nullptr);
    testsupport::WriteFileBytes(host_.Game() / "img\\X.afs", testsupport::AfsImage(entries));
    CreateDirectoryA((Product() + "\\mods").c_str(), nullptr);
    CreateDirectoryA((Product() + "\\mods\\X.afs").c_str(), nullptr);
    testsupport::WriteFileBytes(PatchPath(12), Pattern(5000, 200));
    testsupport::WriteFileBytes(PatchPath(7), Pattern(1500, 202));
    host_.Game().WriteConfig(
        "<KORVALIN><Configuration><Debug><Log>1</Log></Debug><Modules>"
        "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>mods</PatchFolder></Module>"
        "</Modules></Configuration></KORVALIN>");
  }

  std::string Product() { return host_.Game().ProductFolder(); }
  std::string PatchPath(int entry) {
    return Product() + "\\mods\\X.afs\\" + (entry == 12 ? "ab_12.bin" : "m_7.bin");
  }

  // The library loaded, X.afs registered.
  std::vector<std::string> Begin() {
    return {"load", "pokes " + Hex32(kText) + " D:\\elsewhere\\X.afs",
            "run archiveopen edi=" + std::to_string(kArchive) + " esi=0x0BEC0000 eax=" + Hex32(kText)};
  }

  // A load of `entry` up to its event: the patch file is bound to the load.
  std::vector<std::string> BindLoad(int entry, uint32_t request) {
    const std::string e = std::to_string(entry);
    return {"run entrycall ecx=" + std::to_string(kArchive) + " eax=" + e,
            "poked " + Hex32(kRecord + 0x0C) + " " + std::to_string(kArchive) + " " + e,
            "run requestsize eax=64 ecx=" + Hex32(kRecord),
            "poked " + Hex32(kObject + 0x11C + 4 * entry) + " 64",
            "run tablesize esi=" + Hex32(kObject) + " edi=" + e,
            "run tablesizerepeat esi=" + Hex32(kObject) + " edi=" + e,
            "run eventcreate push=0 push=0 push=1 push=0",
            "poked " + Hex32(request) + "+0x14 " + CapturedWord(synth::kCapEax)};
  }

  std::vector<std::string> CloseLoad(uint32_t request) {
    return {"run eventclose eax=[" + Hex32(request + 0x14) + "] ebx=" +
            Hex32(synth::kCloseFunction) + " esi=" + Hex32(kObject) + " edi=0x600DF00D"};
  }

  std::vector<std::string> Fault() {
    return {"poke " + Hex32(kFaultingCode) + " A100000000C3",  // mov eax,[0]; ret
            "run @" + Hex32(kFaultingCode) + " push=" + Hex32(static_cast<uint32_t>(synth::kCapturePoint)),
            "echo not reached"};
  }

  SynthOutput Run(const std::vector<std::string>& commands) { return host_.Run(commands); }

  std::string Report() {
    std::string text;
    testsupport::ReadFileBytes(Product() + "\\crash.txt", &text);
    return text;
  }
  std::string Log() {
    std::string text;
    testsupport::ReadFileBytes(Product() + "\\log.txt", &text);
    return testsupport::WithoutCarriageReturns(text);
  }

 private:
  SynthHost host_;
};

TEST(CrashReport, AFaultInTheGamesCodeIsReportedThenTheGamesOwnFilterRuns) {
  struct Case {
    const char* what;
    bool filterAfterLoad;  // the game sets its filter again after the library came in
    const char* filter;    // which of the game's filters runs
  } cases[] = {{"the filter set before the library came in", false, "start"},
               {"a filter set after the library came in", true, "late"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrashGame game;
    std::vector<std::string> commands = game.Begin();
    if (c.filterAfterLoad) commands.push_back("filter");
    Add(&commands, game.BindLoad(12, kRequest));
    Add(&commands, game.CloseLoad(kRequest));
    Add(&commands, game.BindLoad(7, kRequest2));  // left open: under way
    Add(&commands, game.Fault());
    SynthOutput out = game.Run(commands);

    // The game's own filter ran, after the report, and ended the game.
    EXPECT_EQ(out.ExitCode(), 3u) << out.Output();
    const std::string crashLine = "crash code=C0000005 address=" +
                                  Hex32(kFaultingCode).substr(2) + " filter=" + c.filter;
    ASSERT_EQ(out.LinesOf("crash"), std::vector<std::string>{crashLine}) << out.Output();
    EXPECT_TRUE(out.LinesOf("echo").empty());
    if (c.filterAfterLoad) {
      // The game gets back the filter of its own that was in place.
      EXPECT_EQ(out.LinesOf("filter"), std::vector<std::string>{"filter previous=start"});
    }

    const std::string report = game.Report();
    const std::vector<std::string> loads = out.LinesOf("load");
    ASSERT_EQ(loads.size(), 1u);
    char offset[16];
    std::snprintf(offset, sizeof(offset), "%08X", kFaultingCode - 0x400000u);
    std::string thread;
    const size_t threadAt = report.find("\r\nthread: ");
    ASSERT_NE(threadAt, std::string::npos) << report;
    thread = report.substr(threadAt + 10, report.find("\r\n", threadAt + 2) - threadAt - 10);
    const std::string expected =
        "exception C0000005 at " + Hex32(kFaultingCode).substr(2) +
        "\r\nmodule: the game's program synthhost.exe at offset " + offset + "\r\nthread: " +
        thread +
        "\r\nlast patch files read, newest first:\r\n"
        "  1. archive X.afs (number 3), entry 7, 1500 bytes, thread " +
        thread + ", its load was in progress on the crashing thread\r\n     " +
        game.PatchPath(7) +
        "\r\n"
        "  2. archive X.afs (number 3), entry 12, 5000 bytes, thread " +
        thread + "\r\n     " + game.PatchPath(12) + "\r\n";
    const std::string head = std::string(60, '=') + "\r\nkorvalin " KORVALIN_VERSION " crash report, ";
    ASSERT_EQ(report.compare(0, head.size(), head), 0) << report;
    const size_t afterTime = report.find(" (local time)\r\n");
    ASSERT_NE(afterTime, std::string::npos) << report;
    // 2026-12-18 07:30:00
    EXPECT_EQ(afterTime - head.size(), 19u) << report;
    EXPECT_EQ(report.substr(afterTime + 15), expected);
    EXPECT_GT(std::stoul(thread), 0ul);

    EXPECT_CONTAINS(game.Log(), "\nkorvalin: the game stopped on exception C0000005 at " +
                                    Hex32(kFaultingCode).substr(2) + "; the crash report is in " +
                                    game.Product() + "\\crash.txt\n");
  }
}

TEST(CrashReport, AFaultInASystemDllNamesTheDllAndTheOffset) {
  CrashGame game;
  std::vector<std::string> commands = game.Begin();
  // strlen(NULL) in the C library of the system folder.
  const std::string slot = Hex32(static_cast<uint32_t>(synth::kScratch) + 0x100);
  Add(&commands, {"proc " + slot + " msvcrt.dll strlen",
                  "run @[" + slot + "] push=0 push=" + Hex32(static_cast<uint32_t>(synth::kCapturePoint))});
  SynthOutput out = game.Run(commands);
  EXPECT_EQ(out.ExitCode(), 3u) << out.Output();
  const std::vector<std::string> procs = out.LinesOf("proc");
  const std::vector<std::string> crashes = out.LinesOf("crash");
  ASSERT_EQ(procs.size(), 1u) << out.Output();
  ASSERT_EQ(crashes.size(), 1u) << out.Output();
  const uint32_t function = testsupport::SynthHexField(procs[0], "address");
  const uint32_t address = testsupport::SynthHexField(crashes[0], "address");
  // The DLL's base in the game: strlen's address less its offset in the DLL,
  // which this process's copy of the same file gives.
  HMODULE here = GetModuleHandleA("msvcrt.dll");
  ASSERT_NE(here, nullptr);
  const uint32_t offsetOfStrlen = static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(GetProcAddress(here, "strlen"))) -
      reinterpret_cast<uintptr_t>(here));
  const uint32_t base = function - offsetOfStrlen;
  ASSERT_GE(address, function);
  char expected[128];
  std::snprintf(expected, sizeof(expected),
                "exception C0000005 at %08X\r\nmodule: the system's DLL msvcrt.dll at offset %08X\r\n",
                address, address - base);
  EXPECT_CONTAINS(game.Report(), expected);
}

TEST(CrashReport, EachCrashIsAppended) {
  CrashGame game;
  std::vector<std::string> commands = game.Begin();
  Add(&commands, game.Fault());
  for (int run = 0; run < 2; ++run) {
    SynthOutput out = game.Run(commands);
    EXPECT_EQ(out.ExitCode(), 3u) << out.Output();
  }
  const std::string report = game.Report();
  EXPECT_EQ(testsupport::Occurrences(report, "exception C0000005 at "), 2u) << report;
  EXPECT_CONTAINS(report, "last patch files read: none since the game started\r\n");
}

TEST(CrashReport, AnExceptionTheGameHandlesItselfWritesNothing) {
  CrashGame game;
  std::vector<std::string> commands = game.Begin();
  Add(&commands, game.BindLoad(12, kRequest));
  for (const char* c : {"handled", "filter", "handled"}) commands.push_back(c);
  SynthOutput out = game.Run(commands);
  ASSERT_TRUE(out.Ok()) << out.Output();
  EXPECT_EQ(out.LinesOf("handled"),
            std::vector<std::string>({"handled code=E0000001 count=1", "handled code=E0000001 count=2"}));
  EXPECT_TRUE(out.LinesOf("crash").empty());
  EXPECT_FALSE(testsupport::FileExists(game.Product() + "\\crash.txt"));
  EXPECT_EQ(game.Log().find("stopped on exception"), std::string::npos) << game.Log();
}

}  // namespace
