// End to end in the synthetic host: archives under img\ beside synthhost.exe,
// patch folders, registration through the archive-open site, and whole entry
// loads through the game's sites with korvalin.dll's detours in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/patch_watch.h"
#include "patch/host_addresses.h"
#include "support/afs_writer.h"
#include "support/contains.h"
#include "support/synth_host.h"

namespace {

using testsupport::Add;
using testsupport::CapturedWord;
using testsupport::Hex32;
using testsupport::Occurrences;
using testsupport::Pattern;
using testsupport::SynthHost;
using testsupport::SynthOutput;
using testsupport::SynthRegs;

using testsupport::kArithmeticFlags;
const uint32_t kScratch = static_cast<uint32_t>(synth::kScratch);
// Host records and buffers in the scratch area.
const uint32_t kObject = kScratch;             // sizes table at +0x11C, field at +0x27C
const uint32_t kRecord = kScratch + 0x800;     // EntryLoadRecord
const uint32_t kJob = kScratch + 0x900;        // ReadJob
const uint32_t kRequest = kScratch + 0xA00;    // ReadRequest
const uint32_t kJob2 = kScratch + 0xB00;
const uint32_t kRequest2 = kScratch + 0xC00;
const uint32_t kText = kScratch + 0x1000;      // the path handed to site 10
const uint32_t kArchiveFile = kScratch + 0x2000;  // the host's own archive handle
const uint32_t kBuffer = kScratch + 0x10000;
const uint32_t kBuffer2 = kScratch + 0x20000;
constexpr uint32_t kPiece = 2048;
// The game's file-read job routine, as a command's value.
const std::string kReadJob = Hex32(static_cast<uint32_t>(host::kFileReadJobRoutine));

constexpr int kArchive = 3;
constexpr uint32_t kEntryCount = 16;
constexpr int kReplaced = 12;
constexpr int kPlain = 5;

// Entry i of X.afs: 64 bytes, except entry 12 (3000) and entry 5 (100).
std::vector<std::string> Entries() {
  std::vector<std::string> entries;
  for (unsigned i = 0; i < kEntryCount; ++i) {
    size_t size = i == kReplaced ? 3000 : i == kPlain ? 100 : 64;
    entries.push_back(Pattern(size, i + 1));
  }
  return entries;
}

const std::string kPatch = Pattern(5000, 200);      // replaces entry 12 (three pieces)
const std::string kOtherPatch = Pattern(900, 201);  // entry 12 in a later folder
const std::string kPatch7 = Pattern(1500, 202);     // replaces entry 7

uint32_t Word(const std::string& bytes, size_t at) { return testsupport::GetLe32(bytes, at); }

// `attributes` are more attributes of the module's element (watch="1").
std::string Config(const std::vector<std::string>& folders, const std::string& attributes = "") {
  std::string xml =
      "<KORVALIN><Configuration><Debug><Log>1</Log></Debug><Modules>"
      "<Module name=\"AFSPatch\" enable=\"1\"" + attributes + ">";
  for (const std::string& f : folders) xml += "<PatchFolder>" + f + "</PatchFolder>";
  return xml + "</Module></Modules></Configuration></KORVALIN>";
}

class AfsHost : public ::testing::Test {
 protected:
  AfsHost() : host_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  void SetUp() override {
    archive_ = testsupport::AfsImage(Entries());
    CreateDirectoryA(Img().c_str(), nullptr);
    ASSERT_TRUE(testsupport::WriteFileBytes(ArchivePath(), archive_));
    ASSERT_TRUE(CreateDirectoryA((Product() + "\\mods").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(ModsFolder().c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteFileBytes(PatchPath(), kPatch));
    ASSERT_TRUE(host_.Game().WriteConfig(Config({"mods"})));
  }

  std::string Img() { return host_.Game() / "img"; }
  std::string ArchivePath() { return Img() + "\\X.afs"; }
  std::string Product() { return host_.Game().ProductFolder(); }
  std::string ModsFolder() { return Product() + "\\mods\\X.afs"; }
  std::string PatchPath() { return ModsFolder() + "\\ab_12.bin"; }
  uint32_t EntryPosition(int entry) { return Word(archive_, 8 + 8 * entry); }
  uint32_t EntrySize(int entry) { return Word(archive_, 12 + 8 * entry); }
  std::string EntryBytes(int entry, size_t length) {
    return archive_.substr(EntryPosition(entry), length);
  }

  // The lines the library wrote after switching the module on.
  std::string ModuleLog() {
    std::string log;
    testsupport::ReadFileBytes(Product() + "\\log.txt", &log);
    log = testsupport::WithoutCarriageReturns(log);
    const std::string on = "Module(LoadAfsHook) is enable\n";
    size_t at = log.find(on);
    return at == std::string::npos ? "(module not enabled) " + log : log.substr(at + on.size());
  }

  // Registration of X.afs under the archive number through site 10, from a
  // folder the library must not read from.
  std::vector<std::string> Register(int archive = kArchive) {
    return {"pokes " + Hex32(kText) + " D:\\elsewhere\\X.afs",
            "run archiveopen edi=" + std::to_string(archive) + " esi=0x0BEC0000 eax=" + Hex32(kText)};
  }

  // The steps before the read: name (site 2 or 3), sizes (6, 7, 8), event (4),
  // and the request set up on the host's own archive handle at the entry.
  // The entry is named by the call (site 2) or in registers (site 3).
  std::vector<std::string> StartLoad(int entry, uint32_t job, uint32_t request,
                                     bool inRegisters = false) {
    const std::string e = std::to_string(entry), r = Hex32(request);
    const std::string a = std::to_string(kArchive);
    return {
        inRegisters ? "run entryregister ebx=" + a + " edi=" + e + " esi=" + Hex32(kObject)
                    : "run entrycall ecx=" + a + " eax=" + e,
        "poked " + Hex32(kRecord + 0x0C) + " " + std::to_string(kArchive) + " " + e,
        "run requestsize eax=" + std::to_string(EntrySize(entry)) + " ecx=" + Hex32(kRecord),
        "poked " + Hex32(kObject + 0x11C + 4 * entry) + " " + std::to_string(EntrySize(entry)),
        "run tablesize esi=" + Hex32(kObject) + " edi=" + e,
        "run tablesizerepeat esi=" + Hex32(kObject) + " edi=" + e,
        "run eventcreate push=0 push=0 push=1 push=0",
        "fill " + r + " 0x30 0",
        "poked " + r + "+0x14 " + CapturedWord(synth::kCapEax),
        "poked " + r + " [" + Hex32(kArchiveFile) + "]",
        "poked " + Hex32(job) + "+0x30 " + kReadJob + " " + r,
    };
  }

  // One run of the read job: the host's position for this piece, `length`
  // bytes into `buffer`; then the request record.
  std::vector<std::string> ReadPiece(int entry, uint32_t job, uint32_t request, uint32_t offset,
                                     uint32_t buffer, uint32_t length = kPiece) {
    const std::string r = Hex32(request);
    const std::string position = Hex32(EntryPosition(entry) + offset);
    return {"poked " + r + "+0x0C " + position, "poked " + r + "+0x18 " + position,
            "poked " + r + "+0x1C " + Hex32(buffer + offset) + " " + std::to_string(length),
            "run jobdispatch esi=" + Hex32(job) + " eax=" + kReadJob, "dump " + r + " 0x30"};
  }

  std::vector<std::string> CloseEvent(uint32_t request) {
    return {"run eventclose eax=[" + Hex32(request + 0x14) + "] ebx=" +
            Hex32(synth::kCloseFunction) + " esi=" + Hex32(kObject) + " edi=0x600DF00D"};
  }

  // A whole load of `entry` as the game makes it, on kJob and kRequest: the
  // steps before the read, `size` bytes read into `buffer` in pieces of
  // kPiece (the last one shorter), the buffer dumped, the event closed. Adds
  // one `dump` per piece, then the buffer's.
  std::vector<std::string> WholeLoad(int entry, uint32_t size, uint32_t buffer = kBuffer) {
    std::vector<std::string> commands = StartLoad(entry, kJob, kRequest);
    for (uint32_t at = 0; at < size; at += kPiece) {
      Add(&commands, ReadPiece(entry, kJob, kRequest, at, buffer, size - at < kPiece ? size - at : kPiece));
    }
    commands.push_back("dump " + Hex32(buffer) + " " + std::to_string(size));
    Add(&commands, CloseEvent(kRequest));
    return commands;
  }

  std::vector<std::string> Begin() {
    return {"open " + Hex32(kArchiveFile) + " " + ArchivePath(), "load"};
  }

  SynthOutput Run(const std::vector<std::string>& commands) {
    SynthOutput out = host_.Run(commands);
    EXPECT_TRUE(out.Ok()) << out.Output();
    return out;
  }

  SynthHost host_;
  std::string archive_;
};

// ---- Installation ---------------------------------------------------------------

TEST_F(AfsHost, TheTenSitesAreCallsOrJumpsIntoTheLibrary) {
  std::vector<std::string> commands = {"load"};
  for (const host::CodeSite& s : host::kArchiveSites) {
    commands.push_back("dump " + Hex32(static_cast<uint32_t>(s.start)) + " " +
                       std::to_string(s.length));
  }
  SynthOutput out = Run(commands);
  auto loads = out.LinesOf("load");
  ASSERT_EQ(loads.size(), 1u);
  const uint32_t base = testsupport::SynthHexField(loads[0], "base");
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), static_cast<size_t>(host::kArchiveSiteCount));
  for (size_t i = 0; i < dumps.size(); ++i) {
    const host::CodeSite& s = host::kArchiveSites[i];
    const std::string& d = dumps[i];
    SCOPED_TRACE("site " + std::to_string(i + 1));
    const bool call = i == 0 || i == 1 || i == 4;
    EXPECT_EQ(static_cast<uint8_t>(d[0]), call ? 0xE8 : 0xE9);
    const uint32_t detour = static_cast<uint32_t>(s.start) + 5 + Word(d, 1);
    EXPECT_GT(detour, base) << "the detour lies in korvalin.dll";
    EXPECT_LT(detour, base + 0x1000000);
    size_t filler = 5;
    if (call) {
      EXPECT_EQ(static_cast<uint8_t>(d[5]), 0xE9);
      EXPECT_EQ(static_cast<uint32_t>(s.start) + 10 + Word(d, 6), s.continuation);
      filler = 10;
    }
    for (size_t k = filler; k < s.length; ++k) EXPECT_EQ(static_cast<uint8_t>(d[k]), 0x90) << k;
  }
}

// ---- Registration -----------------------------------------------------------------

TEST_F(AfsHost, RegistrationReadsTheImgArchiveAndIndexesTheFoldersInOrder) {
  testsupport::TempFolder absolute("afsabs");
  ASSERT_TRUE(CreateDirectoryA((absolute / "X.afs").c_str(), nullptr));
  ASSERT_TRUE(testsupport::WriteFileBytes(absolute / "X.afs\\zz_12.bin", kOtherPatch));
  ASSERT_TRUE(testsupport::WriteFileBytes(absolute / "X.afs\\m_7.BIN", kPatch7));
  for (const char* ignored : {"ab_3.bin.bak", "ab_x.bin", "ab_4.dat", "ab_16.bin", "ab_-1.bin"}) {
    ASSERT_TRUE(testsupport::WriteFileBytes(ModsFolder() + "\\" + ignored, "ignored"));
  }
  ASSERT_TRUE(host_.Game().WriteConfig(Config({"mods", "nothere", absolute.Path()})));
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  commands.push_back("peek " + Hex32(static_cast<uint32_t>(host::kArchiveTable) + 4 * kArchive));
  // Entry 7 comes from the absolute folder, entry 12 from the first one.
  Add(&commands, StartLoad(7, kJob, kRequest, true));
  Add(&commands, ReadPiece(7, kJob, kRequest, 0, kBuffer));
  commands.push_back("dump " + Hex32(kBuffer) + " 1500");
  Add(&commands, CloseEvent(kRequest));
  Add(&commands, WholeLoad(kReplaced, 5000));
  SynthOutput out = Run(commands);

  EXPECT_EQ(out.Peeks(), std::vector<uint32_t>{0x0BEC0000u});
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 6u);
  EXPECT_EQ(dumps[1], kPatch7);
  EXPECT_EQ(dumps[5], kPatch);
  const std::string mods = ModsFolder(), abs = absolute / "X.afs";
  EXPECT_EQ(ModuleLog(),
            "LoadAfs 3, X.afs\n"
            "Init folder " + mods + "\n"
            "Init patch file 3, 12, " + mods + "\\ab_12.bin\n"
            "Init folder " + abs + "\n"
            "Init patch file 3, 7, " + abs + "\\m_7.BIN\n"
            "AfsTrace: Load X.afs:7\n"
            "AfsTrace: Load " + abs + "\\m_7.BIN\n"
            "AfsTrace: Load X.afs:12\n"
            "AfsTrace: Load " + mods + "\\ab_12.bin\n");
}

// korvalin-afs writes an entry into the game's first patch folder under a
// name the plug-in takes for that entry; the game then loads exactly those
// bytes for it.
TEST_F(AfsHost, AnEntryExtractedIntoTheGameFolderIsServedByteForByte) {
  ASSERT_TRUE(CopyFileA((testsupport::BinFolder() + "\\korvalin-afs.exe").c_str(),
                        (host_.Game() / "korvalin-afs.exe").c_str(), FALSE));
  ASSERT_TRUE(DeleteFileA(PatchPath().c_str()));
  ASSERT_TRUE(RemoveDirectoryA(ModsFolder().c_str()));  // made again by the tool
  // The game's data, changed as a modder would change the extracted file.
  const std::string changed = Pattern(3000, 77);
  const testsupport::RunResult extract = testsupport::RunProgram(
      "\"" + (host_.Game() / "korvalin-afs.exe") + "\" extract img\\X.afs 12 --to .", host_.Game().Path());
  ASSERT_EQ(extract.exitCode, 0u) << extract.output;
  const std::string written = ModsFolder() + "\\X_12.bin";
  std::string bytes;
  ASSERT_TRUE(testsupport::ReadFileBytes(written, &bytes)) << extract.output;
  EXPECT_EQ(bytes, archive_.substr(EntryPosition(kReplaced), EntrySize(kReplaced)));
  // Without --force the edited file stays.
  ASSERT_TRUE(testsupport::WriteFileBytes(written, changed));
  const testsupport::RunResult again = testsupport::RunProgram(
      "\"" + (host_.Game() / "korvalin-afs.exe") + "\" extract img\\X.afs 12 --to .", host_.Game().Path());
  EXPECT_EQ(again.exitCode, 1u) << again.output;
  EXPECT_CONTAINS(again.output, "exists; kept");

  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, WholeLoad(kReplaced, 3000));
  SynthOutput out = Run(commands);
  auto dumps = out.Dumps();
  ASSERT_FALSE(dumps.empty());
  EXPECT_EQ(dumps.back(), changed);
  EXPECT_CONTAINS(ModuleLog(), "Init patch file 3, 12, " + written + "\n");
}

// An archive with a name table: the file is named after the entry's name
// (face_13 for entry 12, as the game's names start at face_01). While another
// file of the folder serves the entry, the tool says that the new one is not
// used, naming both; once that file is gone, the game loads the new one.
TEST_F(AfsHost, AnEntryOfANamedArchiveExtractedIntoTheGameFolderIsServedByteForByte) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kEntryCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "face_%02u.bin", i + 1);
    names.push_back(name);
  }
  archive_ = testsupport::AfsImageWithNames(Entries(), names);
  ASSERT_TRUE(testsupport::WriteFileBytes(ArchivePath(), archive_));
  ASSERT_TRUE(CopyFileA((testsupport::BinFolder() + "\\korvalin-afs.exe").c_str(),
                        (host_.Game() / "korvalin-afs.exe").c_str(), FALSE));
  const std::string command = "\"" + (host_.Game() / "korvalin-afs.exe") + "\" extract img\\X.afs 12 --to .";
  const testsupport::RunResult shadowed = testsupport::RunProgram(command, host_.Game().Path());
  EXPECT_EQ(shadowed.exitCode, 1u) << shadowed.output;
  EXPECT_CONTAINS(shadowed.output, "face_13_12.bin is not used: ");
  EXPECT_CONTAINS(shadowed.output, "ab_12.bin serves the entry (it comes first in the same folder)");
  const std::string written = ModsFolder() + "\\face_13_12.bin";
  std::string bytes;
  ASSERT_TRUE(testsupport::ReadFileBytes(written, &bytes)) << shadowed.output;
  EXPECT_EQ(bytes, archive_.substr(EntryPosition(kReplaced), EntrySize(kReplaced)));

  // The older file gone, the tool says the new one serves the entry.
  ASSERT_TRUE(DeleteFileA(PatchPath().c_str()));
  const testsupport::RunResult served = testsupport::RunProgram(command + " --force", host_.Game().Path());
  EXPECT_EQ(served.exitCode, 0u) << served.output;
  EXPECT_CONTAINS(served.output, "entry 12 is served from ");
  const std::string changed = Pattern(3000, 78);
  ASSERT_TRUE(testsupport::WriteFileBytes(written, changed));

  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, WholeLoad(kReplaced, 3000));
  SynthOutput out = Run(commands);
  auto dumps = out.Dumps();
  ASSERT_FALSE(dumps.empty());
  EXPECT_EQ(dumps.back(), changed);
  EXPECT_CONTAINS(ModuleLog(), "Init patch file 3, 12, " + written + "\n");
}

// The timing loops of the benchmarks enter the sites as the game does, with
// the library's detours in place (their figures are taken by hand).
TEST_F(AfsHost, TheTimingLoopsRunTheDetouredSites) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, {"namebench 50 " + std::to_string(kArchive) + " " + std::to_string(kPlain), "dispatchbench 50",
                  "dispatchbench 50 previous"});
  SynthOutput out = Run(commands);
  ASSERT_EQ(out.LinesOf("namebench").size(), 1u) << out.Output();
  EXPECT_EQ(testsupport::SynthField(out.LinesOf("namebench")[0], "site"), "detour");
  ASSERT_EQ(out.LinesOf("dispatchbench").size(), 2u) << out.Output();
  EXPECT_EQ(testsupport::SynthField(out.LinesOf("dispatchbench")[0], "site"), "detour");
  EXPECT_EQ(testsupport::SynthField(out.LinesOf("dispatchbench")[1], "site"), "previous");
}

TEST_F(AfsHost, RegistrationOfAMissingArchiveStillWritesTheHostsTable) {
  std::vector<std::string> commands = {"load", "pokes " + Hex32(kText) + " C:\\game\\img\\none.afs",
                                       "run archiveopen edi=9 esi=0x0BEC0009 eax=" + Hex32(kText),
                                       "peek " + Hex32(static_cast<uint32_t>(host::kArchiveTable) + 36),
                                       "run entrycall ecx=9 eax=1"};
  SynthOutput out = Run(commands);
  EXPECT_EQ(out.Peeks(), std::vector<uint32_t>{0x0BEC0009u});
  EXPECT_EQ(ModuleLog(), "LoadAfs 9, none.afs\nAfsTrace: Load :1\n");
}

// ---- Entry loads --------------------------------------------------------------------

TEST_F(AfsHost, AReplacedEntryIsReadFromItsPatchFileInPieces) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, WholeLoad(kReplaced, 5000));
  // Released: the same request set up on the archive again is left alone.
  commands.push_back("poked " + Hex32(kRequest) + " [" + Hex32(kArchiveFile) + "]");
  Add(&commands, ReadPiece(kReplaced, kJob, kRequest, 0, kBuffer2, 64));
  commands.push_back("dump " + Hex32(kBuffer2) + " 64");
  // Site 8 alone hands out the size of the entry last seen at site 7.
  commands.push_back("run tablesizerepeat esi=" + Hex32(kObject) + " edi=1");
  commands.push_back("peek " + Hex32(kArchiveFile));
  SynthOutput out = Run(commands);

  auto runs = out.Runs();
  // 10, 2, 6, 7, 8, 4, three pieces, 5, one piece, 8.
  ASSERT_EQ(runs.size(), 12u);
  EXPECT_EQ(runs[1].eax, synth::EntryFunctionResult(kArchive, kReplaced)) << "site 2's result";
  EXPECT_EQ(runs[2].eax, 5000u + 0x7FF) << "site 6: the patch file's size";
  // 0x1388 + 0x7FF: PF and AF, as the addition sets them.
  EXPECT_EQ(runs[2].eflags & kArithmeticFlags, 0x14u);
  EXPECT_EQ(runs[3].eax, 5000u) << "site 7";
  EXPECT_EQ(runs[4].edx, 5000u) << "site 8";
  const uint32_t event = runs[5].eax;
  EXPECT_NE(event, 0u);
  auto peeks = out.Peeks();
  ASSERT_EQ(peeks.size(), 1u);
  const uint32_t archiveFile = peeks[0];

  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 6u);
  const uint32_t patchFile = Word(dumps[0], 0);
  EXPECT_NE(patchFile, 0u);
  EXPECT_NE(patchFile, archiveFile);
  const uint32_t got[] = {2048, 2048, 904};
  for (int k = 0; k < 3; ++k) {
    const std::string& request = dumps[k];
    SCOPED_TRACE("piece " + std::to_string(k));
    EXPECT_EQ(Word(request, 0), patchFile) << "one patch file serves every piece";
    EXPECT_EQ(Word(request, 0x0C), 2048u * k) << "read from where the last piece ended";
    EXPECT_EQ(Word(request, 0x18), 2048u * k);
    EXPECT_EQ(Word(request, 0x14), event);
    EXPECT_EQ(Word(request, synth::kRequestBytesRead), got[k]);
    EXPECT_EQ(Word(request, synth::kRequestReadResult), 1u);
  }
  EXPECT_EQ(dumps[3], kPatch) << "the pieces join into the patch file";
  EXPECT_EQ(Word(dumps[4], 0), archiveFile) << "after the close the request is the host's";
  EXPECT_EQ(Word(dumps[4], 0x0C), EntryPosition(kReplaced));
  EXPECT_EQ(dumps[5], EntryBytes(kReplaced, 64)) << "and reads the archive";
  EXPECT_EQ(runs[11].edx, 5000u);
  EXPECT_EQ(out.LinesOf("crash").size(), 0u);
  EXPECT_EQ(ModuleLog(), "LoadAfs 3, X.afs\nInit folder " + ModsFolder() +
                             "\nInit patch file 3, 12, " + PatchPath() +
                             "\nAfsTrace: Load X.afs:12\nAfsTrace: Load " + PatchPath() + "\n");
}

TEST_F(AfsHost, AnEntryThatIsNotReplacedIsTheArchivesOwn) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, StartLoad(kPlain, kJob, kRequest));
  Add(&commands, ReadPiece(kPlain, kJob, kRequest, 0, kBuffer, 100));
  commands.push_back("dump " + Hex32(kBuffer) + " 100");
  Add(&commands, CloseEvent(kRequest));
  SynthOutput out = Run(commands);
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 8u);
  EXPECT_EQ(runs[2].eax, 100u + 0x7FF);
  EXPECT_EQ(runs[3].eax, 100u);
  EXPECT_EQ(runs[4].edx, 100u);
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(Word(dumps[0], 0x0C), EntryPosition(kPlain)) << "the host's position";
  EXPECT_EQ(Word(dumps[0], synth::kRequestBytesRead), 100u);
  EXPECT_EQ(dumps[1], EntryBytes(kPlain, 100));
  EXPECT_EQ(ModuleLog(), "LoadAfs 3, X.afs\nInit folder " + ModsFolder() +
                             "\nInit patch file 3, 12, " + PatchPath() +
                             "\nAfsTrace: Load X.afs:5\n");
}

TEST_F(AfsHost, AJobThatIsNoFileReadIsLeftAloneWithABoundEvent) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, StartLoad(kReplaced, kJob, kRequest));
  commands.push_back("poked " + Hex32(kRequest) + "+0x0C 0x1234");
  commands.push_back("poked " + Hex32(kRequest) + "+0x18 0x1234");
  commands.push_back("dump " + Hex32(kRequest) + " 0x30");
  commands.push_back("poked " + Hex32(kJob2) + "+0x30 " + Hex32(synth::kOtherJobRoutine) + " " +
                     Hex32(kRequest));
  commands.push_back("poked " + Hex32(kJob2) + "+4 0x12345678");
  commands.push_back("run jobdispatch esi=" + Hex32(kJob2) + " eax=" +
                     Hex32(synth::kOtherJobRoutine) + " flags=0x8D5");
  commands.push_back("dump " + Hex32(kRequest) + " 0x30");
  commands.push_back("peek " + Hex32(synth::kOtherJobArgument));
  commands.push_back("peek " + Hex32(kJob2) + "+4");
  // The file-read job of the same request then starts at the patch file's byte 0.
  Add(&commands, ReadPiece(kReplaced, kJob, kRequest, 0, kBuffer));
  commands.push_back("dump " + Hex32(kBuffer) + " 2048");
  SynthOutput out = Run(commands);
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 4u);
  EXPECT_EQ(dumps[1], dumps[0]) << "the request is unchanged";
  EXPECT_EQ(out.Peeks(), (std::vector<uint32_t>{kRequest, 0u}));
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 8u);
  const SynthRegs& other = runs[6];
  EXPECT_EQ(other.eax, static_cast<uint32_t>(synth::kOtherJobRoutine)) << "no result passed on";
  EXPECT_EQ(other.esi, kJob2);
  EXPECT_EQ(other.eflags & kArithmeticFlags, 0x8D5u);
  EXPECT_EQ(dumps[3], kPatch.substr(0, 2048));
}

// The patch file is opened when the host takes the entry's size; the size it
// is handed is that of the file it will read.
TEST_F(AfsHost, APatchFileGoneSinceTheScanLeavesTheEntryToTheArchive) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  commands.push_back("delete " + PatchPath());
  Add(&commands, StartLoad(kReplaced, kJob, kRequest));
  Add(&commands, ReadPiece(kReplaced, kJob, kRequest, 0, kBuffer));
  Add(&commands, ReadPiece(kReplaced, kJob, kRequest, 2048, kBuffer, 3000 - 2048));
  commands.push_back("dump " + Hex32(kBuffer) + " 3000");
  Add(&commands, CloseEvent(kRequest));
  SynthOutput out = Run(commands);
  EXPECT_EQ(out.LinesOf("delete"), std::vector<std::string>{"delete result=1"});
  auto runs = out.Runs();
  ASSERT_EQ(runs.size(), 9u);
  EXPECT_EQ(runs[2].eax, 3000u + 0x7FF) << "the archive's own size";
  EXPECT_EQ(runs[3].eax, 3000u);
  EXPECT_EQ(runs[4].edx, 3000u);
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 3u);
  EXPECT_EQ(dumps[2], EntryBytes(kReplaced, 3000));
  EXPECT_EQ(ModuleLog(), "LoadAfs 3, X.afs\nInit folder " + ModsFolder() +
                             "\nInit patch file 3, 12, " + PatchPath() +
                             "\nAfsTrace: Load X.afs:12\nAfsTrace: Cannot open " + PatchPath() +
                             ", the entry is read from the archive\n");
  EXPECT_FALSE(testsupport::FileExists(PatchPath())) << "no empty file is left in its place";
}

TEST_F(AfsHost, TwoRequestsForOneEntryReadThePatchFileSideBySide) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, StartLoad(kReplaced, kJob, kRequest));
  Add(&commands, StartLoad(kReplaced, kJob2, kRequest2));
  for (uint32_t at = 0; at < 5000; at += kPiece) {
    Add(&commands, ReadPiece(kReplaced, kJob, kRequest, at, kBuffer));
    Add(&commands, ReadPiece(kReplaced, kJob2, kRequest2, at, kBuffer2));
  }
  commands.push_back("dump " + Hex32(kBuffer) + " 5000");
  commands.push_back("dump " + Hex32(kBuffer2) + " 5000");
  Add(&commands, CloseEvent(kRequest));
  Add(&commands, CloseEvent(kRequest2));
  SynthOutput out = Run(commands);
  auto dumps = out.Dumps();
  ASSERT_EQ(dumps.size(), 8u);
  EXPECT_NE(Word(dumps[0], 0), Word(dumps[1], 0)) << "each request has its own file";
  EXPECT_EQ(dumps[6], kPatch);
  EXPECT_EQ(dumps[7], kPatch);
}

// ---- Every site's registers, flags and stack against the unpatched run -----------

TEST_F(AfsHost, EverySiteKeepsItsContractWithTheDetourInPlace) {
  // The same runs without and with the library; the entry is not replaced
  // so that both runs hand the host the same values.
  const std::string object = Hex32(kObject);
  std::vector<std::string> runs = {
      "open " + Hex32(kArchiveFile) + " " + ArchivePath(),
      "poked " + Hex32(kObject + 0xAC) + " 0xCAFEBABE",
      "poked " + Hex32(kObject + 0x11C + 4 * kPlain) + " 100",
      "poked " + Hex32(kRecord + 0x0C) + " 3 5",
      "poked " + Hex32(kJob) + "+0x30 " + Hex32(synth::kOtherJobRoutine) + " 0x00C0FFEE",
      "poked " + Hex32(kJob) + "+4 0x12345678",
      "pokes " + Hex32(kText) + " X.afs",
      "run archiveopen edi=3 esi=0x0BEC0000 eax=" + Hex32(kText) + " flags=0x8D5",
      "run entrycall ecx=3 eax=5 esi=0x5E5E5E5E flags=0x0C1",
      "run entryregister ebx=3 edi=5 esi=" + object + " flags=0x8D5",
      "run requestsize eax=100 ecx=" + Hex32(kRecord) + " flags=0x8D5",
      "run tablesize esi=" + object + " edi=5 flags=0x8D5",
      "run tablesizerepeat esi=" + object + " edi=5 flags=0x0D4",
      "run limitstore eax=" + Hex32(kObject + 0x400) + " edi=" + Hex32(kObject + 0x500) +
          " edx=0x13579BDF flags=0x8D5",
      "run eventcreate push=0x11111111 push=0 push=0 push=1 push=0",
      "run eventclose eax=" + CapturedWord(synth::kCapEax) + " ebx=" + Hex32(synth::kCloseFunction) +
          " esi=" + object +
          " edi=0x600DF00D flags=0x8D5",
      "run jobdispatch esi=" + Hex32(kJob) + " eax=" + Hex32(synth::kOtherJobRoutine) +
          " flags=0x8D5 push=0x22222222",
      // A file-read job too: the one kind of job that enters the library.
      "fill " + Hex32(kRequest) + " 0x30 0",
      "poked " + Hex32(kRequest) + " [" + Hex32(kArchiveFile) + "]",
      "poked " + Hex32(kRequest) + "+0x0C " + Hex32(EntryPosition(kPlain)),
      "poked " + Hex32(kRequest) + "+0x1C " + Hex32(kBuffer) + " 100",
      "poked " + Hex32(kJob2) + "+0x30 " + kReadJob + " " + Hex32(kRequest),
      "poked " + Hex32(kJob2) + "+4 0x12345678",
      "run jobdispatch esi=" + Hex32(kJob2) + " eax=" + kReadJob + " flags=0x8D5 push=0x33333333",
      "dump " + Hex32(kBuffer) + " 100",
      "peek " + Hex32(kObject + 0x408),
      "peek " + Hex32(kObject + 0x500),
      "peek " + Hex32(kObject + 0x27C),
      "peek " + Hex32(kJob + 4),
      "peek " + Hex32(synth::kOtherJobArgument),
      "peek " + Hex32(kJob2 + 4),
  };
  SynthOutput plain = Run(runs);
  runs.insert(runs.begin(), "load");
  SynthOutput patched = Run(runs);
  auto before = plain.Runs(), after = patched.Runs();
  ASSERT_EQ(before.size(), 11u);
  ASSERT_EQ(after.size(), 11u);

  enum : unsigned { EAX = 1, ECX = 2, EDX = 4, EBX = 8, EBP = 16, ESI = 32, EDI = 64, FLAGS = 128 };
  const unsigned kAll = 255;
  struct Contract {
    const char* site;
    unsigned same;      // what the detour leaves as the game's own code does
    int espDelta;       // ESP at the end minus ESP at entry
  } contracts[] = {
      {"archiveopen", kAll, 0},
      {"entrycall", kAll & ~FLAGS, 0},  // the flags are the removal's of the arguments
      {"entryregister", kAll, 0},
      {"requestsize", kAll, 0},
      {"tablesize", kAll, 0},
      {"tablesizerepeat", kAll, 0},
      {"limitstore", kAll & ~EDX, 0},
      // The event handle and CreateEventA's scratch registers and flags vary.
      {"eventcreate", EBX | EBP | ESI | EDI, 16},
      {"eventclose", EAX | ECX | EBX | EBP | ESI | EDI, 0},
      // Every register and the flags as on entry (checked below).
      {"jobdispatch", EBX | EBP | ESI | EDI, 0},
      {"jobdispatch of a file read", EBX | EBP | ESI | EDI, 0},
  };
  for (size_t i = 0; i < 11; ++i) {
    const SynthRegs& b = before[i];
    const SynthRegs& a = after[i];
    SCOPED_TRACE(contracts[i].site);
    const unsigned same = contracts[i].same;
    const struct {
      unsigned bit;
      const char* name;
      uint32_t SynthRegs::*reg;
    } regs[] = {{EAX, "eax", &SynthRegs::eax}, {ECX, "ecx", &SynthRegs::ecx},
                {EDX, "edx", &SynthRegs::edx}, {EBX, "ebx", &SynthRegs::ebx},
                {EBP, "ebp", &SynthRegs::ebp}, {ESI, "esi", &SynthRegs::esi},
                {EDI, "edi", &SynthRegs::edi}};
    for (const auto& r : regs) {
      if (same & r.bit) {
        EXPECT_EQ(a.*r.reg, b.*r.reg) << r.name;
      }
    }
    if (same & FLAGS) {
      EXPECT_EQ(a.eflags & kArithmeticFlags, b.eflags & kArithmeticFlags);
    }
    EXPECT_EQ(a.esp, a.espin + contracts[i].espDelta);
    EXPECT_EQ(b.esp, b.espin + contracts[i].espDelta);
    // Nothing at or above the final ESP was written (site 4's arguments
    // are CreateEventA's to use).
    const size_t from = synth::kStackWindowBelow + contracts[i].espDelta;
    EXPECT_EQ(a.stackAfter.substr(from), a.stackBefore.substr(from));
    EXPECT_EQ(b.stackAfter.substr(from), b.stackBefore.substr(from));
  }
  // Site 9: EDX and both fields hold the limit, whatever EDX held.
  EXPECT_EQ(after[6].edx, 0x7FFFF800u);
  EXPECT_EQ(before[6].edx, 0x13579BDFu);
  // Site 4: a real event on both runs; site 5 closed it.
  EXPECT_NE(after[7].eax, 0u);
  EXPECT_EQ(after[8].eax, 1u);
  EXPECT_EQ(after[8].ecx, kObject);
  // Site 1 after the detour: everything as on entry, the routine's result
  // dropped, for a job that is no file read and for a file read alike.
  const struct {
    size_t run;
    uint32_t routine, result, pushed;
  } jobs[] = {{9, static_cast<uint32_t>(synth::kOtherJobRoutine), synth::kOtherJobResult, 0x22222222u},
              {10, static_cast<uint32_t>(host::kFileReadJobRoutine), 100u, 0x33333333u}};
  for (const auto& j : jobs) {
    const SynthRegs& job = after[j.run];
    SCOPED_TRACE(contracts[j.run].site);
    EXPECT_EQ(job.eax, j.routine);
    EXPECT_EQ(job.ecx, synth::kDefaultEcx);
    EXPECT_EQ(job.edx, synth::kDefaultEdx);
    EXPECT_EQ(job.eflags & kArithmeticFlags, 0x8D5u);
    EXPECT_EQ(before[j.run].eax, j.result);
    EXPECT_EQ(job.StackAfter(0), j.pushed);
  }
  // The file read read the archive's bytes in both runs.
  ASSERT_EQ(plain.Dumps().size(), 1u);
  ASSERT_EQ(patched.Dumps().size(), 1u);
  EXPECT_EQ(plain.Dumps()[0], EntryBytes(kPlain, 100));
  EXPECT_EQ(patched.Dumps()[0], EntryBytes(kPlain, 100));

  EXPECT_EQ(patched.Peeks(), (std::vector<uint32_t>{0x7FFFF800u, 0x7FFFF800u, 0x600DF00Du, 0u,
                                                    0x00C0FFEEu, 0u}));
  EXPECT_EQ(plain.Peeks(), (std::vector<uint32_t>{0x13579BDFu, 0x13579BDFu, 0x600DF00Du, 0u,
                                                  0x00C0FFEEu, 0u}));
}

// Site 1 runs for every job of the game and saves only what the job routine and
// the host's instructions change. For both kinds of job and every setting of
// each flag: every register, each arithmetic flag, the direction flag (where
// the job routine keeps it) and the stack at and above ESP as on entry,
// [ESI+4] = 0, the routine called once with its argument.
TEST_F(AfsHost, TheJobDispatchKeepsEveryRegisterAndFlagForBothKindsOfJob) {
  const uint32_t kDf = synth::kDirectionFlag;
  const uint32_t settings[] = {0x000, 0x001, 0x004, 0x010, 0x040, 0x080, 0x800,
                               0x8D5, 0x8D5 | kDf, kDf, 0x041, 0x880};
  std::vector<std::string> commands = Begin();
  Add(&commands, {"poked " + Hex32(kJob) + "+0x30 " + Hex32(synth::kOtherJobRoutine) +
                      " 0x00C0FFEE",
                  "fill " + Hex32(kRequest) + " 0x30 0",
                  "poked " + Hex32(kRequest) + " [" + Hex32(kArchiveFile) + "]",
                  "poked " + Hex32(kJob2) + "+0x30 " + kReadJob + " " + Hex32(kRequest)});
  const std::string regs =
      " ecx=0x11112222 edx=0x33334444 ebx=0x55556666 ebp=0x77778888 edi=0x9999AAAA";
  for (uint32_t flags : settings) {
    for (uint32_t job : {kJob, kJob2}) {
      const bool read = job == kJob2;
      Add(&commands,
          {"poked " + Hex32(job) + "+4 0x12345678",
           "poked " + Hex32(synth::kOtherJobArgument) + " 0",
           "poked " + Hex32(kRequest) + "+0x0C " + Hex32(EntryPosition(kPlain)),
           "poked " + Hex32(kRequest) + "+0x1C " + Hex32(kBuffer) + " 100",
           "poked " + Hex32(kRequest) + "+0x28 0",
           "run jobdispatch esi=" + Hex32(job) + " eax=" +
               (read ? kReadJob : Hex32(synth::kOtherJobRoutine)) + regs +
               " flags=" + Hex32(flags) + " push=0x5EED0001 push=0x5EED0002",
           "peek " + Hex32(job + 4), "peek " + Hex32(synth::kOtherJobArgument),
           "peek " + Hex32(kRequest + 0x28)});
    }
  }
  SynthOutput out = Run(commands);
  const auto runs = out.Runs();
  const auto peeks = out.Peeks();
  ASSERT_EQ(runs.size(), 2 * std::size(settings)) << out.Output();
  ASSERT_EQ(peeks.size(), 3 * runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const uint32_t flags = settings[i / 2];
    const bool read = i % 2 == 1;
    SCOPED_TRACE(std::string(read ? "file read" : "other job") + ", flags " + Hex32(flags));
    const SynthRegs& r = runs[i];
    EXPECT_EQ(r.eax, static_cast<uint32_t>(read ? host::kFileReadJobRoutine : synth::kOtherJobRoutine));
    EXPECT_EQ(r.ecx, 0x11112222u);
    EXPECT_EQ(r.edx, 0x33334444u);
    EXPECT_EQ(r.ebx, 0x55556666u);
    EXPECT_EQ(r.ebp, 0x77778888u);
    EXPECT_EQ(r.esi, read ? kJob2 : kJob);
    EXPECT_EQ(r.edi, 0x9999AAAAu);
    // The direction flag is the job routine's to keep, as a cdecl function
    // keeps it; the file-read routine reads through the system, which clears it.
    EXPECT_EQ(r.eflags & (kArithmeticFlags | (read ? 0 : kDf)),
              flags & (kArithmeticFlags | (read ? 0 : kDf)));
    EXPECT_EQ(r.esp, r.espin);
    EXPECT_EQ(r.stackAfter.substr(synth::kStackWindowBelow),
              r.stackBefore.substr(synth::kStackWindowBelow));
    EXPECT_EQ(r.StackAfter(0), 0x5EED0002u);
    EXPECT_EQ(peeks[3 * i], 0u) << "[ESI+4]";
    if (read) {
      EXPECT_EQ(peeks[3 * i + 2], 1u) << "the file read ran once";
    } else {
      EXPECT_EQ(peeks[3 * i + 1], 0x00C0FFEEu) << "the job routine had its argument";
    }
  }
}

// ---- The direction flag at every call into the library ------------------------------

// The length of the instruction at `at`, for the instructions the detours are
// made of (0 for any other): one-byte operations (pushes and pops, the flag
// moves, returns), moves, additions and comparisons with a ModRM operand,
// immediate forms, SETcc, near calls and jumps, and a segment prefix.
size_t InstructionLength(const std::string& code, size_t at) {
  auto byte = [&](size_t k) { return k < code.size() ? static_cast<uint8_t>(code[k]) : 0xCC; };
  size_t prefix = 0;
  while (byte(at + prefix) == 0x3E) ++prefix;
  const uint8_t op = byte(at + prefix);
  if (op == 0x0F) {
    const uint8_t second = byte(at + prefix + 1);
    if (second >= 0x80 && second <= 0x8F) return prefix + 6;  // jcc rel32
    if (second < 0x90 || second > 0x9F) return 0;
    ++prefix;  // setcc: the rest as a one-byte opcode with a ModRM operand
  }
  auto withModrm = [&](size_t immediate) {
    const uint8_t modrm = byte(at + prefix + 1);
    const unsigned mod = modrm >> 6, rm = modrm & 7;
    size_t length = 2;
    if (mod != 3 && rm == 4) {
      ++length;
      if (mod == 0 && (byte(at + prefix + 2) & 7) == 5) length += 4;
    }
    if (mod == 0 && rm == 5) length += 4;
    if (mod == 1) length += 1;
    if (mod == 2) length += 4;
    return prefix + length + immediate;
  };
  if (op == 0x0F) return withModrm(0);
  if ((op >= 0x50 && op <= 0x61) || op == 0x90 || (op >= 0x9C && op <= 0x9F) || op == 0xC3 ||
      op == 0xFC || op == 0xFD) {
    return prefix + 1;
  }
  if (op == 0x04 || op == 0x3C || op == 0x6A || (op >= 0x70 && op <= 0x7F) || op == 0xEB) {
    return prefix + 2;
  }
  if (op == 0x05 || op == 0x3D || op == 0x68 || (op >= 0xB8 && op <= 0xBF) || op == 0xE8 ||
      op == 0xE9) {
    return prefix + 5;
  }
  switch (op) {
    case 0x01: case 0x03: case 0x29: case 0x2B: case 0x31: case 0x33: case 0x39: case 0x3B:
    case 0x85: case 0x89: case 0x8B: case 0x8D: case 0xFF:
      return withModrm(0);
    case 0x83: case 0xC6:
      return withModrm(1);
    case 0x81: case 0xC7:
      return withModrm(4);
    default:
      return 0;
  }
}

// The offsets of the direct calls (E8) in a detour's code, read from its start
// to its last instruction: the return, or the jump through a variable back to
// the host. Every direct call of a detour goes into the library; the host's
// routines are called through registers or variables.
std::vector<size_t> LibraryCalls(const std::string& code) {
  std::vector<size_t> calls;
  for (size_t at = 0; at < code.size();) {
    const size_t length = InstructionLength(code, at);
    if (length == 0) {
      ADD_FAILURE() << "unknown instruction byte " << Hex32(static_cast<uint8_t>(code[at]))
                    << " at +" << at;
      return calls;
    }
    size_t opAt = at;
    while (static_cast<uint8_t>(code[opAt]) == 0x3E) ++opAt;
    const uint8_t op = static_cast<uint8_t>(code[opAt]);
    if (op == 0xE8) calls.push_back(at);
    const bool indirectJump = op == 0xFF && ((static_cast<uint8_t>(code[opAt + 1]) >> 3) & 7) == 4;
    if (op == 0xC3 || indirectJump) break;
    at += length;
  }
  return calls;
}

TEST_F(AfsHost, EveryCallIntoTheLibraryFindsTheDirectionFlagClear) {
  // The detours' code as installed, read at the sites' call or jump targets.
  const std::string names[10] = {"jobdispatch", "entrycall",   "entryregister", "eventcreate",
                                 "eventclose",  "requestsize", "tablesize",     "tablesizerepeat",
                                 "limitstore",  "archiveopen"};
  auto detourAt = [](const host::CodeSite& site) {
    return "[" + Hex32(static_cast<uint32_t>(site.start + 1)) + "]+" +
           Hex32(static_cast<uint32_t>(site.start + 5));
  };
  std::vector<std::string> read = Begin();
  for (const host::CodeSite& site : host::kArchiveSites) {
    read.push_back("dump " + detourAt(site) + " 160");
  }
  SynthOutput code = Run(read);
  ASSERT_EQ(code.Dumps().size(), 10u) << code.Output();

  // Every detour but the limit store's calls into the library.
  std::vector<std::vector<size_t>> calls(10);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(names[i]);
    calls[i] = LibraryCalls(code.Dumps()[i]);
    EXPECT_EQ(calls[i].size(), i == 8 ? 0u : 1u);
  }

  // Each call probed in turn, the site entered with the direction flag set.
  const uint32_t kDf = synth::kDirectionFlag;
  const std::string flags = " flags=" + Hex32(kArithmeticFlags | kDf);
  const std::string object = Hex32(kObject);
  std::vector<std::string> runs = {
      "open " + Hex32(kArchiveFile) + " " + ArchivePath(),
      "load",
      "pokes " + Hex32(kText) + " X.afs",
      "poked " + Hex32(kObject + 0xAC) + " 0xCAFEBABE",
      "poked " + Hex32(kObject + 0x11C + 4 * kPlain) + " 100",
      "poked " + Hex32(kRecord + 0x0C) + " 3 5",
      "poked " + Hex32(kJob) + "+0x30 " + Hex32(synth::kOtherJobRoutine) + " 0x00C0FFEE",
  };
  struct Probed {
    size_t site;           // index in kArchiveSites
    std::string run;       // the run, without its flags
    bool entersLibrary;    // whether the probed call is reached
  };
  const std::vector<Probed> probed = {
      {9, "run archiveopen edi=3 esi=0x0BEC0000 eax=" + Hex32(kText), true},
      {1, "run entrycall ecx=3 eax=5", true},
      {2, "run entryregister ebx=3 edi=5 esi=" + object, true},
      {5, "run requestsize eax=100 ecx=" + Hex32(kRecord), true},
      {6, "run tablesize esi=" + object + " edi=5", true},
      {7, "run tablesizerepeat esi=" + object + " edi=5", true},
      {3, "run eventcreate push=0 push=0 push=1 push=0", true},
      // A file read enters the library; a job that is no file read does not.
      {0, "run jobdispatch esi=" + Hex32(kJob2) + " eax=" + kReadJob, true},
      {0, "run jobdispatch esi=" + Hex32(kJob) + " eax=" + Hex32(synth::kOtherJobRoutine), false},
      {4, "run eventclose eax=[" + Hex32(kRequest + 0x14) + "] ebx=" +
              Hex32(synth::kCloseFunction) + " esi=" + object + " edi=0x600DF00D", true},
  };
  for (const Probed& p : probed) {
    const host::CodeSite& site = host::kArchiveSites[p.site];
    if (p.site == 0 && p.entersLibrary) {
      // The file read of the plain entry, on the event the last run made.
      Add(&runs, {"fill " + Hex32(kRequest) + " 0x30 0",
                  "poked " + Hex32(kRequest) + " [" + Hex32(kArchiveFile) + "]",
                  "poked " + Hex32(kRequest) + "+0x0C " + Hex32(EntryPosition(kPlain)),
                  "poked " + Hex32(kRequest) + "+0x14 " + CapturedWord(synth::kCapEax),
                  "poked " + Hex32(kRequest) + "+0x1C " + Hex32(kBuffer) + " 100",
                  "poked " + Hex32(kJob2) + "+0x30 " + kReadJob + " " + Hex32(kRequest)});
    }
    ASSERT_EQ(calls[p.site].size(), 1u) << names[p.site];
    Add(&runs, {"callprobe " + detourAt(site) + "+" + std::to_string(calls[p.site][0]),
                "poked " + Hex32(synth::kProbeFlags) + " 0 0", p.run + flags,
                "peek " + Hex32(synth::kProbeFlags), "peek " + Hex32(synth::kProbeCount)});
  }
  runs.push_back("dump " + Hex32(kBuffer) + " 100");
  SynthOutput out = Run(runs);
  const auto regs = out.Runs();
  const auto peeks = out.Peeks();
  ASSERT_EQ(regs.size(), probed.size()) << out.Output();
  ASSERT_EQ(peeks.size(), 2 * probed.size()) << out.Output();
  for (size_t i = 0; i < probed.size(); ++i) {
    SCOPED_TRACE(probed[i].run);
    const uint32_t probeFlags = peeks[2 * i], probeCount = peeks[2 * i + 1];
    if (probed[i].entersLibrary) {
      EXPECT_EQ(probeCount, 1u) << "the library was entered once";
      EXPECT_EQ(probeFlags & kDf, 0u) << "the direction flag is clear in the library";
    } else {
      EXPECT_EQ(probeCount, 0u) << "a job that is no file read never enters the library";
    }
    // The host gets its direction flag back, except where the flags are those
    // that the host's own call of a system function leaves (sites 4 and 5, and
    // the file-read job routine at site 1).
    const bool systemLast = probed[i].site == 3 || probed[i].site == 4 ||
                            (probed[i].site == 0 && probed[i].entersLibrary);
    if (!systemLast) {
      EXPECT_EQ(regs[i].eflags & kDf, kDf);
    }
  }
  // The file read read the plain entry.
  ASSERT_EQ(out.Dumps().size(), 1u);
  EXPECT_EQ(out.Dumps()[0], EntryBytes(kPlain, 100));
}

// ---- Threads ------------------------------------------------------------------------

// For its scope, the programs started fill each archive swapped out of its
// slot with a pattern before freeing it (see AfsArchiveSet::Discard).
class PoisonFreedArchives {
 public:
  PoisonFreedArchives() { SetEnvironmentVariableA("KORVALIN_POISON_FREED_ARCHIVES", "1"); }
  ~PoisonFreedArchives() { SetEnvironmentVariableA("KORVALIN_POISON_FREED_ARCHIVES", nullptr); }
  PoisonFreedArchives(const PoisonFreedArchives&) = delete;
  PoisonFreedArchives& operator=(const PoisonFreedArchives&) = delete;
};

TEST_F(AfsHost, LoadsOnSeveralThreadsWhileTheArchiveIsRegisteredAgainKeepTheCurrentFolder) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  const uint32_t archivePath = kText + 0x100, patchPath = kText + 0x300;
  commands.push_back("pokes " + Hex32(archivePath) + " " + ArchivePath());
  commands.push_back("pokes " + Hex32(patchPath) + " " + PatchPath());
  // At most 8 seconds, 3 loaders of at most 150 loads each.
  commands.push_back("stress 8 3 150 " + std::to_string(kArchive) + " " +
                     std::to_string(kReplaced) + " " + Hex32(archivePath) + " " + Hex32(patchPath));
  // Every archive swapped out of its slot is filled with a pattern before it
  // is freed: a load that reads it meanwhile traces the pattern's path.
  PoisonFreedArchives poison;
  SynthOutput out = Run(commands);
  auto lines = out.LinesOf("stress");
  ASSERT_EQ(lines.size(), 1u) << out.Output();
  const std::string& s = lines[0];
  auto count = [&](const char* key) { return std::stoul(testsupport::SynthField(s, key)); };
  EXPECT_GT(count("loads"), 0u) << s;
  EXPECT_GT(count("registrations"), 0u) << s;
  EXPECT_GT(count("patch"), 0u) << s;
  EXPECT_EQ(count("other"), 0u) << s;
  EXPECT_EQ(count("badsize"), 0u) << s;
  EXPECT_EQ(count("failures"), 0u) << s;
  EXPECT_EQ(count("patch") + count("archive"), count("loads")) << s;
  EXPECT_EQ(count("crossed"), 0u) << "a load took another thread's entry: " << s;
  EXPECT_EQ(Occurrences(ModuleLog(), AfsArchive::kPoisonPath), 0u)
      << "a load read an archive already swapped out of its slot: " << s;
  // A game thread watching the current folder meanwhile never sees it change:
  // the registrations list their patch folder without entering it.
  EXPECT_GT(count("cwdreads"), 0u) << s;
  EXPECT_EQ(count("cwdchanges"), 0u) << s;
  std::printf("%s\n", s.c_str());
}

// A thread that sized a replaced entry and ended leaves nothing behind: its
// load is forgotten when it ends, so the next naming on another thread closes
// the patch file the load had opened, and a thread given the same id later
// finds no load of its own.
TEST_F(AfsHost, AThreadThatSizedAnEntryAndEndedHoldsNoPatchFile) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  auto sizeOnAThread = [](int entry, uint32_t size) {
    return std::vector<std::string>{
        "poked " + Hex32(kRecord + 0x0C) + " " + std::to_string(kArchive) + " " +
            std::to_string(entry),
        "spin requestsize eax=" + std::to_string(size) + " ecx=" + Hex32(kRecord), "spinstop"};
  };
  // Once with the plain entry, so that whatever the system makes the first
  // time two threads meet is made before the count.
  Add(&commands, sizeOnAThread(kPlain, EntrySize(kPlain)));
  commands.push_back("run entrycall ecx=" + std::to_string(kArchive) + " eax=" +
                     std::to_string(kPlain));
  commands.push_back("handles");
  Add(&commands, sizeOnAThread(kReplaced, EntrySize(kReplaced)));
  commands.push_back("handles");
  commands.push_back("run entrycall ecx=" + std::to_string(kArchive) + " eax=" +
                     std::to_string(kPlain));
  commands.push_back("handles");
  SynthOutput out = Run(commands);
  const auto lines = out.LinesOf("handles");
  ASSERT_EQ(lines.size(), 3u) << out.Output();
  auto count = [&](size_t i) { return std::stoul(testsupport::SynthField(lines[i], "count")); };
  EXPECT_EQ(count(1), count(0) + 1) << "the ended thread's load is still the pending one";
  EXPECT_EQ(count(2), count(0)) << "the ended thread's patch file is still open";
}

// The soak run at a size for every test run; by hand it runs longer
// (docs/benchmarks.md, "The soak run"). Loads of the replaced and the plain
// entry on three threads while the archive is registered again and again, by
// the game and, its patch folder watched and changed every 100 ms, by the
// watch: after the last load the process holds the handles and the private
// memory it held after the first ones.
TEST_F(AfsHost, ALongRunOfLoadsLeavesNoHandleAndNoMemoryBehind) {
  ASSERT_TRUE(host_.Game().WriteConfig(Config({"mods"}, " watch=\"1\"")));
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  const uint32_t archivePath = kText + 0x100, patchPath = kText + 0x300, touchPath = kText + 0x500;
  commands.push_back("pokes " + Hex32(archivePath) + " " + ArchivePath());
  commands.push_back("pokes " + Hex32(patchPath) + " " + PatchPath());
  commands.push_back("pokes " + Hex32(touchPath) + " " + ModsFolder() + "\\notes.txt");
  // KORVALIN_SOAK_LOADS=<loads> runs it longer, measured after 1000 loads.
  unsigned first = 100, loads = 2000;
  if (const char* text = std::getenv("KORVALIN_SOAK_LOADS")) {
    first = 1000;
    loads = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  }
  commands.push_back("soak 3 " + std::to_string(first) + " " + std::to_string(loads) + " " +
                     std::to_string(kArchive) + " " + std::to_string(kReplaced) + " " +
                     std::to_string(kPlain) + " " + Hex32(archivePath) + " " + Hex32(patchPath) +
                     " " + Hex32(touchPath));
  // A rescan from the watch needs a change that lands between one of the
  // game's registrations (which arms the watch afresh) and a naming at least
  // a quarter second later: on a loaded machine a run can miss it. A run
  // that shows none is run again, five runs at most.
  SynthOutput out;
  size_t fromWatch = 0;
  for (int run = 0; run < 5 && fromWatch == 0; ++run) {
    out = Run(commands);
    fromWatch = Occurrences(ModuleLog(), "AfsTrace: Patch folders of X.afs changed, scanned again\n");
  }
  auto lines = out.LinesOf("soak");
  ASSERT_EQ(lines.size(), 1u) << out.Output();
  const std::string& s = lines[0];
  auto count = [&](const char* key) { return std::stoull(testsupport::SynthField(s, key)); };
  EXPECT_EQ(count("loads"), loads) << s;
  EXPECT_EQ(count("failures"), 0u) << s;
  EXPECT_EQ(count("wrong"), 0u) << s;
  // Every load of the replaced entry (every other one) from its patch file,
  // also while its archive is registered again; the plain entry's from the
  // archive.
  EXPECT_EQ(count("patch"), (loads + 1) / 2) << s;
  EXPECT_EQ(count("archive"), loads / 2) << s;
  EXPECT_GT(count("registrations"), count("registrationsfirst"))
      << "registered during both parts: " << s;
  EXPECT_GT(count("registrationsfirst"), 0u) << s;
  EXPECT_GT(count("touches"), 0u) << s;
  EXPECT_GT(fromWatch, 0u) << "registered from the watch too: " << s;
  // Handles: the same at the end as halfway through the rest, after as many
  // loads again. Between the first loads and halfway the system may add one
  // handle of its own once (seen under Wine: a synchronisation object made
  // the first time two threads meet on a lock); a handle a load kept would
  // show in both halves.
  EXPECT_EQ(count("handlesend"), count("handlesmiddle")) << s;
  EXPECT_LE(count("handlesmiddle"), count("handlesfirst") + 1) << s;
  // Private memory: the same, but for one 64 KiB step that the second part's
  // new threads add under Wine (the same after one more load as after 99,000
  // more). Memory a load kept would show once the heaps have no room left
  // for it; the long run by hand (docs/benchmarks.md) is the one that shows a slow leak.
  EXPECT_GT(count("privatefirst"), 0u) << "the private bytes could not be read: " << s;
  EXPECT_LE(count("privateend"), count("privatefirst") + 64 * 1024) << s;
  EXPECT_LE(count("privateend"), count("privatemiddle") + 64 * 1024) << s;
  std::printf("%s fromwatch=%zu\n", s.c_str(), fromWatch);
}

// ---- Watched patch folders ------------------------------------------------------------

// Files staged beside the patch folders and moved into them while the game
// runs, as a modder's tool saves them.
class AfsWatch : public AfsHost {
 protected:
  void SetUp() override {
    AfsHost::SetUp();
    ASSERT_TRUE(CreateDirectoryA(Stage().c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteFileBytes(Stage() + "\\ab_7.bin", kPatch7));
    ASSERT_TRUE(testsupport::WriteFileBytes(Stage() + "\\ab_12.bin", kLargerPatch));
    ASSERT_TRUE(host_.Game().WriteConfig(Config({"mods"}, " watch=\"1\"")));
  }

  std::string Stage() { return Product() + "\\stage"; }
  std::string Patch7() { return ModsFolder() + "\\ab_7.bin"; }

  // A change, then long enough for the next naming to look at the folders and
  // find the notification set: past the quarter second between looks, with
  // room for the system to deliver the notification on a loaded machine (under
  // Wine it travels through the wineserver, here under qemu).
  std::vector<std::string> Change(const std::string& command) { return {command, "sleep 700"}; }

  // The sizes handed to the host at site 6, in order.
  static std::vector<uint32_t> RequestSizes(const SynthOutput& out) {
    std::vector<uint32_t> sizes;
    for (const std::string& line : out.LinesOf("run")) {
      if (testsupport::SynthField(line, "site") == "requestsize") {
        sizes.push_back(testsupport::SynthHexField(line, "eax") - 0x7FF);
      }
    }
    return sizes;
  }

  std::string Registration(const std::vector<std::string>& patchFiles) {
    std::string lines = "LoadAfs 3, X.afs\nInit folder " + ModsFolder() + "\n";
    for (const std::string& p : patchFiles) lines += "Init patch file 3, " + p + "\n";
    return lines;
  }

  static const std::string kLargerPatch;
  static constexpr const char* kChanged = "AfsTrace: Patch folders of X.afs changed, scanned again\n";
};

const std::string AfsWatch::kLargerPatch = Pattern(7000, 203);  // entry 12, four pieces

TEST_F(AfsWatch, AFileAddedReplacedOrDeletedIsServedAtTheNextNaming) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, WholeLoad(7, 64));
  Add(&commands, Change("move " + Stage() + "\\ab_7.bin " + Patch7()));
  Add(&commands, WholeLoad(7, 1500));
  Add(&commands, Change("move " + Stage() + "\\ab_12.bin " + PatchPath()));
  Add(&commands, WholeLoad(kReplaced, 7000));
  Add(&commands, Change("delete " + PatchPath()));
  Add(&commands, WholeLoad(kReplaced, 3000));
  SynthOutput out = Run(commands);

  EXPECT_EQ(out.LinesOf("move"), std::vector<std::string>(2, "move result=1 error=0"));
  EXPECT_EQ(out.LinesOf("delete"), std::vector<std::string>{"delete result=1"});
  EXPECT_EQ(RequestSizes(out), (std::vector<uint32_t>{64, 1500, 7000, 3000}));
  auto dumps = out.Dumps();
  std::vector<std::string> loaded;
  for (const std::string& d : dumps) {
    if (d.size() != 0x30) loaded.push_back(d);
  }
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0], EntryBytes(7, 64)) << "before the change: the archive's own";
  EXPECT_EQ(loaded[1], kPatch7) << "added";
  EXPECT_EQ(loaded[2], kLargerPatch) << "replaced with a larger file";
  EXPECT_EQ(loaded[3], EntryBytes(kReplaced, 3000)) << "deleted: the archive's own again";
  const std::string mods = ModsFolder();
  EXPECT_EQ(ModuleLog(),
            Registration({"12, " + PatchPath()}) +
            "AfsTrace: Load X.afs:7\n" +
            kChanged + Registration({"12, " + PatchPath(), "7, " + Patch7()}) +
            "AfsTrace: Load X.afs:7\n"
            "AfsTrace: Load " + Patch7() + "\n" +
            kChanged + Registration({"12, " + PatchPath(), "7, " + Patch7()}) +
            "AfsTrace: Load X.afs:12\n"
            "AfsTrace: Load " + PatchPath() + "\n" +
            kChanged + Registration({"7, " + Patch7()}) +
            "AfsTrace: Load X.afs:12\n");
}

// The archive is registered again under a load that reads its patch file.
TEST_F(AfsWatch, ALoadInProgressKeepsReadingTheFileItOpened) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, StartLoad(kReplaced, kJob, kRequest));
  Add(&commands, ReadPiece(kReplaced, kJob, kRequest, 0, kBuffer));
  Add(&commands, Change("move " + Stage() + "\\ab_7.bin " + Patch7()));
  Add(&commands, StartLoad(7, kJob2, kRequest2));
  for (uint32_t at = kPiece; at < 5000; at += kPiece) {
    Add(&commands, ReadPiece(kReplaced, kJob, kRequest, at, kBuffer));
  }
  Add(&commands, ReadPiece(7, kJob2, kRequest2, 0, kBuffer2, 1500));
  commands.push_back("dump " + Hex32(kBuffer) + " 5000");
  commands.push_back("dump " + Hex32(kBuffer2) + " 1500");
  Add(&commands, CloseEvent(kRequest));
  Add(&commands, CloseEvent(kRequest2));
  // Once it is over, its file can be replaced; the next load gets the new one.
  Add(&commands, Change("move " + Stage() + "\\ab_12.bin " + PatchPath()));
  Add(&commands, WholeLoad(kReplaced, 7000));
  SynthOutput out = Run(commands);

  EXPECT_EQ(out.LinesOf("move"), std::vector<std::string>(2, "move result=1 error=0"));
  EXPECT_EQ(RequestSizes(out), (std::vector<uint32_t>{5000, 1500, 7000}));
  std::vector<std::string> loaded;
  for (const std::string& d : out.Dumps()) {
    if (d.size() != 0x30) loaded.push_back(d);
  }
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0], kPatch) << "the load in progress, undisturbed";
  EXPECT_EQ(loaded[1], kPatch7) << "the load named after the change";
  EXPECT_EQ(loaded[2], kLargerPatch);
  EXPECT_EQ(ModuleLog(), Registration({"12, " + PatchPath()}) +
                             "AfsTrace: Load X.afs:12\n"
                             "AfsTrace: Load " + PatchPath() + "\n" +
                             kChanged + Registration({"12, " + PatchPath(), "7, " + Patch7()}) +
                             "AfsTrace: Load X.afs:7\n"
                             "AfsTrace: Load " + Patch7() + "\n" +
                             kChanged + Registration({"12, " + PatchPath(), "7, " + Patch7()}) +
                             "AfsTrace: Load X.afs:12\n"
                             "AfsTrace: Load " + PatchPath() + "\n");
}

TEST_F(AfsWatch, WithoutWatchNothingChangesUntilTheArchiveIsRegisteredAgain) {
  ASSERT_TRUE(host_.Game().WriteConfig(Config({"mods"})));
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, Change("move " + Stage() + "\\ab_7.bin " + Patch7()));
  Add(&commands, WholeLoad(7, 64));
  Add(&commands, Register());
  Add(&commands, WholeLoad(7, 1500));
  SynthOutput out = Run(commands);

  EXPECT_EQ(RequestSizes(out), (std::vector<uint32_t>{64, 1500}));
  auto dumps = out.Dumps();
  ASSERT_GE(dumps.size(), 2u);
  EXPECT_EQ(dumps[1], EntryBytes(7, 64));
  EXPECT_EQ(dumps.back(), kPatch7);
  EXPECT_EQ(ModuleLog(), Registration({"12, " + PatchPath()}) + "AfsTrace: Load X.afs:7\n" +
                             Registration({"12, " + PatchPath(), "7, " + Patch7()}) +
                             "AfsTrace: Load X.afs:7\n"
                             "AfsTrace: Load " + Patch7() + "\n");
}

TEST_F(AfsWatch, APatchFolderMadeAfterRegistrationIsPickedUp) {
  // "nothere" stays missing: the product folder, where the log is written,
  // stays watched for it.
  ASSERT_TRUE(host_.Game().WriteConfig(Config({"mods", "later", "nothere"}, " watch=\"1\"")));
  const std::string later = Product() + "\\later";
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  commands.push_back("mkdir " + later);
  commands.push_back("mkdir " + later + "\\X.afs");
  Add(&commands, Change("move " + Stage() + "\\ab_7.bin " + later + "\\X.afs\\ab_7.bin"));
  Add(&commands, WholeLoad(7, 1500));
  // The log written meanwhile is no change.
  commands.push_back("sleep 300");
  Add(&commands, WholeLoad(7, 1500));
  SynthOutput out = Run(commands);

  EXPECT_EQ(out.LinesOf("mkdir"), std::vector<std::string>(2, "mkdir result=1"));
  EXPECT_EQ(RequestSizes(out), (std::vector<uint32_t>{1500, 1500}));
  ASSERT_FALSE(out.Dumps().empty());
  EXPECT_EQ(out.Dumps().back(), kPatch7);
  const std::string load7 = "AfsTrace: Load X.afs:7\nAfsTrace: Load " + later + "\\X.afs\\ab_7.bin\n";
  EXPECT_EQ(ModuleLog(), Registration({"12, " + PatchPath()}) + kChanged +
                             Registration({"12, " + PatchPath()}) + "Init folder " + later +
                             "\\X.afs\nInit patch file 3, 7, " + later + "\\X.afs\\ab_7.bin\n" +
                             load7 + load7);
}

// The modder deletes the patch file while the game reads it: the read goes on
// with the bytes it opened, and the next naming gets the archive's own entry.
TEST_F(AfsWatch, APatchFileDeletedDuringItsLoadIsReadToTheEndThenNoLongerServed) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, StartLoad(kReplaced, kJob, kRequest));
  Add(&commands, ReadPiece(kReplaced, kJob, kRequest, 0, kBuffer));
  Add(&commands, Change("delete " + PatchPath()));
  for (uint32_t at = kPiece; at < 5000; at += kPiece) {
    Add(&commands, ReadPiece(kReplaced, kJob, kRequest, at, kBuffer));
  }
  commands.push_back("dump " + Hex32(kBuffer) + " 5000");
  Add(&commands, CloseEvent(kRequest));
  commands.push_back("sleep 300");
  Add(&commands, WholeLoad(kReplaced, 3000));
  SynthOutput out = Run(commands);

  EXPECT_EQ(out.LinesOf("delete"), std::vector<std::string>{"delete result=1"})
      << "a patch file being read can be deleted";
  EXPECT_EQ(RequestSizes(out), (std::vector<uint32_t>{5000, 3000}));
  std::vector<std::string> loaded;
  for (const std::string& d : out.Dumps()) {
    if (d.size() != 0x30) loaded.push_back(d);
  }
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], kPatch) << "the load in progress, with the bytes it opened";
  EXPECT_EQ(loaded[1], EntryBytes(kReplaced, 3000)) << "after the watch fired: the archive's own";
  EXPECT_EQ(ModuleLog(), Registration({"12, " + PatchPath()}) +
                             "AfsTrace: Load X.afs:12\n"
                             "AfsTrace: Load " + PatchPath() + "\n" +
                             kChanged + Registration({}) +
                             "AfsTrace: Load X.afs:12\n");
}

// A scan that finds the archive missing from img (a tool rewriting it) leaves
// the change owed: the next looks scan again without a new change, a bounded
// number of times.
TEST_F(AfsWatch, AScanThatFindsTheArchiveMissingIsMadeAgainAtTheNextLooks) {
  const std::string away = ArchivePath() + ".away";
  const std::string name7 = "run entrycall ecx=3 eax=7";
  std::vector<std::string> commands = {"load"};
  Add(&commands, Register());
  commands.push_back("move " + ArchivePath() + " " + away);
  Add(&commands, Change("move " + Stage() + "\\ab_7.bin " + Patch7()));
  commands.push_back(name7);  // scans, and finds no archive
  Add(&commands, Change("move " + away + " " + ArchivePath()));
  commands.push_back("open " + Hex32(kArchiveFile) + " " + ArchivePath());
  Add(&commands, WholeLoad(7, 1500));  // scanned again: no new change needed
  // An archive that stays missing: scanned again at the next looks, then no
  // more until a new change.
  commands.push_back("close [" + Hex32(kArchiveFile) + "]");
  commands.push_back("move " + ArchivePath() + " " + away);
  Add(&commands, Change("move " + Patch7() + " " + Stage() + "\\ab_7.bin"));
  for (int k = 0; k < kPatchRescanRetries + 4; ++k) Add(&commands, {name7, "sleep 300"});
  commands.push_back("move " + away + " " + ArchivePath());
  SynthOutput out = Run(commands);

  EXPECT_EQ(out.LinesOf("move"), std::vector<std::string>(6, "move result=1 error=0"));
  EXPECT_EQ(RequestSizes(out), std::vector<uint32_t>{1500});
  ASSERT_FALSE(out.Dumps().empty());
  EXPECT_EQ(out.Dumps().back(), kPatch7);
  const std::string log = ModuleLog();
  auto count = [&](const std::string& text, size_t from, size_t to) {
    size_t n = 0;
    for (size_t at = log.find(text, from); at < to; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const size_t served = log.find("AfsTrace: Load " + Patch7() + "\n");
  ASSERT_NE(served, std::string::npos) << log;
  EXPECT_EQ(count(kChanged, 0, served), 2u) << "the failed scan and the one made again: " << log;
  EXPECT_EQ(count(kChanged, served, log.size()), 1u + kPatchRescanRetries) << log;
}

// Renaming a per-archive folder switches its mod off; renaming it back, on.
// A log written in the product folder, which is watched for folders, is no
// change.
TEST_F(AfsWatch, APatchFolderRenamedAwayAndBackSwitchesItsFilesOffAndOn) {
  const std::string later = Product() + "\\later";
  ASSERT_TRUE(CreateDirectoryA(later.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((later + "\\X.afs").c_str(), nullptr));
  ASSERT_TRUE(host_.Game().WriteConfig(Config({"mods", "later"}, " watch=\"1\"")));
  const std::string off = Product() + "\\mods\\X.afs.off";
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  Add(&commands, Change("move " + ModsFolder() + " " + off));
  Add(&commands, WholeLoad(kReplaced, 3000));
  Add(&commands, Change("move " + off + " " + ModsFolder()));
  Add(&commands, WholeLoad(kReplaced, 5000));
  commands.push_back("sleep 300");
  Add(&commands, WholeLoad(kReplaced, 5000));
  SynthOutput out = Run(commands);

  EXPECT_EQ(out.LinesOf("move"), std::vector<std::string>(2, "move result=1 error=0"));
  EXPECT_EQ(RequestSizes(out), (std::vector<uint32_t>{3000, 5000, 5000}));
  std::vector<std::string> loaded;
  for (const std::string& d : out.Dumps()) {
    if (d.size() != 0x30) loaded.push_back(d);
  }
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0], EntryBytes(kReplaced, 3000)) << "renamed away: the archive's own";
  EXPECT_EQ(loaded[1], kPatch) << "renamed back: the patch file";
  EXPECT_EQ(loaded[2], kPatch);
  const std::string laterFolder = "Init folder " + later + "\\X.afs\n";
  const std::string load12 = "AfsTrace: Load X.afs:12\nAfsTrace: Load " + PatchPath() + "\n";
  EXPECT_EQ(ModuleLog(), Registration({"12, " + PatchPath()}) + laterFolder +
                             kChanged + "LoadAfs 3, X.afs\n" + laterFolder +
                             "AfsTrace: Load X.afs:12\n" +
                             kChanged + Registration({"12, " + PatchPath()}) + laterFolder +
                             load12 + load12);
}

TEST_F(AfsWatch, ScanningAgainAndRegisteringAgainLeaveNoHandleBehind) {
  std::vector<std::string> commands = Begin();
  Add(&commands, Register());
  auto cycle = [&] {
    Add(&commands, Change("move " + Stage() + "\\ab_7.bin " + Patch7()));
    commands.push_back("run entrycall ecx=3 eax=7");
    Add(&commands, Change("move " + Patch7() + " " + Stage() + "\\ab_7.bin"));
    commands.push_back("run entrycall ecx=3 eax=7");
    Add(&commands, Register());
    commands.push_back("handles");
  };
  for (int i = 0; i < 4; ++i) cycle();
  SynthOutput out = Run(commands);

  auto handles = out.LinesOf("handles");
  ASSERT_EQ(handles.size(), 4u);
  EXPECT_NE(handles[0], "handles count=0") << "the count is read";
  for (size_t i = 1; i < handles.size(); ++i) EXPECT_EQ(handles[i], handles[0]) << "cycle " << i;
  const std::string log = ModuleLog();
  EXPECT_EQ(Occurrences(log, kChanged), 8u) << log;
}

}  // namespace
