#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "music/music_table.h"
#include "tables/list_file.h"
#include "tables/string_area.h"
#include "xml/xml_document.h"

namespace {

constexpr uint32_t kAreaAddress = 0x20000000;  // the area as the host sees it

// A music list file around the given children of MusicSelector.
std::string ListFile(const std::string& children) {
  return "<?xml version=\"1.0\"?>\n<KORVALIN>\n <Other/>\n <MusicSelector>\n" + children +
         " </MusicSelector>\n</KORVALIN>\n";
}

std::string Music(const std::string& attributes) { return "  <Music " + attributes + "/>\n"; }

// A host table with a recognisable byte in every place, and the fill's area.
class MusicTableTest : public ::testing::Test {
 protected:
  MusicTableTest() : area_(kStringAreaSize), strings_(area_.data(), area_.size(), kAreaAddress) {
    for (size_t i = 0; i < kMusicTableSize; ++i) host_[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(table_, host_, sizeof(table_));
  }

  // Loads the text, walks to MusicSelector and fills the table.
  int Fill(const std::string& text) {
    EXPECT_TRUE(document_.SetDocument(text.c_str())) << document_.Status();
    EXPECT_TRUE(EnterListSelector(document_, "MusicSelector"));
    return FillMusicTable(document_, table_, strings_);
  }

  const uint8_t* Record(int i) const { return table_ + i * kMusicEntrySize; }
  const uint8_t* HostRecord(int i) const { return host_ + i * kMusicEntrySize; }
  uint16_t Index(int i) const { return ReadLe16(Record(i)); }
  uint32_t Pointer(int i, int offset) const { return ReadLe32(Record(i) + offset); }
  uint32_t HostPointer(int i, int offset) const { return ReadLe32(HostRecord(i) + offset); }
  // The text that a stored pointer leads to.
  std::string TextAt(uint32_t address) const {
    EXPECT_GE(address, kAreaAddress);
    EXPECT_LT(address - kAreaAddress, area_.size());
    return std::string(area_.data() + (address - kAreaAddress));
  }
  bool RecordUnchanged(int i) const {
    return std::memcmp(Record(i), HostRecord(i), kMusicEntrySize) == 0;
  }

  uint8_t host_[kMusicTableSize];
  uint8_t table_[kMusicTableSize];
  std::vector<char> area_;
  StringArea strings_;
  XmlDocument document_;
};

TEST(MusicListWalk, NeedsTheRootAndTheSelector) {
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"<KORVALIN><MusicSelector/></KORVALIN>", true},
      {"<KORVALIN><Other/><MusicSelector><Music/></MusicSelector></KORVALIN>", true},
      {"<MusicSelector><Music name=\"a\"/></MusicSelector>", false},
      {"<korvalin><MusicSelector/></korvalin>", false},
      {"<KORVALIN><StadiumSelector/></KORVALIN>", false},
      {"<KORVALIN><Other><MusicSelector/></Other></KORVALIN>", false},
  };
  for (const Case& c : cases) {
    XmlDocument document;
    ASSERT_TRUE(document.SetDocument(c.text)) << c.text;
    EXPECT_EQ(EnterListSelector(document, "MusicSelector"), c.found) << c.text;
  }
}

TEST_F(MusicTableTest, NoMusicLeavesTheTableAsItWas) {
  EXPECT_EQ(Fill(ListFile("  <Track name=\"x\"/>\n")), 0);
  EXPECT_EQ(std::memcmp(table_, host_, sizeof(table_)), 0);
  EXPECT_EQ(strings_.Used(), 0u);
}

TEST_F(MusicTableTest, TwoTracksChangeRecordsZeroAndOneOnly) {
  EXPECT_EQ(Fill(ListFile(Music("name=\"Anthem\" artist=\"Band\" index=\"7\"") +
                          Music("name=\"Second\" artist=\"Other\" index=\"300\""))),
            2);
  EXPECT_EQ(TextAt(Pointer(0, 4)), "Anthem");
  EXPECT_EQ(TextAt(Pointer(0, 8)), "Band");
  EXPECT_EQ(Index(0), 7);
  EXPECT_EQ(TextAt(Pointer(1, 4)), "Second");
  EXPECT_EQ(TextAt(Pointer(1, 8)), "Other");
  EXPECT_EQ(Index(1), 300);
  // Texts are laid out one after the other, in reading order.
  EXPECT_EQ(Pointer(0, 4), kAreaAddress);
  EXPECT_EQ(Pointer(0, 8), kAreaAddress + 7);
  EXPECT_EQ(Pointer(1, 4), kAreaAddress + 12);
  EXPECT_EQ(strings_.Used(), 7u + 5u + 7u + 6u);
  for (int i = 2; i < 50; ++i) EXPECT_TRUE(RecordUnchanged(i)) << i;
}

TEST_F(MusicTableTest, OnlyTheFirstFiftyTracksAreRead) {
  std::string children;
  for (int i = 0; i < 60; ++i) children += Music("name=\"t" + std::to_string(i) + "\"");
  EXPECT_EQ(Fill(ListFile(children)), 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(TextAt(Pointer(i, 4)), "t" + std::to_string(i));
  // t0..t9 take 3 bytes, t10..t49 take 4: nothing of the last ten was copied.
  EXPECT_EQ(strings_.Used(), 10u * 3 + 40u * 4);
}

TEST_F(MusicTableTest, OtherElementsTakeNoRecordAndDeeperOnesAreNotRead) {
  EXPECT_EQ(Fill(ListFile(Music("index=\"1\"") +
                          "  <Song index=\"9\"/>\n  <Group><Music index=\"8\"/></Group>\n" +
                          Music("index=\"2\""))),
            2);
  EXPECT_EQ(Index(0), 1);
  EXPECT_EQ(Index(1), 2);
  EXPECT_TRUE(RecordUnchanged(2));
}

TEST_F(MusicTableTest, AbsentOrEmptyAttributesKeepTheHostsFields) {
  EXPECT_EQ(Fill(ListFile(Music("index=\"5\"") + Music("name=\"\" artist=\"A\" index=\"\"") +
                          Music("title=\"ignored\""))),
            3);
  // Record 0: only the index.
  EXPECT_EQ(Index(0), 5);
  EXPECT_EQ(std::memcmp(Record(0) + 2, HostRecord(0) + 2, 10), 0);
  // Record 1: only the artist.
  EXPECT_EQ(std::memcmp(Record(1), HostRecord(1), 8), 0);
  EXPECT_EQ(TextAt(Pointer(1, 8)), "A");
  // Record 2: nothing it knows.
  EXPECT_TRUE(RecordUnchanged(2));
  EXPECT_EQ(strings_.Used(), 2u);
}

TEST_F(MusicTableTest, IndexKeepsTheLowSixteenBitsAndNeverTouchesBytesTwoAndThree) {
  struct Case {
    const char* value;
    uint16_t index;
  } cases[] = {{"70000", 70000 & 0xFFFF}, {"-1", 0xFFFF},   {"abc", 0},     {" 42", 42},
               {"+7", 7},                 {"12,000", 12},   {"65535", 65535}, {"-65536", 0},
               {"0x10", 0},               {"99999999999", 0xE7FF}};
  std::string children;
  for (const Case& c : cases) children += Music(std::string("index=\"") + c.value + "\"");
  ASSERT_EQ(Fill(ListFile(children)), static_cast<int>(sizeof(cases) / sizeof(cases[0])));
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(Index(static_cast<int>(i)), cases[i].index) << cases[i].value;
    EXPECT_EQ(Record(i)[2], HostRecord(i)[2]);
    EXPECT_EQ(Record(i)[3], HostRecord(i)[3]);
  }
}

TEST_F(MusicTableTest, EveryTextHasItsOwnCopy) {
  Fill(ListFile(Music("name=\"One\" artist=\"Same\"") + Music("name=\"Two\" artist=\"Same\"")));
  EXPECT_NE(Pointer(0, 8), Pointer(1, 8));
  EXPECT_EQ(TextAt(Pointer(0, 8)), "Same");
  EXPECT_EQ(TextAt(Pointer(1, 8)), "Same");
}

TEST_F(MusicTableTest, TextsAreCopiedAsDecodedByteForByte) {
  Fill(ListFile(Music("name=\"A &amp; B &lt;live&gt;\" artist='caf&#233; \xE9t\xE9'")));
  EXPECT_EQ(TextAt(Pointer(0, 4)), "A & B <live>");
  EXPECT_EQ(TextAt(Pointer(0, 8)), "caf\xC3\xA9 \xE9t\xE9");
}

TEST(MusicTableFullArea, ATextThatDoesNotFitKeepsTheHostsPointer) {
  // A 10-byte area: "abcd" (5 bytes) fits, "efghij" (7) no longer does, "xy"
  // (3) still fits, and "zz" (3) does not fit in the 2 bytes left.
  std::vector<char> area(10);
  StringArea strings(area.data(), area.size(), kAreaAddress);
  uint8_t table[kMusicTableSize];
  std::memset(table, 0xAB, sizeof(table));
  XmlDocument document;
  ASSERT_TRUE(document.SetDocument(
      ListFile(Music("name=\"abcd\" artist=\"efghij\"") + Music("name=\"xy\" artist=\"zz\""))
          .c_str()));
  ASSERT_TRUE(EnterListSelector(document, "MusicSelector"));
  EXPECT_EQ(FillMusicTable(document, table, strings), 2);
  EXPECT_EQ(ReadLe32(table + 4), kAreaAddress);
  EXPECT_EQ(ReadLe32(table + 8), 0xABABABABu);
  EXPECT_EQ(ReadLe32(table + 12 + 4), kAreaAddress + 5);
  EXPECT_EQ(ReadLe32(table + 12 + 8), 0xABABABABu);
  EXPECT_EQ(strings.Used(), 8u);
  EXPECT_EQ(std::string(area.data()), "abcd");
  EXPECT_EQ(std::string(area.data() + 5), "xy");
}

}  // namespace
