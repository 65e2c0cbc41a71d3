// The shared text helpers: ASCII letter case and UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "common/ascii_case.h"
#include "common/utf8.h"

TEST(AsciiCase, ChangesOnlyTheAsciiLetters) {
  EXPECT_EQ(AsciiLowered("KORVALIN.Dll _12.BIN"), "korvalin.dll _12.bin");
  // A letter of the ANSI code page (1252: É, é) and the bytes around the
  // alphabet stay as they are.
  EXPECT_EQ(AsciiLowered("\xC9quipe@[`{"), "\xC9quipe@[`{");
  EXPECT_EQ(AsciiUpper('\xE9'), '\xE9');
  EXPECT_EQ(AsciiUpper('z'), 'Z');
  EXPECT_EQ(AsciiLower('Z'), 'z');
}

TEST(AsciiCase, ComparesWholeTextsAndTails) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"DINPUT8.DLL", "dinput8.dll", true},
      {"", "", true},
      {"\xC9quipe", "\xE9quipe", false},  // no code page is consulted
      {"abc", "abcd", false},
      {"a b", "A B", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameNoCase(c.a, c.b), c.same) << c.a << " ~ " << c.b;
  }
  EXPECT_TRUE(EndsWithNoCase("music_7.ADX", ".adx"));
  EXPECT_FALSE(EndsWithNoCase("adx", ".adx"));
  EXPECT_TRUE(EndsWithNoCase("x", ""));
}

TEST(Utf8, IsValidFollowsTheStandardsShortestFormRule) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    bool beyondAscii;
  } cases[] = {
      {"empty", "", true, false},
      {"ASCII", "Stade de France", true, false},
      {"two bytes", "\xC3\xA9quipe", true, true},
      {"three bytes", "\xE2\x82\xAC", true, true},
      {"four bytes, the last value", "\xF4\x8F\xBF\xBF", true, true},
      {"a lone continuation byte", "\x80", false, false},
      {"a cut sequence at the end", "ab\xC3", false, false},
      {"a sequence cut by ASCII", "\xE2\x82x", false, false},
      {"overlong two bytes", "\xC0\xAF", false, false},
      {"overlong three bytes", "\xE0\x80\xAF", false, false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, false},
      {"a surrogate", "\xED\xA0\x80", false, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"Latin-1, not UTF-8", "\xE9quipe", false, false},
      {"a zero byte is ASCII", std::string("a\0b", 3), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
    EXPECT_EQ(IsUtf8BeyondAscii(c.text), c.beyondAscii) << c.name;
  }
}
