// The synthetic host on its own, with no library loaded: every code site is
// run through the site runner and must do what the game's instructions do.
// This proves the runner and the host's layout before any detour is tested.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "patch/host_addresses.h"
#include "support/contains.h"
#include "support/synth_host.h"

namespace {

using testsupport::CapturedWord;
using testsupport::Hex32;
using testsupport::SynthHost;
using testsupport::SynthOutput;
using testsupport::SynthRegs;

using testsupport::kArithmeticFlags;
const uint32_t kScratch = static_cast<uint32_t>(synth::kScratch);

std::string At(uint32_t offset) { return Hex32(kScratch + offset); }

SynthOutput RunOk(SynthHost& host, const std::vector<std::string>& commands) {
  SynthOutput out = host.Run(commands);
  EXPECT_TRUE(out.Ok()) << out.Output();
  return out;
}

uint32_t Word(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) throw std::out_of_range("Word: past the end of the bytes");
  return ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

TEST(SynthHost, SitesHoldTheGamesInstructionBytes) {
  SynthHost host("sitebytes");
  struct Site {
    uintptr_t start;
    std::string bytes;  // hex; "" where computed below
    uintptr_t continuation;
  } sites[] = {
      {host::kJobDispatchSite, "8B4E3451FFD083C404C7460400000000", host::kJobDispatchEnd},
      {host::kEntryCallSite, "", host::kEntryCallEnd},
      {host::kEntryRegisterSite, "8B86AC000000", host::kEntryRegisterContinue},
      {host::kEventCreateSite, "", host::kEventCreateContinue},
      {host::kEventCloseSite, "50FFD389BE7C0200008BCE", host::kEventCloseEnd},
      {host::kRequestSizeSite, "05FF070000", host::kRequestSizeContinue},
      {host::kTableSizeSite, "8B84BE1C010000", host::kTableSizeContinue},
      {host::kTableSizeRepeatSite, "8B94BE1C010000", host::kTableSizeRepeatContinue},
      {host::kLimitStoreSite, "8950088917", host::kLimitStoreContinue},
      {host::kArchiveOpenSite, "8934BD80F29901", host::kArchiveOpenContinue},
      {host::kNameLookupSite, "8B0CC5383C2E01", host::kNameLookupContinue},
  };
  std::vector<std::string> commands = {"import KERNEL32.dll CreateEventA"};
  for (const Site& s : sites) {
    commands.push_back("dump " + Hex32(s.start) + " " + std::to_string(s.continuation - s.start + 1));
  }
  SynthOutput out = RunOk(host, commands);
  auto imports = out.LinesOf("import");
  ASSERT_EQ(imports.size(), 1u);
  uint32_t slot = testsupport::SynthHexField(imports[0], "slot");
  EXPECT_NE(slot, 0u);
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 11u);

  // Site 2 calls 0x107C4E0 from 0xCA4F54; site 4 calls through the import slot.
  uint32_t rel = static_cast<uint32_t>(host::kEntryFunction - (host::kEntryCallSite + 7));
  char s2[64], s4[64];
  std::snprintf(s2, sizeof(s2), "5051E8%02X%02X%02X%02X83C408", rel & 0xFF, (rel >> 8) & 0xFF,
                (rel >> 16) & 0xFF, rel >> 24);
  std::snprintf(s4, sizeof(s4), "FF15%02X%02X%02X%02X", slot & 0xFF, (slot >> 8) & 0xFF,
                (slot >> 16) & 0xFF, slot >> 24);
  sites[1].bytes = s2;
  sites[3].bytes = s4;
  for (size_t i = 0; i < 11; ++i) {
    std::string expected = testsupport::SynthHexBytes(sites[i].bytes);
    ASSERT_EQ(expected.size(), sites[i].continuation - sites[i].start) << "site " << i + 1;
    EXPECT_EQ(dumps[i].substr(0, expected.size()), expected) << "site " << i + 1;
    // The continuation holds a capture point (a jump).
    EXPECT_EQ(static_cast<uint8_t>(dumps[i].back()), 0xE9) << "site " << i + 1;
  }
}

// Sites that only move data: the flags and every register but the
// destination stay as they were, and the stack is untouched.
TEST(SynthHost, DataMovingSitesChangeOnlyTheirDestination) {
  SynthHost host("datamoves");
  const uint32_t object = kScratch;
  std::vector<std::string> commands = {
      "poked " + At(0xAC) + " 0xCAFEBABE",
      "poked " + At(0x11C + 3 * 4) + " 0x00004444",
      "run entryregister esi=" + At(0) + " flags=0x8D5",
      "run tablesize esi=" + At(0) + " edi=3 flags=0x8D5",
      "run tablesizerepeat esi=" + At(0) + " edi=3 flags=0",
      "run limitstore eax=" + At(0x400) + " edi=" + At(0x500) + " edx=0x13579BDF flags=0x8D5",
      "run archiveopen edi=5 esi=0xABCDEF01 flags=0x8D5",
      "run namelookup eax=11 flags=0x8D5",
      "run namelookup eax=12 flags=0",
      "run namelookup eax=13 push=0x11111111 push=0x22222222",
      "text " + CapturedWord(synth::kCapEcx),
      "peek " + At(0x408),
      "peek " + At(0x500),
      "dump " + Hex32(host::kArchiveTable + 16) + " 12",
      "text [" + Hex32(host::kNameTable + 8 * 11) + "]",
      "text [" + Hex32(host::kNameTable + 8 * 12) + "]",
  };
  SynthOutput out = RunOk(host, commands);
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 8u);

  struct Expect {
    const char* name;
    uint32_t SynthRegs::*destination;
    uint32_t value;
    uint32_t flags;
  } expects[] = {
      {"entryregister", &SynthRegs::eax, 0xCAFEBABE, 0x8D5},
      {"tablesize", &SynthRegs::eax, 0x4444, 0x8D5},
      {"tablesizerepeat", &SynthRegs::edx, 0x4444, 0},
      {"limitstore", nullptr, 0, 0x8D5},
      {"archiveopen", nullptr, 0, 0x8D5},
      {"namelookup 11", &SynthRegs::ecx, 0, 0x8D5},
      {"namelookup 12", &SynthRegs::ecx, 0, 0},
      {"namelookup 13", &SynthRegs::ecx, 0, 0},
  };
  const char* regNames[] = {"eax", "ecx", "edx", "ebx", "ebp", "esi", "edi"};
  uint32_t SynthRegs::*regs[] = {&SynthRegs::eax, &SynthRegs::ecx, &SynthRegs::edx,
                                 &SynthRegs::ebx, &SynthRegs::ebp, &SynthRegs::esi,
                                 &SynthRegs::edi};
  uint32_t defaults[] = {synth::kDefaultEax, synth::kDefaultEcx, synth::kDefaultEdx,
                         synth::kDefaultEbx, synth::kDefaultEbp, synth::kDefaultEsi,
                         synth::kDefaultEdi};
  // The registers each run set on its command line.
  std::vector<std::vector<std::pair<int, uint32_t>>> given = {
      {{5, object}},
      {{5, object}, {6, 3}},
      {{5, object}, {6, 3}},
      {{0, object + 0x400}, {6, object + 0x500}, {2, 0x13579BDF}},
      {{6, 5}, {5, 0xABCDEF01}},
      {{0, 11}},
      {{0, 12}},
      {{0, 13}},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    const SynthRegs& r = runs[i];
    SCOPED_TRACE(expects[i].name);
    for (int k = 0; k < 7; ++k) {
      uint32_t want = defaults[k];
      for (auto& g : given[i]) {
        if (g.first == k) want = g.second;
      }
      if (expects[i].destination == regs[k]) {
        if (expects[i].value != 0) {
          EXPECT_EQ(r.*regs[k], expects[i].value) << regNames[k];
        }
        continue;
      }
      EXPECT_EQ(r.*regs[k], want) << regNames[k];
    }
    EXPECT_EQ(r.esp, r.espin);
    EXPECT_EQ(r.eflags & kArithmeticFlags, expects[i].flags);
    // Nothing at or above ESP changed.
    EXPECT_EQ(r.stackAfter.substr(synth::kStackWindowBelow),
              r.stackBefore.substr(synth::kStackWindowBelow));
  }
  EXPECT_EQ(runs[7].StackAfter(0), 0x22222222u);
  EXPECT_EQ(runs[7].StackAfter(4), 0x11111111u);

  // The name pointers are the table's, and distinct.
  auto texts = out.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "HOST_NAME_13");
  EXPECT_EQ(texts[1], "HOST_NAME_11");
  EXPECT_EQ(texts[2], "HOST_NAME_12");
  EXPECT_NE(runs[5].ecx, runs[6].ecx);
  EXPECT_NE(runs[6].ecx, runs[7].ecx);

  auto peeks = out.Peeks();
  ASSERT_EQ(peeks.size(), 2u);
  EXPECT_EQ(peeks[0], 0x13579BDFu);
  EXPECT_EQ(peeks[1], 0x13579BDFu);
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(Word(dumps[0], 0), synth::kArchiveElementBase + 4);
  EXPECT_EQ(Word(dumps[0], 4), 0xABCDEF01u);
  EXPECT_EQ(Word(dumps[0], 8), synth::kArchiveElementBase + 6);
}

TEST(SynthHost, RequestSizeAddsAndSetsTheFlags) {
  SynthHost host("requestsize");
  struct Case {
    uint32_t eax, result, flags;
  } cases[] = {
      {0x100, 0x8FF, 0x04},                  // PF
      {0xFFFFF801, 0x0, 0x55},               // CF PF AF ZF
      {0x7FFFF900, 0x800000FF, 0x884},     // PF SF OF
  };
  std::vector<std::string> commands;
  for (const Case& c : cases) commands.push_back("run requestsize eax=" + Hex32(c.eax) + " ecx=" + At(0));
  SynthOutput out = RunOk(host, commands);
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i].eax, cases[i].result) << i;
    EXPECT_EQ(runs[i].eflags & kArithmeticFlags, cases[i].flags) << i;
    EXPECT_EQ(runs[i].ecx, kScratch);
    EXPECT_EQ(runs[i].esp, runs[i].espin);
  }
}

TEST(SynthHost, EntryCallCallsTheHostFunctionAndRemovesItsArguments) {
  SynthHost host("entrycall");
  SynthOutput out = RunOk(host, {"run entrycall ecx=5 eax=0x1234 esi=0x5E5E5E5E",
                                 "run 2 ecx=16 eax=-1", "peek " + Hex32(synth::kEntryFunctionCalls)});
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].eax, synth::EntryFunctionResult(5, 0x1234));
  EXPECT_EQ(runs[0].ecx, 0x1234u);
  EXPECT_EQ(runs[0].edx, static_cast<uint32_t>(host::kEntryFunction));
  EXPECT_EQ(runs[0].esi, 0x5E5E5E5Eu);
  EXPECT_EQ(runs[0].edi, synth::kDefaultEdi);
  EXPECT_EQ(runs[0].ebx, synth::kDefaultEbx);
  EXPECT_EQ(runs[0].esp, runs[0].espin);
  // The two arguments went below ESP: EAX pushed first, then ECX.
  EXPECT_EQ(runs[0].StackAfter(-4), 0x1234u);
  EXPECT_EQ(runs[0].StackAfter(-8), 5u);
  EXPECT_EQ(runs[1].eax, synth::EntryFunctionResult(16, 0xFFFFFFFF));
  EXPECT_EQ(out.Peeks(), std::vector<uint32_t>{2u});
}

TEST(SynthHost, JobDispatchRunsTheFileReadJob) {
  SynthHost host("jobdispatch");
  ASSERT_TRUE(testsupport::WriteFileBytes(host.Game() / "data.bin", "0123456789abcdefghij"));
  const uint32_t job = kScratch, request = kScratch + 0x100, buffer = kScratch + 0x1000;
  std::vector<std::string> commands = {
      "poked " + Hex32(job) + "+4 0x12345678",
      "poked " + Hex32(job) + "+0x30 " + Hex32(host::kFileReadJobRoutine) + " " + Hex32(request),
      "open " + Hex32(request) + " " + (host.Game() / "data.bin"),
      "event " + Hex32(request) + "+0x14",
      "poked " + Hex32(request) + "+0x0C 4",
      "poked " + Hex32(request) + "+0x1C " + Hex32(buffer) + " 8",
      "run jobdispatch esi=" + Hex32(job) + " eax=" + Hex32(host::kFileReadJobRoutine),
      "dump " + Hex32(buffer) + " 8",
      "dump " + Hex32(request) + " 0x30",
      "peek " + Hex32(job) + "+4",
      // A job routine that is no file read.
      "poked " + Hex32(job) + "+4 0x12345678",
      "poked " + Hex32(job) + "+0x30 " + Hex32(synth::kOtherJobRoutine) + " 0x00C0FFEE",
      "run 1 esi=" + Hex32(job) + " eax=" + Hex32(synth::kOtherJobRoutine),
      "peek " + Hex32(synth::kOtherJobArgument),
      "peek " + Hex32(job) + "+4",
  };
  SynthOutput out = RunOk(host, commands);
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 2u);
  // ECX and EDX are the job routine's to use: the file-read routine, which
  // realigns its stack, leaves ECX pointing at its argument's slot. The
  // argument itself is checked on the stack.
  EXPECT_EQ(runs[0].eax, 8u) << "the routine's result: bytes read";
  EXPECT_EQ(runs[0].esi, job);
  EXPECT_EQ(runs[0].edi, synth::kDefaultEdi);
  EXPECT_EQ(runs[0].ebx, synth::kDefaultEbx);
  EXPECT_EQ(runs[0].ebp, synth::kDefaultEbp);
  EXPECT_EQ(runs[0].esp, runs[0].espin);
  EXPECT_EQ(runs[0].StackAfter(-4), request) << "the argument was pushed";
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(dumps[0], "456789ab") << "read at the request's position";
  EXPECT_EQ(Word(dumps[1], synth::kRequestBytesRead), 8u);
  EXPECT_EQ(Word(dumps[1], synth::kRequestRuns), 1u);
  EXPECT_EQ(Word(dumps[1], synth::kRequestReadResult), 1u);
  EXPECT_EQ(runs[1].eax, synth::kOtherJobResult);
  EXPECT_EQ(runs[1].StackAfter(-4), 0x00C0FFEEu) << "the argument was pushed";
  EXPECT_EQ(out.Peeks(), (std::vector<uint32_t>{0u, 0x00C0FFEEu, 0u}));
}

TEST(SynthHost, EventCreateAndCloseGoThroughTheHostsCalls) {
  SynthHost host("events");
  const uint32_t object = kScratch;
  std::vector<std::string> commands = {
      // CreateEventA(NULL, TRUE, FALSE, NULL): the last push is the first argument.
      "run eventcreate push=0 push=0 push=1 push=0",
      "run eventclose eax=" + CapturedWord(synth::kCapEax) + " ebx=" + Hex32(synth::kCloseFunction) +
          " esi=" +
          Hex32(object) + " edi=0x600DF00D",
      "peek " + Hex32(object + 0x27C),
      "peek " + Hex32(synth::kLastClosedHandle),
      "peek " + Hex32(synth::kCloseCount),
  };
  SynthOutput out = RunOk(host, commands);
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 2u);
  const uint32_t event = runs[0].eax;
  EXPECT_NE(event, 0u);
  EXPECT_EQ(runs[0].esp, runs[0].espin + 16) << "the four arguments are gone";
  EXPECT_EQ(runs[0].esi, synth::kDefaultEsi);
  EXPECT_EQ(runs[0].ebx, synth::kDefaultEbx);
  EXPECT_EQ(runs[1].eax, 1u) << "the close function's result";
  EXPECT_EQ(runs[1].ecx, object);
  EXPECT_EQ(runs[1].esi, object);
  EXPECT_EQ(runs[1].esp, runs[1].espin);
  EXPECT_EQ(out.Peeks(), (std::vector<uint32_t>{0x600DF00Du, event, 1u}));
}

TEST(SynthHost, TablesHoldTheirDocumentedContents) {
  SynthHost host("tables");
  const uint32_t music = static_cast<uint32_t>(host::kMusicTable);
  const uint32_t stadium = static_cast<uint32_t>(host::kStadiumTable);
  std::vector<std::string> commands = {
      "dump " + Hex32(music) + " 12",
      "dump " + Hex32(music + 49 * 12) + " 12",
      "text [" + Hex32(music + 4) + "]",
      "text [" + Hex32(music + 49 * 12 + 8) + "]",
      "dump " + Hex32(stadium + 26 * 236) + " 236",
      "text " + Hex32(stadium + 113),
      "text [" + Hex32(stadium + 216) + "]",
      "text [" + Hex32(stadium + 224) + "]",
      "text [" + Hex32(stadium + 26 * 236 + 232) + "]",
      "peek " + Hex32(host::kValue230Places[0]),
      "peek " + Hex32(host::kValue43Place),
      "peek " + Hex32(host::kNameTable + 8 * 12 + 4),
      "protect " + Hex32(host::kNameLookupSite),
      "protect " + Hex32(stadium),
  };
  SynthOutput out = RunOk(host, commands);
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 3u);
  EXPECT_EQ(dumps[0].substr(0, 4), std::string("\x64\x00\x00\xA0", 4));
  EXPECT_EQ(dumps[1].substr(0, 4), std::string("\x95\x00\x31\xA0", 4));
  const std::string& s26 = dumps[2];
  EXPECT_EQ(s26.substr(0, 8), std::string("\x1A\x2A\x3A\x4A\x5A\xE5\xE6\xE7", 8));
  EXPECT_EQ(Word(s26, 8), synth::kAudienceBase + 26);
  EXPECT_EQ(Word(s26, 12), synth::kYearBase + 26);
  EXPECT_EQ(s26.substr(113, 16), std::string("Host Stadium 26\0", 16));
  EXPECT_EQ(Word(s26, 220), 0xDC00001Au);
  EXPECT_EQ(Word(s26, 228), 0xE400001Au);
  EXPECT_EQ(out.Texts(), (std::vector<std::string>{"Host Title 00", "Host Artist 49",
                                                   "Host Stadium 00", "Host Continent 00",
                                                   "Host Nation 00", "Host City 26"}));
  EXPECT_EQ(out.Peeks(), (std::vector<uint32_t>{synth::kFixedPlaceBase,
                                                synth::kFixedPlaceBase + 7,
                                                synth::kNameWordBase + 12}));
  // Writable and executable (an image page may report its write-copy form).
  auto protects = out.LinesOf("protect");
  ASSERT_EQ(protects.size(), 2u);
  for (const std::string& line : protects) {
    uint32_t value = testsupport::SynthHexField(line, "value");
    EXPECT_TRUE(value == PAGE_EXECUTE_READWRITE || value == PAGE_EXECUTE_WRITECOPY) << line;
  }
}

TEST(SynthHost, CounterAndEventAreTheProgramsOwnImports) {
  SynthHost host("imports");
  SynthOutput out = RunOk(host, {"import KERNEL32.dll QueryPerformanceCounter",
                                 "import kernel32.dll CreateEventA", "qpc"});
  auto imports = out.LinesOf("import");
  ASSERT_EQ(imports.size(), 2u);
  for (const std::string& line : imports) {
    EXPECT_EQ(testsupport::SynthField(line, "descriptor"), "0") << line;
    EXPECT_NE(testsupport::SynthHexField(line, "slot"), 0u) << line;
    EXPECT_EQ(testsupport::SynthHexField(line, "value"), testsupport::SynthHexField(line, "real"))
        << line;
  }
  auto qpc = out.LinesOf("qpc");
  ASSERT_EQ(qpc.size(), 1u);
  long long direct = std::atoll(testsupport::SynthField(qpc[0], "direct").c_str());
  long long viaHost = std::atoll(testsupport::SynthField(qpc[0], "host").c_str());
  long long direct2 = std::atoll(testsupport::SynthField(qpc[0], "direct2").c_str());
  EXPECT_GT(direct, 0);
  EXPECT_LE(direct, viaHost);
  EXPECT_LE(viaHost, direct2);
}

TEST(SynthHost, RunsAnyAddressAsACalledRoutine) {
  SynthHost host("routine");
  SynthOutput out = RunOk(host, {"run @" + Hex32(synth::kOtherJobRoutine) + " push=0x77 push=" +
                                 Hex32(synth::kCapturePoint)});
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].eax, synth::kOtherJobResult);
  EXPECT_EQ(runs[0].esp, runs[0].espin + 4) << "the return address was taken";
}

TEST(SynthHost, BadCommandsStopWithAnError) {
  SynthHost host("errors");
  for (const char* bad : {"nosuchcommand", "run 12", "run 1 xyz=1", "peek 0x12zz"}) {
    SynthOutput out = host.Run({"echo first", std::string(bad), "echo never"});
    EXPECT_EQ(out.ExitCode(), 1u) << bad;
    EXPECT_EQ(out.LinesOf("echo").size(), 1u) << bad;
    EXPECT_EQ(out.LinesOf("error").size(), 1u) << out.Output();
  }
}

TEST(SynthHost, TheManualAndTheUsageErrorsComeFromTheCommandTable) {
  SynthHost host("manual");
  SynthOutput out = RunOk(host, {"help"});
  // Each command's line: its name and its arguments.
  for (const char* line : {"  load", "  dump <addr> <len>", "  fill <addr> <len> <byte>",
                           "  proc <store> <dll> <name>", "  help"}) {
    EXPECT_CONTAINS(out.Output(), std::string(line) + "\n");
  }
  // A command with too few words is told its row's arguments.
  struct Case {
    std::string command;
    const char* error;
  } cases[] = {
      {"dump " + Hex32(synth::kHostFirst), "error usage: dump <addr> <len>"},
      {"fill " + At(0) + " 4", "error usage: fill <addr> <len> <byte>"},
      {"proc " + At(0) + " kernel32.dll", "error usage: proc <store> <dll> <name>"},
  };
  for (const Case& c : cases) {
    out = host.Run({c.command});
    EXPECT_EQ(out.ExitCode(), 1u) << c.command;
    ASSERT_EQ(out.LinesOf("error").size(), 1u) << out.Output();
    EXPECT_EQ(out.LinesOf("error")[0], c.error);
  }
}

TEST(SynthHost, CommandLineCommandsAndLoadingTheLibrary) {
  SynthHost host("load");
  auto run = testsupport::RunProgram("\"" + host.Exe() + "\" \"echo hello there\" load",
                                     host.Game().Path());
  SynthOutput out(run);
  EXPECT_TRUE(out.Ok()) << out.Output();
  EXPECT_EQ(out.LinesOf("echo"), std::vector<std::string>{"echo hello there"});
  auto loads = out.LinesOf("load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].compare(0, 8, "load ok "), 0) << loads[0];
}

}  // namespace
