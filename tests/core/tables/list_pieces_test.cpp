// The pieces that the music and stadium table fills share: the string area
// and the number reading of list-file values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tables/list_file.h"
#include "tables/string_area.h"

namespace {

TEST(StringAreaStore, FillsToTheLastByteAndNoFurther) {
  std::vector<char> area(8);
  StringArea strings(area.data(), area.size(), 0x1000);
  uint32_t address = 0;
  EXPECT_TRUE(strings.Store("abc", &address));
  EXPECT_EQ(address, 0x1000u);
  EXPECT_FALSE(strings.Store("defg", &address));  // needs 5, 4 left
  EXPECT_EQ(address, 0x1000u);                    // not touched
  EXPECT_TRUE(strings.Store("def", &address));    // exactly the 4 left
  EXPECT_EQ(address, 0x1004u);
  EXPECT_EQ(strings.Used(), 8u);
  EXPECT_FALSE(strings.Store("", &address));      // not even the zero byte
  EXPECT_EQ(std::string(area.data() + 4), "def");
}

TEST(ReadListNumber, FollowsTheAtoiRules) {
  struct Case {
    const char* text;
    int32_t number;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"  \t\r\n\v\f17", 17},
      {"+5", 5},
      {"-5", -5},
      {"--5", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"abc", 0},
      {"", 0},
      {"12,000", 12},
      {"98x", 98},
      {"3.9", 3},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      // Beyond 32 bits: the number modulo 2^32.
      {"2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967296", 0},
      {"4294967301", 5},
      {"99999999999", 1215752191},
      {"-99999999999", -1215752191},
      {"123456789012345678901234567890", 0x4E3F0AD2},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadListNumber(c.text), c.number) << '"' << c.text << '"';
}

TEST(ReadListNumber, StopsAtAnEmbeddedZeroByte) {
  EXPECT_EQ(ReadListNumber(std::string("12\0" "34", 5)), 12);
}

}  // namespace
