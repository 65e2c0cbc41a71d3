// The name table after an archive's last entry, and the patch file names the
// tools give entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afs/afs_format.h"
#include "afs/afs_game_table.h"
#include "afs/afs_names.h"
#include "support/afs_writer.h"

namespace {

AfsNameTableResult Read(const std::string& bytes, uint32_t count, std::vector<AfsNameRecord>* names) {
  AfsMemorySource source(bytes.data(), bytes.size());
  return ReadAfsNameTable(source, bytes.size(), count, names);
}

}  // namespace

TEST(AfsNameTable, ReadsNamesAndDatesAfterTheLastEntry) {
  const std::string bytes =
      testsupport::AfsImageWithNames({"aaaa", "bb", "c"}, {"face_01.bin", "face_02.bin", std::string(40, 'n')});
  std::vector<AfsNameRecord> names;
  ASSERT_EQ(Read(bytes, 3, &names), AfsNameTableResult::Found);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].name, "face_01.bin");
  EXPECT_EQ(names[1].name, "face_02.bin");
  EXPECT_EQ(names[2].name, std::string(32, 'n'));  // a full field has no zero byte
  EXPECT_TRUE(names[0].hasDate);
  EXPECT_EQ(names[0].year, 2024);
  EXPECT_EQ(names[0].second, 9);
  EXPECT_EQ(names[1].value, 2u);
}

TEST(AfsNameTable, RefusesSlotsThatPointOutsideTheFile) {
  const std::string good = testsupport::AfsImageWithNames({"aaaa", "bb"}, {"a.bin", "b.bin"});
  const std::size_t slot = 8 + 8 * 2;
  const uint32_t position = testsupport::GetLe32(good, slot);
  struct Case {
    const char* what;
    uint32_t position;
    uint32_t size;
    AfsNameTableResult want;
  } cases[] = {
      {"no table", 0, 0, AfsNameTableResult::Absent},
      {"inside the entry table", 8, 96, AfsNameTableResult::BeforeTable},
      {"past the end", static_cast<uint32_t>(good.size()) - 47, 0, AfsNameTableResult::BeyondFile},
      {"at the top of 32 bits", 0xFFFFFFF0u, 96, AfsNameTableResult::BeyondFile},
      {"too small for two records", position, 95, AfsNameTableResult::TooSmall},
      {"position only", position, 0, AfsNameTableResult::Found},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    testsupport::PutLe32(&bytes, slot, c.position);
    testsupport::PutLe32(&bytes, slot + 4, c.size);
    std::vector<AfsNameRecord> names;
    EXPECT_EQ(Read(bytes, 2, &names), c.want) << c.what;
    EXPECT_EQ(names.size(), c.want == AfsNameTableResult::Found ? 2u : 0u) << c.what;
  }
  // A file too short for the slot itself.
  std::vector<AfsNameRecord> names;
  EXPECT_EQ(Read(good.substr(0, slot + 4), 2, &names), AfsNameTableResult::Unreadable);
  // A count whose slot lies past the file's end reads nothing more.
  EXPECT_EQ(Read(testsupport::AfsHeaderOnly(100000000u, 0) + std::string(16, '\1'), 100000000u, &names),
            AfsNameTableResult::Unreadable);
  EXPECT_TRUE(names.empty());
}

TEST(AfsNameTable, FindsTheSlotBeforeTheFirstEntryWhenTheOneAfterTheTableIsEmpty) {
  const std::string good = testsupport::AfsImageWithNames({"aaaa", "bb"}, {"a.bin", "b.bin"});
  const std::size_t after = 8 + 8 * 2;
  const uint32_t position = testsupport::GetLe32(good, after);
  const uint32_t firstEntry = testsupport::GetLe32(good, 8);
  ASSERT_EQ(firstEntry, 2048u);
  struct Case {
    const char* what;
    uint32_t firstEntry;     // the first entry's position field
    uint32_t beforePosition; // the slot 8 bytes before the first entry
    uint32_t beforeSize;
    AfsNameTableResult want;
    uint32_t at;             // where the slot used lies
  } cases[] = {
      {"position and size before the first entry", firstEntry, position, 96, AfsNameTableResult::Found,
       firstEntry - 8},
      {"the position only", firstEntry, position, 0, AfsNameTableResult::Found, firstEntry - 8},
      {"neither slot", firstEntry, 0, 0, AfsNameTableResult::Absent, static_cast<uint32_t>(after)},
      {"a first entry with no room before it", static_cast<uint32_t>(after) + 8, position, 96,
       AfsNameTableResult::Absent, static_cast<uint32_t>(after)},
      {"a slot before the first entry that points into the table", firstEntry, 8, 96,
       AfsNameTableResult::BeforeTable, firstEntry - 8},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    testsupport::PutLe32(&bytes, after, 0);
    testsupport::PutLe32(&bytes, after + 4, 0);
    testsupport::PutLe32(&bytes, 8, c.firstEntry);
    testsupport::PutLe32(&bytes, firstEntry - 8, c.beforePosition);
    testsupport::PutLe32(&bytes, firstEntry - 4, c.beforeSize);
    AfsMemorySource source(bytes.data(), bytes.size());
    std::vector<AfsNameRecord> names;
    AfsNameTableSlot slot;
    EXPECT_EQ(ReadAfsNameTable(source, bytes.size(), 2, &names, &slot), c.want) << c.what;
    EXPECT_EQ(slot.at, c.at) << c.what;
    if (c.want == AfsNameTableResult::Found) {
      ASSERT_EQ(names.size(), 2u) << c.what;
      EXPECT_EQ(names[1].name, "b.bin") << c.what;
      EXPECT_EQ(slot.size, c.beforeSize) << c.what;
    }
  }
}

TEST(AfsNameTable, ASizeThatPassesTheFileIsAPositionOnlySlot) {
  // A packer that writes the position only leaves other bytes where the size
  // would be: here the first entry's data.
  std::string bytes = testsupport::AfsImageWithNames({"aaaa", "bb"}, {"a.bin", "b.bin"});
  testsupport::PutLe32(&bytes, 8 + 8 * 2 + 4, 0x34333231);
  AfsMemorySource source(bytes.data(), bytes.size());
  std::vector<AfsNameRecord> names;
  AfsNameTableSlot slot;
  EXPECT_EQ(ReadAfsNameTable(source, bytes.size(), 2, &names, &slot), AfsNameTableResult::Found);
  EXPECT_EQ(slot.size, 0u);
}

TEST(AfsPatchName, ReadsBackAsTheSameEntryAndSanitisesWhatWouldTrip) {
  struct Case {
    std::string stem;
    uint32_t index;
    bool adx;
    std::string want;
    bool sanitised;
  } cases[] = {
      {"face_01", 0, false, "face_01_0.bin", false},
      {"bgm", 7, true, "bgm_7.adx", false},
      {"a b.c", 12, false, "a b.c_12.bin", false},
      {"a:b*c?", 3, false, "a_b_c__3.bin", true},
      {"x\\y/z", 1, false, "x_y_z_1.bin", true},
      {std::string("tab\tnl\n"), 2, false, "tab_nl__2.bin", true},
      {"caf\xe9", 4, false, "caf__4.bin", true},
      // Double-byte characters: each byte outside ASCII goes, ASCII trail bytes stay.
      {"\x83\x65\x83\x58", 5, false, "_e_X_5.bin", true},
      {"", 6, false, "entry_6.bin", true},
      {"big", 4000000000u, false, "big_4000000000.bin", false},
  };
  for (const Case& c : cases) {
    bool sanitised = !c.sanitised;
    const std::string name = AfsPatchFileName(c.stem, c.index, c.adx, &sanitised);
    EXPECT_EQ(name, c.want) << c.stem;
    EXPECT_EQ(sanitised, c.sanitised) << c.stem;
    int32_t index = -1;
    if (c.index <= 0x7FFFFFFFu) {
      EXPECT_EQ(ParsePatchName(name.c_str(), &index), PatchNameResult::Match) << name;
      EXPECT_EQ(static_cast<uint32_t>(index), c.index) << name;
    }
  }
}

TEST(AfsPatchName, StemsAndAdxAreRecognised) {
  EXPECT_EQ(AfsNameStem("face_01.bin"), "face_01");
  EXPECT_EQ(AfsNameStem("a.b.c"), "a.b");
  EXPECT_EQ(AfsNameStem(".hidden"), ".hidden");
  EXPECT_EQ(AfsNameStem("plain"), "plain");
  EXPECT_TRUE(AfsNameIsAdx("song.ADX"));
  EXPECT_FALSE(AfsNameIsAdx("song.adx.bak"));
  std::string adx(0x40, '\0');
  adx[0] = '\x80';
  adx[3] = 0x20;
  adx.replace(0x1E, 6, "(c)CRI");
  EXPECT_TRUE(AfsBytesAreAdx(reinterpret_cast<const uint8_t*>(adx.data()), adx.size()));
  adx[0x1E] = 'x';
  EXPECT_FALSE(AfsBytesAreAdx(reinterpret_cast<const uint8_t*>(adx.data()), adx.size()));
  EXPECT_FALSE(AfsBytesAreAdx(reinterpret_cast<const uint8_t*>(adx.data()), 3));
}

TEST(AfsTableMemory, ATableA32BitGameCannotHoldIsKnown) {
  EXPECT_LT(AfsTableMemoryBytes(1000), kAfs32BitAddressSpace);
  EXPECT_GE(AfsTableMemoryBytes(8000000u), kAfs32BitAddressSpace);
  EXPECT_EQ(AfsTableMemoryBytes(0xFFFFFFFFu), ~uint64_t{0});
}

TEST(AfsGameTable, RefusesWhatA32BitGameRefusesInTheGamesOrder) {
  // A table the game cannot hold is refused as out of memory only once the
  // file is long enough for it; the file's size is given, not read.
  const std::string huge = testsupport::AfsHeaderOnly(8000000u, 1);
  const uint64_t hugeTable = 8u + 8u * 8000000u;
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t fileSize;
    AfsTableResult result;
    uint32_t headerCount;
    bool tooLargeFor32Bit;
  } cases[] = {
      {"a good archive", testsupport::AfsNumberedImage(3), 0, AfsTableResult::Ok, 3, false},
      {"no magic", testsupport::AfsHeaderOnly(3, 3, "AFX"), 0, AfsTableResult::BadMagic, 0, false},
      {"a short header", "AFS", 0, AfsTableResult::ShortHeader, 0, false},
      {"too large for the game, whole", huge, hugeTable, AfsTableResult::NoMemory, 8000000u, true},
      {"too large for the game, cut", huge, hugeTable - 1, AfsTableResult::TableBeyondFile, 8000000u, false},
      {"too large for 32 bits", testsupport::AfsHeaderOnly(0xFFFFFFFFu, 0), 0xFFFFFFFFull,
       AfsTableResult::CountTooLarge, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    AfsMemorySource source(c.bytes.data(), c.bytes.size());
    AfsArchive archive;
    const AfsGameTable table = LoadTableAsGame(source, c.fileSize != 0 ? c.fileSize : c.bytes.size(), &archive);
    EXPECT_EQ(table.result, c.result) << c.what;
    EXPECT_EQ(table.headerCount, c.headerCount) << c.what;
    EXPECT_EQ(table.tooLargeFor32Bit, c.tooLargeFor32Bit) << c.what;
    EXPECT_EQ(archive.IsOpen(), c.result == AfsTableResult::Ok) << c.what;
  }
}
