#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "stadium/stadium_table.h"
#include "tables/list_file.h"
#include "tables/string_area.h"
#include "xml/xml_document.h"

namespace {

constexpr uint32_t kAreaAddress = 0x30000000;

std::string ListFile(const std::string& children) {
  return "<KORVALIN>\n <MusicSelector/>\n <StadiumSelector>\n" + children +
         " </StadiumSelector>\n</KORVALIN>\n";
}

std::string Stadium(const std::string& attributes) { return "  <Stadium " + attributes + "/>\n"; }

// Offsets of the fields a record may receive; every other byte is the host's.
constexpr size_t kContinent = 216, kNation = 224, kCity = 232, kAudience = 8, kYear = 12;

class StadiumTableTest : public ::testing::Test {
 protected:
  StadiumTableTest()
      : area_(kStringAreaSize), strings_(area_.data(), area_.size(), kAreaAddress) {
    for (size_t i = 0; i < kStadiumTableSize; ++i) host_[i] = static_cast<uint8_t>(i * 13 + 5);
    std::memcpy(table_, host_, sizeof(table_));
  }

  int Fill(const std::string& text, bool (*isLeadByte)(unsigned char) = nullptr) {
    EXPECT_TRUE(document_.SetDocument(text.c_str())) << document_.Status();
    EXPECT_TRUE(EnterListSelector(document_, "StadiumSelector"));
    return FillStadiumTable(document_, table_, strings_, isLeadByte);
  }

  const uint8_t* Record(int i) const { return table_ + i * kStadiumEntrySize; }
  const uint8_t* HostRecord(int i) const { return host_ + i * kStadiumEntrySize; }
  uint32_t Word(int i, size_t offset) const { return ReadLe32(Record(i) + offset); }
  uint32_t HostWord(int i, size_t offset) const { return ReadLe32(HostRecord(i) + offset); }
  std::string Name(int i) const {
    return std::string(reinterpret_cast<const char*>(Record(i) + kStadiumNameOffset));
  }
  std::string TextAt(uint32_t address) const {
    EXPECT_GE(address, kAreaAddress);
    EXPECT_LT(address - kAreaAddress, area_.size());
    return std::string(area_.data() + (address - kAreaAddress));
  }
  bool RecordUnchanged(int i) const {
    return std::memcmp(Record(i), HostRecord(i), kStadiumEntrySize) == 0;
  }
  // Bytes of record i that differ from the host's, as offsets.
  std::vector<size_t> ChangedOffsets(int i) const {
    std::vector<size_t> changed;
    for (size_t k = 0; k < kStadiumEntrySize; ++k) {
      if (Record(i)[k] != HostRecord(i)[k]) changed.push_back(k);
    }
    return changed;
  }

  uint8_t host_[kStadiumTableSize];
  uint8_t table_[kStadiumTableSize];
  std::vector<char> area_;
  StringArea strings_;
  XmlDocument document_;
};

TEST(StadiumListWalk, NeedsTheRootAndTheSelector) {
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"<KORVALIN><StadiumSelector/></KORVALIN>", true},
      {"<KORVALIN><StadiumSelector/><StadiumSelector><Stadium/></StadiumSelector></KORVALIN>",
       true},
      {"<StadiumSelector><Stadium name=\"a\"/></StadiumSelector>", false},
      {"<Root><StadiumSelector/></Root>", false},
      {"<KORVALIN><MusicSelector/></KORVALIN>", false},
  };
  for (const Case& c : cases) {
    XmlDocument document;
    ASSERT_TRUE(document.SetDocument(c.text)) << c.text;
    EXPECT_EQ(EnterListSelector(document, "StadiumSelector"), c.found) << c.text;
  }
}

TEST_F(StadiumTableTest, NoStadiumLeavesTheTableAsItWas) {
  EXPECT_EQ(Fill(ListFile("")), 0);
  EXPECT_EQ(std::memcmp(table_, host_, sizeof(table_)), 0);
}

TEST_F(StadiumTableTest, AFullRecordWritesItsFieldsAndNothingElse) {
  EXPECT_EQ(Fill(ListFile(Stadium(
                "name=\"Arena\" continent=\"Europe\" nation=\"Germany\" city=\"Munich\" "
                "audience=\"66000\" year=\"2005\" licensed=\"1\" u2=\"2\" u3=\"3\" u4=\"4\" "
                "sod=\"5\" extra=\"ignored\""))),
            1);
  EXPECT_EQ(Name(0), "Arena");
  EXPECT_EQ(TextAt(Word(0, kContinent)), "Europe");
  EXPECT_EQ(TextAt(Word(0, kNation)), "Germany");
  EXPECT_EQ(TextAt(Word(0, kCity)), "Munich");
  // Reading order: continent, nation, city.
  EXPECT_EQ(Word(0, kContinent), kAreaAddress);
  EXPECT_EQ(Word(0, kNation), kAreaAddress + 7);
  EXPECT_EQ(Word(0, kCity), kAreaAddress + 15);
  EXPECT_EQ(strings_.Used(), 22u);
  EXPECT_EQ(Word(0, kAudience), 66000u);
  EXPECT_EQ(Word(0, kYear), 2005u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Record(0)[k], k + 1);
  // Only the fields, the name and its zero byte changed.
  for (size_t k : ChangedOffsets(0)) {
    bool field = k <= 4 || (k >= 8 && k < 16) || (k >= 113 && k < 119) ||
                 (k >= kContinent && k < kContinent + 4) || (k >= kNation && k < kNation + 4) ||
                 (k >= kCity && k < kCity + 4);
    EXPECT_TRUE(field) << "offset " << k;
  }
  // The bytes behind the name's zero byte are the host's.
  EXPECT_EQ(std::memcmp(Record(0) + 119, HostRecord(0) + 119, kContinent - 119), 0);
}

TEST_F(StadiumTableTest, ThreeStadiumsChangeRecordsZeroToTwoOnly) {
  EXPECT_EQ(Fill(ListFile(Stadium("name=\"A\"") + Stadium("name=\"B\"") + Stadium("name=\"C\""))),
            3);
  EXPECT_EQ(Name(0), "A");
  EXPECT_EQ(Name(1), "B");
  EXPECT_EQ(Name(2), "C");
  for (int i = 3; i < 27; ++i) EXPECT_TRUE(RecordUnchanged(i)) << i;
}

TEST_F(StadiumTableTest, OnlyTheFirstTwentySevenAreRead) {
  std::string children;
  for (int i = 0; i < 30; ++i) children += Stadium("city=\"c" + std::to_string(i) + "\"");
  EXPECT_EQ(Fill(ListFile(children)), 27);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(TextAt(Word(i, kCity)), "c" + std::to_string(i));
  EXPECT_EQ(strings_.Used(), 10u * 3 + 17u * 4);  // c27..c29 not copied
}

TEST_F(StadiumTableTest, OtherElementsTakeNoRecord) {
  EXPECT_EQ(Fill(ListFile(Stadium("year=\"1\"") + "  <Arena year=\"9\"/>\n  <!-- note -->\n" +
                          Stadium("year=\"2\""))),
            2);
  EXPECT_EQ(Word(0, kYear), 1u);
  EXPECT_EQ(Word(1, kYear), 2u);
  EXPECT_TRUE(RecordUnchanged(2));
}

TEST_F(StadiumTableTest, NumbersAreReadLikeAtoiAndNarrowed) {
  struct Case {
    const char* attribute;
    const char* value;
    size_t offset;
    uint32_t expected;  // the field's bytes, little-endian
    size_t width;
  } cases[] = {
      {"audience", "12,000", kAudience, 12, 4},  {"year", " 98", kYear, 98, 4},
      {"audience", "lots", kAudience, 0, 4},     {"audience", "-5", kAudience, 0xFFFFFFFB, 4},
      {"year", "4294967297", kYear, 1, 4},       {"licensed", "300", 0, 44, 1},
      {"licensed", "-1", 0, 255, 1},             {"u2", "256", 1, 0, 1},
      {"u3", "+17", 2, 17, 1},                   {"u4", "x", 3, 0, 1},
      {"sod", "99999999999", 4, 0xFF, 1},
  };
  std::string children;
  for (const Case& c : cases) {
    children += Stadium(std::string(c.attribute) + "=\"" + c.value + "\"");
  }
  ASSERT_EQ(Fill(ListFile(children)), static_cast<int>(sizeof(cases) / sizeof(cases[0])));
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    int r = static_cast<int>(i);
    uint32_t got = c.width == 4 ? Word(r, c.offset) : Record(r)[c.offset];
    EXPECT_EQ(got, c.expected) << c.attribute << "=" << c.value;
    std::vector<size_t> changed = ChangedOffsets(r);
    for (size_t k : changed) EXPECT_TRUE(k >= c.offset && k < c.offset + c.width) << k;
  }
}

TEST_F(StadiumTableTest, EmptyOrMissingTextsKeepTheHostsPointersAndUseNoRoom) {
  EXPECT_EQ(Fill(ListFile(Stadium("nation=\"\" city=\"X\"") + Stadium("city=\"Y\"") +
                          Stadium("name=\"\" continent=\"\""))),
            3);
  EXPECT_EQ(Word(0, kNation), HostWord(0, kNation));
  EXPECT_EQ(Word(1, kNation), HostWord(1, kNation));
  EXPECT_EQ(Word(0, kCity), kAreaAddress);
  EXPECT_EQ(Word(1, kCity), kAreaAddress + 2);
  EXPECT_EQ(strings_.Used(), 4u);
  EXPECT_TRUE(RecordUnchanged(2));
}

TEST_F(StadiumTableTest, EveryTextHasItsOwnCopy) {
  Fill(ListFile(Stadium("continent=\"Europe\"") + Stadium("continent=\"Europe\"")));
  EXPECT_NE(Word(0, kContinent), Word(1, kContinent));
  EXPECT_EQ(TextAt(Word(0, kContinent)), "Europe");
  EXPECT_EQ(TextAt(Word(1, kContinent)), "Europe");
}

TEST_F(StadiumTableTest, NamesLongerThanTheirRoomAreCut) {
  std::string exact(kStadiumNameMaxLength, 'n');        // 102: fits with its zero
  std::string longer(kStadiumNameMaxLength + 40, 'L');  // cut to 102
  Fill(ListFile(Stadium("name=\"" + exact + "\"") + Stadium("name=\"" + longer + "\"")));
  EXPECT_EQ(Name(0), exact);
  EXPECT_EQ(Name(1), longer.substr(0, kStadiumNameMaxLength));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Record(i)[kContinent - 1], 0);  // the zero byte is the room's last
    EXPECT_EQ(Word(i, kContinent), HostWord(i, kContinent));
    EXPECT_EQ(std::memcmp(Record(i), HostRecord(i), kStadiumNameOffset), 0);
    EXPECT_EQ(std::memcmp(Record(i) + kContinent, HostRecord(i) + kContinent,
                          kStadiumEntrySize - kContinent),
              0);
  }
}

// Lead bytes of a double-byte code page (those of code page 932).
bool ShiftJisLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

TEST_F(StadiumTableTest, LongNamesAreCutWithoutSplittingADoubleByteCharacter) {
  const std::string kanji = "\x93\x8C";  // one double-byte character
  struct Case {
    std::string name;
    std::string stored;
  } cases[] = {
      // The 102nd byte would open a character: cut before it, at 101.
      {std::string(101, 'a') + kanji + "tail", std::string(101, 'a')},
      // The character fills bytes 101 and 102: kept whole.
      {std::string(100, 'a') + kanji + "tail", std::string(100, 'a') + kanji},
      // All double-byte: 51 characters are 102 bytes.
      {[&] { std::string s; for (int i = 0; i < 60; ++i) s += kanji; return s; }(),
       [&] { std::string s; for (int i = 0; i < 51; ++i) s += kanji; return s; }()},
      // A name that fits is stored byte for byte, as before.
      {std::string(100, 'a') + kanji, std::string(100, 'a') + kanji},
  };
  std::string children;
  for (const Case& c : cases) children += Stadium("name=\"" + c.name + "\"");
  Fill(ListFile(children), ShiftJisLeadByte);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Name(i), cases[i].stored) << i;
    // The zero byte right behind the name; the bytes after it are the host's.
    size_t end = kStadiumNameOffset + cases[i].stored.size() + 1;
    EXPECT_EQ(std::memcmp(Record(i) + end, HostRecord(i) + end, kContinent - end), 0) << i;
  }
  // Without a code page of double-byte characters the cut stays at 102.
  Fill(ListFile(Stadium("name=\"" + cases[0].name + "\"")));
  EXPECT_EQ(Name(0), cases[0].name.substr(0, kStadiumNameMaxLength));
}

TEST_F(StadiumTableTest, NamesAreDecodedAndCopiedByteForByte) {
  Fill(ListFile(Stadium("name=\"St. Jakob &amp; Park\" city='Z\xFCrich'")));
  EXPECT_EQ(Name(0), "St. Jakob & Park");
  EXPECT_EQ(TextAt(Word(0, kCity)), "Z\xFCrich");
}

TEST(StadiumTableBounds, EveryRecordFilledToTheBrimStaysWithinTheWorkingCopy) {
  // The working copy on the heap at its exact size, so that the address
  // sanitizer sees any write past it.
  std::unique_ptr<uint8_t[]> heap(new uint8_t[kStadiumTableSize]());
  auto& table = *reinterpret_cast<uint8_t(*)[kStadiumTableSize]>(heap.get());
  std::vector<char> area(kStringAreaSize);
  StringArea strings(area.data(), area.size(), kAreaAddress);
  std::string children;
  for (int i = 0; i < 27; ++i) {
    children += Stadium("name=\"" + std::string(200, static_cast<char>('a' + i % 26)) +
                        "\" continent=\"" + std::string(300, 'c') + "\" licensed=\"1\"");
  }
  XmlDocument document;
  ASSERT_TRUE(document.SetDocument(ListFile(children).c_str()));
  ASSERT_TRUE(EnterListSelector(document, "StadiumSelector"));
  EXPECT_EQ(FillStadiumTable(document, table, strings), 27);
  const uint8_t* last = table + 26 * kStadiumEntrySize;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(last + kStadiumNameOffset)),
            std::string(kStadiumNameMaxLength, 'a'));
  EXPECT_EQ(last[0], 1);
  EXPECT_EQ(strings.Used(), 27u * 301);
}

TEST(StadiumTableFullArea, TextsThatDoNotFitKeepTheHostsPointers) {
  std::vector<char> area(12);
  StringArea strings(area.data(), area.size(), kAreaAddress);
  uint8_t table[kStadiumTableSize];
  std::memset(table, 0xCD, sizeof(table));
  XmlDocument document;
  ASSERT_TRUE(document.SetDocument(
      ListFile(Stadium("continent=\"Europe\" nation=\"Portugal\" city=\"Lisa\"")).c_str()));
  ASSERT_TRUE(EnterListSelector(document, "StadiumSelector"));
  EXPECT_EQ(FillStadiumTable(document, table, strings), 1);
  EXPECT_EQ(ReadLe32(table + kContinent), kAreaAddress);        // 7 bytes
  EXPECT_EQ(ReadLe32(table + kNation), 0xCDCDCDCDu);            // 9 > 5 left
  EXPECT_EQ(ReadLe32(table + kCity), kAreaAddress + 7);         // exactly 5
  EXPECT_EQ(strings.Used(), 12u);
}

}  // namespace
