// The archive's table of contents, the patch file name rule and the patch
// index, fed from memory: no file system, no platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/afs_archive_set.h"
#include "afs/afs_format.h"
#include "support/afs_writer.h"
#include "support/trace_capture.h"

using testsupport::AfsHeaderOnly;
using testsupport::AfsImage;
using testsupport::AfsNumberedImage;
using testsupport::GetLe32;
using testsupport::PutLe32;
using testsupport::TraceCapture;

namespace {

AfsTableResult Load(AfsArchive* archive, const std::string& bytes) {
  AfsMemorySource source(bytes.data(), bytes.size());
  return archive->LoadTable(source);
}

// Records every file outcome.
struct Outcomes : PatchScanObserver {
  struct File {
    std::string name;
    uint32_t size;
    int32_t index;
    PatchFileOutcome outcome;
  };
  std::vector<File> files;
  void OnFile(const char* name, uint32_t size, int32_t index, PatchFileOutcome outcome) override {
    files.push_back({name, size, index, outcome});
  }
};

// The order of the reads and the large allocations of one table load, in
// fixed storage: the allocation function below may not allocate.
struct Step {
  char kind;         // 'r' a read asked of the byte source, 'a' an allocation
  std::size_t size;  // bytes asked for
};
struct StepLog {
  bool armed = false;
  Step steps[32] = {};
  int count = 0;
  void Add(char kind, std::size_t size) {
    if (armed && count < 32) steps[count++] = {kind, size};
  }
};
StepLog stepLog;

// An allocation of at least this size is logged; the table's blocks are.
constexpr std::size_t kLoggedAllocation = 1u << 20;

// An archive in memory that records every read asked of it.
class CountingSource : public AfsByteSource {
 public:
  explicit CountingSource(const std::string& bytes) : memory_(bytes.data(), bytes.size()) {}
  std::size_t ReadAt(uint32_t offset, void* dst, std::size_t count) override {
    ++reads;
    if (count > largestRead) largestRead = count;
    stepLog.Add('r', count);
    return memory_.ReadAt(offset, dst, count);
  }
  int reads = 0;
  std::size_t largestRead = 0;

 private:
  AfsMemorySource memory_;
};

}  // namespace

// The archive allocates its table with new (std::nothrow); this program's
// replacement logs the large ones while a test arms the log.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size >= kLoggedAllocation) stepLog.Add('a', size);
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---------------------------------------------------------------- block size

TEST(AfsBlockSize, FollowsTheEntryCount) {
  struct Case {
    uint32_t count;
    bool ok;
    uint32_t block;
  } cases[] = {
      {0, true, 2048},
      {1, true, 2048},
      {254, true, 2048},      // 2040 bytes of table
      {255, true, 4096},      // exactly 2048 bytes: B is strictly greater
      {256, true, 4096},
      {510, true, 4096},      // 4088 bytes
      {511, true, 6144},      // 4096 bytes
      {10000, true, 81920},
      {0x1FFFFEFEu, true, 0xFFFFF800u},  // the largest B that fits in 32 bits
      {0x1FFFFEFFu, false, 0},           // 8 + 8N = 0xFFFFF800: B would be 2^32
      {0x1FFFFFFEu, false, 0},           // 8 + 8N fits, B does not
      {0x1FFFFFFFu, false, 0},           // 8 + 8N itself overflows
      {0x80000000u, false, 0},
      {0xFFFFFFFFu, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t block = 12345;
    EXPECT_EQ(AfsBlockSize(c.count, &block), c.ok) << c.count;
    EXPECT_EQ(block, c.ok ? c.block : 12345u) << c.count;
  }
}

TEST(AfsBlockSize, TableBytesRefuseOverflow) {
  uint32_t bytes = 0;
  EXPECT_TRUE(AfsTableBytes(0, &bytes));
  EXPECT_EQ(bytes, 8u);
  EXPECT_TRUE(AfsTableBytes(0x1FFFFFFEu, &bytes));
  EXPECT_EQ(bytes, 0xFFFFFFF8u);
  EXPECT_FALSE(AfsTableBytes(0x1FFFFFFFu, &bytes));
  EXPECT_FALSE(AfsTableBytes(0xFFFFFFFFu, &bytes));
}

// ---------------------------------------------------------- patch file names

TEST(PatchName, FollowsTheUnderscoreNumberDotExtensionRule) {
  const std::string longExtension = "ab_12." + std::string(300, 'b');
  const std::string longBin = "ab_12.bin" + std::string(300, 'n');
  const std::string longNumber = "ab_" + std::string(300, '9') + ".bin";
  const std::string longPrefix = std::string(300, 'p') + "_3.bin";
  struct Case {
    std::string name;
    PatchNameResult result;
    int32_t index;
  } cases[] = {
      {"ab_12.bin", PatchNameResult::Match, 12},
      {"x_y_7.ADX", PatchNameResult::Match, 7},
      {"ab_7.BIN", PatchNameResult::Match, 7},
      {"ab_7.bIn", PatchNameResult::Match, 7},
      {"_0.adx", PatchNameResult::Match, 0},
      {"ab_007.bin", PatchNameResult::Match, 7},
      {"ab_+5.bin", PatchNameResult::Match, 5},
      {"ab_ 5.bin", PatchNameResult::Match, 5},       // blanks before the number
      {"ab_5. bin", PatchNameResult::Match, 5},       // blanks before the word
      {"ab_5.bin old", PatchNameResult::Match, 5},    // the word ends at a blank
      {"ab_-1.bin", PatchNameResult::Match, -1},      // read, then out of range
      {"ab_2147483647.bin", PatchNameResult::Match, INT32_MAX},
      {"ab_-2147483648.bin", PatchNameResult::Match, INT32_MIN},
      {"ab_2147483648.bin", PatchNameResult::OutOfRange, INT32_MAX},
      {"ab_4294967308.bin", PatchNameResult::OutOfRange, INT32_MAX},  // not 12
      {"ab_-2147483649.bin", PatchNameResult::OutOfRange, INT32_MIN},
      {longNumber, PatchNameResult::OutOfRange, INT32_MAX},
      {longPrefix, PatchNameResult::Match, 3},
      {"ab_12.bin.bak", PatchNameResult::BadExtension, 0},
      {"ab_12.dat", PatchNameResult::BadExtension, 0},
      {"ab_12.bi", PatchNameResult::BadExtension, 0},
      {"ab_12.binx", PatchNameResult::BadExtension, 0},
      {longExtension, PatchNameResult::BadExtension, 0},
      {longBin, PatchNameResult::BadExtension, 0},
      {"ab_x.bin", PatchNameResult::NoNumber, 0},
      {"ab_.bin", PatchNameResult::NoNumber, 0},
      {"ab_-.bin", PatchNameResult::NoNumber, 0},
      {"ab_12x.bin", PatchNameResult::NoDot, 0},
      {"ab_12 .bin", PatchNameResult::NoDot, 0},
      {"ab_12", PatchNameResult::NoDot, 0},
      {"ab_12.", PatchNameResult::NoExtension, 0},
      {"ab_12.  ", PatchNameResult::NoExtension, 0},
      {"ab_1.bin_x", PatchNameResult::NoNumber, 0},  // the last underscore counts
      {"ab12.bin", PatchNameResult::NoUnderscore, 0},
      {"", PatchNameResult::NoUnderscore, 0},
  };
  for (const Case& c : cases) {
    int32_t index = 0;
    EXPECT_EQ(ParsePatchName(c.name.c_str(), &index), c.result) << c.name;
    if (c.result == PatchNameResult::Match || c.result == PatchNameResult::OutOfRange) {
      EXPECT_EQ(index, c.index) << c.name;
    }
  }
  int32_t index = 0;
  EXPECT_EQ(ParsePatchName(nullptr, &index), PatchNameResult::NoUnderscore);
}

// ----------------------------------------------------------- table loading

TEST(AfsTable, WellFormedArchiveGivesBothCopies) {
  const std::string bytes = AfsNumberedImage(300);
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, bytes), AfsTableResult::Ok);
  EXPECT_TRUE(archive.IsOpen());
  EXPECT_EQ(archive.EntryCount(), 300u);
  EXPECT_EQ(archive.BlockSize(), 4096u);
  EXPECT_EQ(std::memcmp(archive.AsReadCopy(), bytes.data(), 4096), 0);
  EXPECT_EQ(std::memcmp(archive.PatchedCopy(), bytes.data(), 4096), 0);
  for (int32_t i = 0; i < 300; ++i) {
    EXPECT_FALSE(archive.IsPatched(i));
    EXPECT_EQ(archive.EntryPosition(i), GetLe32(bytes, 8 + 8 * i));
    EXPECT_EQ(archive.EntrySize(i), 32u);
    EXPECT_EQ(archive.PatchedSize(i), 32u);
    EXPECT_STREQ(archive.PatchPath(i), "");
  }
}

TEST(AfsTable, BytesPastTheEndOfAShortFileAreZero) {
  // Three entries and nothing after the table: 32 bytes of a 2048-byte block.
  std::string bytes = AfsHeaderOnly(3, 3);
  ASSERT_EQ(bytes.size(), 32u);
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, bytes), AfsTableResult::Ok);
  ASSERT_EQ(archive.BlockSize(), 2048u);
  EXPECT_EQ(std::memcmp(archive.AsReadCopy(), bytes.data(), 32), 0);
  for (uint32_t i = 32; i < 2048; ++i) {
    ASSERT_EQ(archive.AsReadCopy()[i], 0) << i;
    ASSERT_EQ(archive.PatchedCopy()[i], 0) << i;
  }
}

TEST(AfsTable, HostileArchivesAreRefusedWithoutReadingOutside) {
  std::string wrongCount = AfsHeaderOnly(10, 5);  // table cut after 5 entries
  std::string oneByteShort = AfsHeaderOnly(4, 4);
  oneByteShort.pop_back();
  // Large counts whose block is above the probing threshold.
  std::string bigComplete = AfsHeaderOnly(200000, 200000);
  std::string bigShort = bigComplete.substr(0, bigComplete.size() - 1);
  struct Case {
    const char* what;
    std::string bytes;
    AfsTableResult result;
    uint32_t count;
  } cases[] = {
      {"empty file", "", AfsTableResult::ShortHeader, 0},
      {"magic only", std::string("AFS\0", 4), AfsTableResult::ShortHeader, 0},
      {"seven bytes", std::string("AFS\0\1\0\0", 7), AfsTableResult::ShortHeader, 0},
      {"AFS and a byte other than zero", AfsHeaderOnly(1, 1, "AFS\x01"), AfsTableResult::BadMagic, 0},
      {"other letters", AfsHeaderOnly(1, 1, "AFX"), AfsTableResult::BadMagic, 0},
      {"count past the file", wrongCount, AfsTableResult::TableBeyondFile, 0},
      {"table one byte short", oneByteShort, AfsTableResult::TableBeyondFile, 0},
      {"count 0xFFFFFFFF", AfsHeaderOnly(0xFFFFFFFFu, 0), AfsTableResult::CountTooLarge, 0},
      {"8 + 8N overflows", AfsHeaderOnly(0x1FFFFFFFu, 0), AfsTableResult::CountTooLarge, 0},
      {"B overflows", AfsHeaderOnly(0x1FFFFFFEu, 0), AfsTableResult::CountTooLarge, 0},
      {"260 N overflows", AfsHeaderOnly(kAfsMaxEntries + 1, 0), AfsTableResult::CountTooLarge, 0},
      {"largest count, header only", AfsHeaderOnly(kAfsMaxEntries, 0),
       AfsTableResult::TableBeyondFile, 0},
      {"large count, one byte short", bigShort, AfsTableResult::TableBeyondFile, 0},
      {"large count, whole table", bigComplete, AfsTableResult::Ok, 200000},
      {"no entries, header only", AfsHeaderOnly(0, 0), AfsTableResult::Ok, 0},
  };
  for (const Case& c : cases) {
    AfsArchive archive;
    EXPECT_EQ(Load(&archive, c.bytes), c.result) << c.what;
    const bool ok = c.result == AfsTableResult::Ok;
    EXPECT_EQ(archive.IsOpen(), ok) << c.what;
    EXPECT_EQ(archive.EntryCount(), c.count) << c.what;
    if (!ok) {
      EXPECT_EQ(archive.AsReadCopy(), nullptr) << c.what;
      EXPECT_EQ(archive.BlockSize(), 0u) << c.what;
    }
    for (int32_t i : {-1, 0, 1, 4, 9}) {
      EXPECT_FALSE(archive.IsPatched(i)) << c.what << " " << i;
      EXPECT_STREQ(archive.PatchPath(i), "") << c.what << " " << i;
    }
    if (!ok) {
      EXPECT_FALSE(archive.RegisterPatch(0, "C:\\p\\a_0.bin", 1)) << c.what;
    }
  }
}

TEST(AfsTable, ALargeCountIsProbedBeforeItsBlockIsAllocatedOrRead) {
  // A count whose block passes 1 MiB: the file is first asked for the last
  // byte of its table, so a count that lies costs neither a read nor an
  // allocation of the block it claims (the block is allocated just before
  // its one read). A count that tells the truth is read in one block.
  const std::string complete = AfsHeaderOnly(200000, 200000);
  uint32_t completeBlock = 0;
  ASSERT_TRUE(AfsBlockSize(200000, &completeBlock));
  ASSERT_GT(completeBlock, 1u << 20);
  const struct {
    const char* what;
    std::string bytes;
    AfsTableResult result;
    std::size_t largestRead;
    int reads;
  } cases[] = {
      {"largest count, header only", AfsHeaderOnly(kAfsMaxEntries, 0),
       AfsTableResult::TableBeyondFile, 8, 2},
      {"large count, one byte short", complete.substr(0, complete.size() - 1),
       AfsTableResult::TableBeyondFile, 8, 2},
      {"large count, ten entries", AfsHeaderOnly(200000, 10), AfsTableResult::TableBeyondFile, 8, 2},
      {"large count, whole table", complete, AfsTableResult::Ok, completeBlock, 3},
  };
  for (const auto& c : cases) {
    CountingSource source(c.bytes);
    AfsArchive archive;
    stepLog = StepLog();
    stepLog.armed = true;
    EXPECT_EQ(archive.LoadTable(source), c.result) << c.what;
    stepLog.armed = false;
    EXPECT_EQ(source.largestRead, c.largestRead) << c.what;
    EXPECT_EQ(source.reads, c.reads) << c.what;
    // The header, then the one-byte probe, before any large allocation.
    ASSERT_GE(stepLog.count, 2) << c.what;
    EXPECT_EQ(stepLog.steps[0].kind, 'r') << c.what;
    EXPECT_EQ(stepLog.steps[1].kind, 'r') << c.what << ": allocated before the probe";
    EXPECT_EQ(stepLog.steps[1].size, 1u) << c.what;
    int allocations = 0;
    for (int k = 0; k < stepLog.count; ++k) allocations += stepLog.steps[k].kind == 'a';
    if (c.result != AfsTableResult::Ok) {
      EXPECT_EQ(allocations, 0) << c.what;
    } else {
      // The block of the whole table: allocated after the probe, then read.
      ASSERT_GE(stepLog.count, 4) << c.what;
      EXPECT_EQ(stepLog.steps[2].kind, 'a') << c.what;
      EXPECT_EQ(stepLog.steps[2].size, completeBlock) << c.what;
      EXPECT_EQ(stepLog.steps[3].kind, 'r') << c.what;
      EXPECT_EQ(stepLog.steps[3].size, completeBlock) << c.what;
    }
  }
}

TEST(AfsTable, ARefusedLoadDropsAnEarlierTable) {
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, AfsNumberedImage(5)), AfsTableResult::Ok);
  ASSERT_TRUE(archive.RegisterPatch(1, "C:\\p\\a_1.bin", 9));
  EXPECT_EQ(Load(&archive, AfsHeaderOnly(1, 1, "AFX")), AfsTableResult::BadMagic);
  EXPECT_FALSE(archive.IsOpen());
  EXPECT_FALSE(archive.IsPatched(1));
  EXPECT_EQ(archive.PatchedSize(1), 0u);
}

TEST(AfsTable, UnopenedArchiveReplacesNothing) {
  AfsArchive archive;
  EXPECT_FALSE(archive.IsOpen());
  EXPECT_EQ(archive.EntryCount(), 0u);
  for (int32_t i : {-1, 0, 1, 1000, INT32_MAX, INT32_MIN}) {
    EXPECT_FALSE(archive.IsPatched(i)) << i;
    EXPECT_STREQ(archive.PatchPath(i), "") << i;
    EXPECT_EQ(archive.PatchedSize(i), 0u) << i;
  }
  EXPECT_FALSE(archive.RegisterPatch(0, "C:\\p\\a_0.bin", 5));
  Outcomes seen;
  archive.SetObserver(&seen);
  EXPECT_EQ(archive.OfferPatchFile("a_0.bin", 5), PatchFileOutcome::NotOpened);
  ASSERT_EQ(seen.files.size(), 1u);
  EXPECT_EQ(seen.files[0].outcome, PatchFileOutcome::NotOpened);
}

// --------------------------------------------------------- the patch index

TEST(AfsPatchIndex, RegisteringAnEntryChangesOnlyItsFields) {
  const std::string bytes = AfsNumberedImage(20);
  AfsArchive archive;
  archive.SetArchiveNumber(7);
  ASSERT_EQ(Load(&archive, bytes), AfsTableResult::Ok);
  TraceCapture trace;
  ASSERT_TRUE(trace.Ok());
  ASSERT_TRUE(archive.RegisterPatch(12, "C:\\mods\\X.afs\\ab_12.bin", 5000));
  EXPECT_EQ(trace.Text(), "Init patch file 7, 12, C:\\mods\\X.afs\\ab_12.bin\n");

  EXPECT_TRUE(archive.IsPatched(12));
  EXPECT_STREQ(archive.PatchPath(12), "C:\\mods\\X.afs\\ab_12.bin");
  EXPECT_EQ(archive.PatchedSize(12), 5000u);
  EXPECT_EQ(archive.EntryPosition(12), 0xFFFFFFFFu);
  EXPECT_EQ(archive.EntrySize(12), 32u);  // the as-read size stays the archive's
  EXPECT_EQ(GetLe32(std::string(reinterpret_cast<const char*>(archive.PatchedCopy()), 2048),
                    8 + 8 * 12),
            GetLe32(bytes, 8 + 8 * 12));  // the patched position stays the archive's
  // Every other byte of both copies is the file's.
  std::string expectRead = bytes.substr(0, 2048);
  PutLe32(&expectRead, 8 + 8 * 12, 0xFFFFFFFFu);
  std::string expectPatched = bytes.substr(0, 2048);
  PutLe32(&expectPatched, 12 + 8 * 12, 5000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive.AsReadCopy()), 2048), expectRead);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive.PatchedCopy()), 2048), expectPatched);
}

TEST(AfsPatchIndex, FirstRegistrationWinsWithoutATrace) {
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, AfsNumberedImage(20)), AfsTableResult::Ok);
  TraceCapture trace;
  ASSERT_TRUE(archive.RegisterPatch(3, "C:\\a\\x_3.bin", 10));
  EXPECT_FALSE(archive.RegisterPatch(3, "C:\\b\\y_3.bin", 20));
  EXPECT_STREQ(archive.PatchPath(3), "C:\\a\\x_3.bin");
  EXPECT_EQ(archive.PatchedSize(3), 10u);
  EXPECT_EQ(trace.Text(), "Init patch file 0, 3, C:\\a\\x_3.bin\n");
}

TEST(AfsPatchIndex, IndexesOutsideTheTableAreIgnoredWithoutATrace) {
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, AfsNumberedImage(20)), AfsTableResult::Ok);
  TraceCapture trace;
  for (int32_t i : {-1, 20, 21, INT32_MAX, INT32_MIN}) {
    EXPECT_FALSE(archive.RegisterPatch(i, "C:\\a\\x.bin", 10)) << i;
  }
  EXPECT_EQ(trace.Text(), "");
  // No entry: nothing can register.
  AfsArchive empty;
  ASSERT_EQ(Load(&empty, AfsHeaderOnly(0, 0)), AfsTableResult::Ok);
  EXPECT_EQ(empty.BlockSize(), 2048u);
  EXPECT_FALSE(empty.RegisterPatch(0, "C:\\a\\x_0.bin", 10));
  EXPECT_FALSE(empty.IsPatched(0));
}

TEST(AfsPatchIndex, MinusOneIsNeverPatchedEvenWithEntryZeroReplaced) {
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, AfsNumberedImage(4)), AfsTableResult::Ok);
  ASSERT_TRUE(archive.RegisterPatch(0, "C:\\a\\x_0.bin", 10));
  EXPECT_TRUE(archive.IsPatched(0));
  EXPECT_FALSE(archive.IsPatched(-1));
  EXPECT_STREQ(archive.PatchPath(-1), "");
}

TEST(AfsPatchIndex, AMarkThatTheArchiveItselfHoldsIsNoReplacement) {
  std::string bytes = AfsNumberedImage(4);
  PutLe32(&bytes, 8 + 8 * 2, 0xFFFFFFFFu);
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, bytes), AfsTableResult::Ok);
  EXPECT_FALSE(archive.IsPatched(2));
  EXPECT_STREQ(archive.PatchPath(2), "");
  // A patch file can still replace it.
  EXPECT_TRUE(archive.RegisterPatch(2, "C:\\a\\x_2.bin", 77));
  EXPECT_TRUE(archive.IsPatched(2));
  EXPECT_EQ(archive.PatchedSize(2), 77u);
}

TEST(AfsPatchIndex, PathsThatDoNotFitASlotAreRefused) {
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, AfsNumberedImage(4)), AfsTableResult::Ok);
  const std::string fits = "C:\\" + std::string(250, 'f') + "_1.bin";  // 259 characters
  ASSERT_EQ(fits.size(), 259u);
  EXPECT_TRUE(archive.RegisterPatch(1, fits.c_str(), 1));
  EXPECT_EQ(std::string(archive.PatchPath(1)), fits);
  const std::string tooLong = "C:\\" + std::string(251, 'f') + "_2.bin";
  EXPECT_FALSE(archive.RegisterPatch(2, tooLong.c_str(), 1));
  EXPECT_FALSE(archive.RegisterPatch(3, "", 1));
  EXPECT_FALSE(archive.RegisterPatch(3, nullptr, 1));
  EXPECT_FALSE(archive.IsPatched(2));
  EXPECT_FALSE(archive.IsPatched(3));
}

TEST(AfsPatchIndex, OfferedNamesAreJoinedToTheFolderAndSortedByOutcome) {
  AfsArchive archive;
  archive.SetArchiveNumber(2);
  ASSERT_EQ(Load(&archive, AfsNumberedImage(20)), AfsTableResult::Ok);
  Outcomes seen;
  archive.SetObserver(&seen);
  TraceCapture trace;

  archive.BeginPatchFolder("C:\\first\\X.afs");
  EXPECT_EQ(archive.OfferPatchFile("ab_12.bin", 100), PatchFileOutcome::Registered);
  EXPECT_EQ(archive.OfferPatchFile("cd_12.adx", 200), PatchFileOutcome::ShadowedInSameFolder);
  EXPECT_EQ(archive.OfferPatchFile("x_y_7.ADX", 300), PatchFileOutcome::Registered);
  EXPECT_EQ(archive.OfferPatchFile("ab_12.bin.bak", 1), PatchFileOutcome::BadName);
  EXPECT_EQ(archive.OfferPatchFile("ab_12.dat", 1), PatchFileOutcome::BadName);
  EXPECT_EQ(archive.OfferPatchFile("ab_x.bin", 1), PatchFileOutcome::BadName);
  EXPECT_EQ(archive.OfferPatchFile("ab_12x.bin", 1), PatchFileOutcome::BadName);
  EXPECT_EQ(archive.OfferPatchFile("ab_-1.bin", 1), PatchFileOutcome::IndexOutOfRange);
  EXPECT_EQ(archive.OfferPatchFile("ab_20.bin", 1), PatchFileOutcome::IndexOutOfRange);
  EXPECT_EQ(archive.OfferPatchFile("ab_99999999999.bin", 1), PatchFileOutcome::IndexOutOfRange);

  archive.BeginPatchFolder("C:\\second\\X.afs\\");
  EXPECT_EQ(archive.OfferPatchFile("zz_12.bin", 400), PatchFileOutcome::ShadowedByEarlierFolder);
  EXPECT_EQ(archive.OfferPatchFile("zz_3.bin", 500), PatchFileOutcome::Registered);
  const std::string longName = std::string(250, 'n') + "_4.bin";
  EXPECT_EQ(archive.OfferPatchFile(longName.c_str(), 1), PatchFileOutcome::PathTooLong);

  EXPECT_STREQ(archive.PatchPath(12), "C:\\first\\X.afs\\ab_12.bin");
  EXPECT_EQ(archive.PatchedSize(12), 100u);
  EXPECT_STREQ(archive.PatchPath(7), "C:\\first\\X.afs\\x_y_7.ADX");
  EXPECT_STREQ(archive.PatchPath(3), "C:\\second\\X.afs\\zz_3.bin");
  EXPECT_FALSE(archive.IsPatched(4));
  EXPECT_EQ(trace.Text(),
            "Init patch file 2, 12, C:\\first\\X.afs\\ab_12.bin\n"
            "Init patch file 2, 7, C:\\first\\X.afs\\x_y_7.ADX\n"
            "Init patch file 2, 3, C:\\second\\X.afs\\zz_3.bin\n");

  ASSERT_EQ(seen.files.size(), 13u);
  EXPECT_EQ(seen.files[1].name, "cd_12.adx");
  EXPECT_EQ(seen.files[1].size, 200u);
  EXPECT_EQ(seen.files[1].index, 12);
  EXPECT_EQ(seen.files[8].index, 20);
  EXPECT_EQ(seen.files[10].outcome, PatchFileOutcome::ShadowedByEarlierFolder);
}

TEST(AfsPatchIndex, AFolderThatDoesNotFitIsRefusedAndItsFilesAreTooLong) {
  AfsArchive archive;
  ASSERT_EQ(Load(&archive, AfsNumberedImage(20)), AfsTableResult::Ok);
  Outcomes seen;
  archive.SetObserver(&seen);
  TraceCapture trace;
  const std::string limit = "C:\\" + std::string(256, 'f');  // 259 characters
  const std::string fits = "C:\\" + std::string(246, 'f');   // room for ab_1.bin only
  const struct {
    const char* what;
    std::string folder;
    bool none;
    bool accepted;
  } cases[] = {
      {"one character past the limit", limit + "g", false, false},
      {"none", "", true, false},
      {"empty", "", false, false},
      {"far past the limit", limit + std::string(100, 'g'), false, false},
      {"fits", fits, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive.BeginPatchFolder(c.none ? nullptr : c.folder.c_str()), c.accepted) << c.what;
    EXPECT_EQ(std::string(archive.CurrentPatchFolder()), c.accepted ? fits : "") << c.what;
    // A refused folder never becomes a bare relative one: every file is too long.
    EXPECT_EQ(archive.OfferPatchFile("ab_1.bin", 1),
              c.accepted ? PatchFileOutcome::Registered : PatchFileOutcome::PathTooLong)
        << c.what;
    EXPECT_EQ(archive.OfferPatchFile("abcd_2.bin", 1), PatchFileOutcome::PathTooLong) << c.what;
    if (c.accepted) {
      EXPECT_EQ(std::string(archive.PatchPath(1)), fits + "\\ab_1.bin");
    } else {
      EXPECT_FALSE(archive.IsPatched(1)) << c.what;
    }
  }
  EXPECT_FALSE(archive.IsPatched(2));
  EXPECT_EQ(trace.Text(), "Init patch file 0, 1, " + fits + "\\ab_1.bin\n");
}

// -------------------------------------------------------------- the set

TEST(AfsArchiveSetCore, SlotsAreLookedUpAsUnsignedNumbers) {
  AfsArchiveSet set;
  for (int32_t slot : {-1, 0, 3, 16, 17, 20, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(set.GetArchive(slot), nullptr) << slot;
    EXPECT_STREQ(set.ArchiveName(slot), "") << slot;
  }
  AfsArchive* first = new AfsArchive();
  ASSERT_TRUE(set.Install(16, first, "abcdefghijklmnop.afs"));
  EXPECT_EQ(set.GetArchive(16), first);
  EXPECT_STREQ(set.ArchiveName(16), "abcdefghijklmnop");
  EXPECT_EQ(set.GetArchive(-1), nullptr);
  EXPECT_EQ(set.GetArchive(17), nullptr);
  EXPECT_FALSE(set.Install(17, new AfsArchive(), "x.afs"));
  EXPECT_FALSE(set.Install(-1, new AfsArchive(), "x.afs"));
  AfsArchive* second = new AfsArchive();
  ASSERT_TRUE(set.Install(16, second, "abcdefghijkl.afs"));  // exactly 16 characters
  EXPECT_EQ(set.GetArchive(16), second);
  EXPECT_STREQ(set.ArchiveName(16), "abcdefghijkl.afs");
}

namespace {
// Notes, when destroyed, what its slot held at that moment.
struct WatchedArchive : AfsArchive {
  WatchedArchive(const AfsArchiveSet* set, int32_t slot, const AfsArchive** seen)
      : set_(set), slot_(slot), seen_(seen) {}
  ~WatchedArchive() override { *seen_ = set_->GetArchive(slot_); }
  const AfsArchiveSet* set_;
  int32_t slot_;
  const AfsArchive** seen_;
};
}  // namespace

TEST(AfsArchiveSetCore, TheNewArchiveIsInPlaceBeforeTheOldOneIsDestroyed) {
  AfsArchiveSet set;
  const AfsArchive* seen = nullptr;
  ASSERT_TRUE(set.Install(3, new WatchedArchive(&set, 3, &seen), "X.afs"));
  AfsArchive* fresh = new AfsArchive();
  ASSERT_TRUE(set.Install(3, fresh, "Y.afs"));
  EXPECT_EQ(seen, fresh);
  EXPECT_STREQ(set.ArchiveName(3), "Y.afs");
}

// ------------------------------------------------------- reading a file

TEST(AfsFileSourceCore, ReadsTheTableFromAnOpenFile) {
  const char* path = "korvalin-afs-file-source.afs";
  struct Case {
    const char* what;
    std::string bytes;
    AfsTableResult result;
  } cases[] = {
      {"well formed", AfsNumberedImage(300), AfsTableResult::Ok},
      {"table only", AfsHeaderOnly(3, 3), AfsTableResult::Ok},
      {"large table", AfsHeaderOnly(200000, 200000), AfsTableResult::Ok},
      {"large count, short file", AfsHeaderOnly(200000, 1000), AfsTableResult::TableBeyondFile},
      {"short header", std::string("AFS\0", 4), AfsTableResult::ShortHeader},
  };
  for (const Case& c : cases) {
    std::FILE* out = std::fopen(path, "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), out), c.bytes.size());
    std::fclose(out);
    std::FILE* in = std::fopen(path, "rb");
    ASSERT_NE(in, nullptr);
    AfsFileSource source(in);
    AfsArchive archive;
    EXPECT_EQ(archive.LoadTable(source), c.result) << c.what;
    if (c.result == AfsTableResult::Ok) {
      const std::size_t n = std::min<std::size_t>(c.bytes.size(), archive.BlockSize());
      EXPECT_EQ(std::memcmp(archive.AsReadCopy(), c.bytes.data(), n), 0) << c.what;
    }
    uint8_t byte = 0;
    EXPECT_EQ(source.ReadAt(0x80000000u, &byte, 1), 0u) << c.what;
    EXPECT_EQ(source.ReadAt(static_cast<uint32_t>(c.bytes.size()), &byte, 1), 0u) << c.what;
    std::fclose(in);
  }
  std::remove(path);
  AfsFileSource none(nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(none.ReadAt(0, &byte, 1), 0u);
}
