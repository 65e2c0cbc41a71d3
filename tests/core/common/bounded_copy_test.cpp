#include "common/bounded_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Lead bytes of code page 932 (Shift-JIS).
bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

struct Buffer {
  char bytes[261];
  Buffer() { std::fill(bytes, bytes + sizeof(bytes), '\x55'); }
};

}  // namespace

TEST(BoundedCopy, Stores259BytesWhole) {
  Buffer b;
  std::string text(259, 'a');
  BoundedCopy(b.bytes, 260, text.c_str(), nullptr);
  EXPECT_EQ(std::string(b.bytes), text);
  EXPECT_EQ(b.bytes[259], '\0');
  EXPECT_EQ(b.bytes[260], '\x55') << "wrote past the buffer";
}

TEST(BoundedCopy, Cuts300BytesTo259AndTerminates) {
  Buffer b;
  std::string text(300, 'x');
  BoundedCopy(b.bytes, 260, text.c_str(), nullptr);
  EXPECT_EQ(std::string(b.bytes), std::string(259, 'x'));
  EXPECT_EQ(b.bytes[260], '\x55');
}

TEST(BoundedCopy, FillsTheRestWithZeros) {
  Buffer b;
  BoundedCopy(b.bytes, 260, "abc", nullptr);
  for (int i = 3; i < 260; ++i) ASSERT_EQ(b.bytes[i], '\0') << i;
}

TEST(BoundedCopy, NullSourceGivesEmptyText) {
  Buffer b;
  BoundedCopy(b.bytes, 260, nullptr, nullptr);
  EXPECT_EQ(b.bytes[0], '\0');
}

TEST(BoundedCopy, KeepsOnlyWholeTwoByteCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::string stored;
  } cases[] = {
      // 258 single bytes, then a two-byte character whose lead would be the 259th.
      {"a lead byte at the 259th place is dropped", std::string(258, 'a') + "\x82\xA0",
       std::string(258, 'a')},
      {"a two-byte character that fits is kept", std::string(257, 'a') + "\x82\xA0zz",
       std::string(257, 'a') + "\x82\xA0"},
      {"a lead byte before the terminator is dropped", "ab\x82", "ab"},
      // 0x82 0x81: the trail byte 0x81 is itself in the lead range.
      {"a trail byte that looks like a lead is not read as one", "\x82\x81x", "\x82\x81x"},
  };
  for (const Case& c : cases) {
    Buffer b;
    BoundedCopy(b.bytes, 260, c.text.c_str(), ShiftJisLead);
    EXPECT_EQ(std::string(b.bytes), c.stored) << c.what;
    EXPECT_EQ(b.bytes[c.stored.size()], '\0') << c.what;
  }
}

TEST(ForwardCopy, SourceLaterInTheSameBuffer) {
  char buf[260] = "C:\\Game\\img\\sound.afs";
  ForwardCopy(buf, sizeof(buf), buf + 12);
  EXPECT_STREQ(buf, "sound.afs");
}

TEST(ForwardCopy, CutsAtCapacity) {
  char buf[8];
  ForwardCopy(buf, sizeof(buf), "0123456789");
  EXPECT_STREQ(buf, "0123456");
}

TEST(WholeCharacterLength, CutsWhereBoundedCopyCuts) {
  struct Case {
    std::string text;
    size_t limit;
    size_t expected;
  } cases[] = {
      {"abcdef", 6, 6},           // fits
      {"abcdef", 10, 6},
      {"abcdef", 4, 4},           // single-byte: cut at the limit
      {"abc\x82\xA0z", 4, 3},     // the lead byte would be the last: dropped
      {"ab\x82\xA0z", 4, 4},      // the character ends at the limit
      {"\x82\x81\x82\x81", 3, 2}, // trail bytes in the lead range are trails
      {"abc\x82", 4, 4},          // within the limit: kept byte for byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeCharacterLength(c.text.data(), c.text.size(), c.limit, ShiftJisLead),
              c.expected)
        << c.text << " / " << c.limit;
    // The same cut as a copy into a buffer of limit + 1 bytes, where the text
    // does not fit.
    if (c.text.size() > c.limit) {
      Buffer b;
      BoundedCopy(b.bytes, c.limit + 1, c.text.c_str(), ShiftJisLead);
      EXPECT_EQ(std::strlen(b.bytes), c.expected) << c.text;
    }
  }
  EXPECT_EQ(WholeCharacterLength("abc\x82\xA0z", 6, 4, nullptr), 4u);
}
