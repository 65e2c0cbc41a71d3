// The crash report's pieces that need no crash: the ring of the patch files
// read last, and the report's text made from the facts of a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crash/crash_report.h"
#include "crash/recent_reads.h"
#include "support/contains.h"

namespace {

using crash::PatchRead;

class RecentReads : public ::testing::Test {
 protected:
  void SetUp() override { crash::ForgetPatchReads(); }
  void TearDown() override { crash::ForgetPatchReads(); }
};

std::string PathOf(int n) { return "C:\\game\\korvalin\\patch\\X.afs\\p_" + std::to_string(n) + ".bin"; }

TEST_F(RecentReads, KeepTheNewestNewestFirst) {
  for (int n = 1; n <= 20; ++n) {
    crash::NotePatchRead(100 + n, 3, "X.afs", n, PathOf(n).c_str(), 1000 + n, 0x40 + n);
  }
  struct Case {
    size_t capacity;
    size_t count;
  } cases[] = {{crash::kKeptReads, crash::kKeptReads}, {8, 8}, {1, 1}, {40, crash::kKeptReads}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    PatchRead reads[40];
    ASSERT_EQ(crash::RecentPatchReads(reads, c.capacity), c.count);
    for (size_t i = 0; i < c.count; ++i) {
      const int n = 20 - static_cast<int>(i);
      EXPECT_EQ(reads[i].sequence, static_cast<uint32_t>(n));
      EXPECT_EQ(reads[i].entry, n);
      EXPECT_EQ(reads[i].thread, static_cast<uint32_t>(100 + n));
      EXPECT_EQ(reads[i].size, static_cast<uint32_t>(1000 + n));
      EXPECT_EQ(reads[i].file, static_cast<uint32_t>(0x40 + n));
      EXPECT_EQ(reads[i].archive, 3);
      EXPECT_STREQ(reads[i].archiveName, "X.afs");
      EXPECT_EQ(reads[i].path, PathOf(n));
    }
  }
}

TEST_F(RecentReads, NoneBeforeTheFirstAndTextsTooLongAreCut) {
  PatchRead reads[crash::kKeptReads];
  EXPECT_EQ(crash::RecentPatchReads(reads, crash::kKeptReads), 0u);
  const std::string longPath(400, 'p'), longName(100, 'n');
  crash::NotePatchRead(1, 0, longName.c_str(), 2, longPath.c_str(), 5, 6);
  crash::NotePatchRead(1, 0, nullptr, 2, "", 5, 6);
  ASSERT_EQ(crash::RecentPatchReads(reads, crash::kKeptReads), 2u);
  EXPECT_STREQ(reads[0].archiveName, "");
  EXPECT_STREQ(reads[0].path, "");
  EXPECT_EQ(std::string(reads[1].path), longPath.substr(0, PatchRead::kPathBytes - 1));
  EXPECT_EQ(std::string(reads[1].archiveName), longName.substr(0, PatchRead::kNameBytes - 1));
}

PatchRead Read(uint32_t sequence, int32_t entry, const char* path, uint32_t thread) {
  PatchRead read;
  read.sequence = sequence;
  read.thread = thread;
  read.archive = 3;
  read.entry = entry;
  read.size = 5000;
  std::snprintf(read.archiveName, sizeof(read.archiveName), "X.afs");
  std::snprintf(read.path, sizeof(read.path), "%s", path);
  return read;
}

const std::string kHead = std::string(60, '=') + "\r\nkorvalin " KORVALIN_VERSION
                          " crash report, 2026-03-04 05:06:07 (local time)\r\n";

crash::CrashFacts Facts() {
  crash::CrashFacts facts;
  facts.time = {2026, 3, 4, 5, 6, 7};
  facts.code = 0xC0000005;
  facts.address = 0x004D1F00;
  facts.module = crash::ModuleKind::Game;
  facts.moduleName = "game.exe";
  facts.moduleOffset = 0x000D1F00;
  facts.thread = 42;
  return facts;
}

TEST(CrashReport, SaysWhenWhatWhereWhichThreadAndTheReadsNewestFirst) {
  const PatchRead reads[] = {Read(9, 7, "C:\\g\\korvalin\\mods\\X.afs\\m_7.bin", 42),
                             Read(8, 12, "C:\\g\\korvalin\\mods\\X.afs\\ab_12.bin", 43)};
  const bool inProgress[] = {true, false};
  crash::CrashFacts facts = Facts();
  facts.reads = reads;
  facts.readCount = 2;
  facts.inProgress = inProgress;
  char text[4096];
  const size_t length = crash::FormatCrashReport(facts, text, sizeof(text));
  EXPECT_EQ(std::string(text, length),
            kHead +
                "exception C0000005 at 004D1F00\r\n"
                "module: the game's program game.exe at offset 000D1F00\r\n"
                "thread: 42\r\n"
                "last patch files read, newest first:\r\n"
                "  1. archive X.afs (number 3), entry 7, 5000 bytes, thread 42, its load was in "
                "progress on the crashing thread\r\n"
                "     C:\\g\\korvalin\\mods\\X.afs\\m_7.bin\r\n"
                "  2. archive X.afs (number 3), entry 12, 5000 bytes, thread 43\r\n"
                "     C:\\g\\korvalin\\mods\\X.afs\\ab_12.bin\r\n");
}

TEST(CrashReport, NamesTheKindOfModule) {
  struct Case {
    crash::ModuleKind kind;
    const char* name;
    const char* line;
  } cases[] = {
      {crash::ModuleKind::Game, "game.exe", "module: the game's program game.exe at offset 000D1F00"},
      {crash::ModuleKind::Korvalin, "korvalin.dll", "module: korvalin's own DLL korvalin.dll at offset 000D1F00"},
      {crash::ModuleKind::System, "ntdll.dll", "module: the system's DLL ntdll.dll at offset 000D1F00"},
      {crash::ModuleKind::Other, "mod.dll", "module: another DLL mod.dll at offset 000D1F00"},
      {crash::ModuleKind::Other, "", "module: another DLL (name unknown) at offset 000D1F00"},
      {crash::ModuleKind::None, "", "module: none (the address is in no program or DLL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    crash::CrashFacts facts = Facts();
    facts.module = c.kind;
    facts.moduleName = c.name;
    char text[4096];
    const size_t length = crash::FormatCrashReport(facts, text, sizeof(text));
    EXPECT_EQ(std::string(text, length),
              kHead + "exception C0000005 at 004D1F00\r\n" + c.line +
                  "\r\nthread: 42\r\nlast patch files read: none since the game started\r\n");
  }
}

TEST(CrashReport, ATooLongReportIsCutAtALineEndAndSaysSo) {
  PatchRead reads[crash::kKeptReads];
  for (uint32_t i = 0; i < crash::kKeptReads; ++i) {
    reads[i] = Read(100 - i, static_cast<int32_t>(i), std::string(200, 'p').c_str(), 1);
  }
  crash::CrashFacts facts = Facts();
  facts.reads = reads;
  facts.readCount = crash::kKeptReads;
  char text[1200];
  const size_t length = crash::FormatCrashReport(facts, text, sizeof(text));
  const std::string report(text, length);
  ASSERT_LT(length, sizeof(text));
  EXPECT_EQ(text[length], '\0');
  const std::string cut = "(the report is cut here: it is too long)\r\n";
  ASSERT_GT(report.size(), cut.size());
  EXPECT_EQ(report.substr(report.size() - cut.size()), cut);
  EXPECT_EQ(report.compare(0, kHead.size(), kHead), 0);
  // Whole reads only: each path line is complete.
  EXPECT_CONTAINS(report, "  2. archive");
  EXPECT_EQ(report.find(std::string(200, 'p') + "\r\n  4. archive"), std::string::npos);
}

TEST(CrashReport, TheLogLinePointsAtTheReport) {
  char line[512];
  const size_t length =
      crash::FormatCrashLogLine(Facts(), "C:\\game\\korvalin\\crash.txt", line, sizeof(line));
  EXPECT_EQ(std::string(line, length),
            "korvalin: the game stopped on exception C0000005 at 004D1F00; the crash report is in "
            "C:\\game\\korvalin\\crash.txt");
}

TEST(FixedText, NumbersAndCutting) {
  char buffer[16];
  crash::FixedText text(buffer, sizeof(buffer));
  text.Hex8(0xABCDEF01).Add(" ").Signed(-12).Add(" ").Decimal(4294967295u);
  EXPECT_STREQ(buffer, "ABCDEF01 -12 42");
  EXPECT_FALSE(text.Whole());
  text.CutTo(8);
  EXPECT_STREQ(buffer, "ABCDEF01");
}

}  // namespace
