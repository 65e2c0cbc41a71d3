#include "common/path_string.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "common/bounded_copy.h"
#include "support/contains.h"

TEST(PathString, StoresA259ByteTextWhole) {
  std::string text(259, 'p');
  PathString p(text.c_str());
  EXPECT_EQ(std::string(p.CStr()), text);
}

TEST(PathString, CutsA300ByteText) {
  std::string text(300, 'q');
  PathString p(text.c_str());
  EXPECT_EQ(std::string(p.CStr()), std::string(259, 'q'));
  PathString copy(p);
  EXPECT_EQ(std::string(copy.CStr()), std::string(259, 'q'));
}

TEST(PathString, DoubleByteCutInCodePage932) {
  // The platform's own lead-byte table for a double-byte code page.
  auto lead = [](unsigned char c) { return IsDBCSLeadByteEx(932, c) != 0; };
  std::string text(258, 'a');
  text += "\x88\x9F";
  char buf[260];
  BoundedCopy(buf, sizeof(buf), text.c_str(), lead);
  EXPECT_EQ(std::string(buf), std::string(258, 'a'));
}

TEST(PathString, DoubleByteCutInTheProcessCodePage) {
  CPINFO info = {};
  GetCPInfo(CP_ACP, &info);
  if (info.MaxCharSize < 2) {
    // A single-byte code page: no byte is a lead byte, nothing is dropped.
    std::string text(258, 'a');
    text += "\x88\x9F";
    PathString p(text.c_str());
    EXPECT_EQ(std::string(p.CStr()), text.substr(0, 259));
    return;
  }
  unsigned char leadByte = info.LeadByte[0];
  std::string text(258, 'a');
  text += static_cast<char>(leadByte);
  text += 'A';
  PathString p(text.c_str());
  EXPECT_EQ(std::string(p.CStr()), std::string(258, 'a'));
}

TEST(PathString, AppendPutsOneBackslash) {
  EXPECT_STREQ(PathString("C:\\Game\\korvalin").Append("log.txt").CStr(),
               "C:\\Game\\korvalin\\log.txt");
  EXPECT_STREQ(PathString("C:\\Game\\korvalin\\").Append("log.txt").CStr(),
               "C:\\Game\\korvalin\\log.txt");
}

TEST(PathString, AppendLeavesTheOriginalUnchanged) {
  PathString p("C:\\Game");
  PathString q = p.Append("img");
  EXPECT_STREQ(p.CStr(), "C:\\Game");
  EXPECT_STREQ(q.CStr(), "C:\\Game\\img");
}

TEST(PathString, AppendBeyondTheLimitStaysTerminated) {
  std::string longPart(250, 'z');
  PathString p("C:\\Game\\korvalin");
  PathString q = p.Append(longPart.c_str());
  EXPECT_LE(std::strlen(q.CStr()), 259u);
}

TEST(PathString, AppendOfAPartLongerThanAPathStaysBounded) {
  std::string longPart(5000, 'y');
  PathString q = PathString("C:\\Game").Append(longPart.c_str());
  EXPECT_LE(std::strlen(q.CStr()), 259u);
  PathString r = PathString("").Append(longPart.c_str());
  EXPECT_LE(std::strlen(r.CStr()), 259u);
}

TEST(PathString, TryAppendJoinsLikeAppend) {
  PathString joined("unchanged");
  ASSERT_TRUE(PathString("C:\\Game\\korvalin").TryAppend("mods", &joined));
  EXPECT_STREQ(joined.CStr(), "C:\\Game\\korvalin\\mods");
  ASSERT_TRUE(PathString("C:\\Game\\korvalin\\").TryAppend("log.txt", &joined));
  EXPECT_STREQ(joined.CStr(), "C:\\Game\\korvalin\\log.txt");
}

TEST(PathString, TryAppendRefusesWhatWouldNotFit) {
  struct Case {
    std::string base;
    std::string part;
    bool fits;
  } cases[] = {
      {"C:\\Game", std::string(251, 'a'), true},    // 7 + 1 + 251 = 259 characters
      {"C:\\Game", std::string(252, 'a'), false},   // 260
      {"C:\\Game", std::string(300, 'a'), false},   // the part alone passes the limit
      {std::string("C:\\") + std::string(250, 'b'), "X.afs", true},   // 259
      {std::string("C:\\") + std::string(251, 'b'), "X.afs", false},  // 260
      {"", std::string(259, 'c'), true},
      {"", std::string(260, 'c'), false},
  };
  for (const Case& c : cases) {
    PathString joined("unchanged");
    EXPECT_EQ(PathString(c.base.c_str()).TryAppend(c.part.c_str(), &joined), c.fits)
        << c.base.size() << " + " << c.part.size();
    if (c.fits) {
      EXPECT_LE(std::strlen(joined.CStr()), 259u);
      EXPECT_CONTAINS(std::string(joined.CStr()), c.part);
    } else {
      EXPECT_STREQ(joined.CStr(), "unchanged");
    }
  }
  PathString joined("unchanged");
  EXPECT_FALSE(PathString("C:\\Game").TryAppend(nullptr, &joined));
  EXPECT_STREQ(joined.CStr(), "unchanged");
}

TEST(PathString, RemoveFileSpec) {
  EXPECT_STREQ(PathString("C:\\Game\\host.exe").RemoveFileSpec().CStr(), "C:\\Game");
}

TEST(PathString, FileNameAndAssignOnTheSameBuffer) {
  PathString p("C:\\Game\\img\\sound.afs");
  const char* name = p.FileName();
  EXPECT_STREQ(name, "sound.afs");
  EXPECT_GE(name, p.CStr());
  EXPECT_LT(name, p.CStr() + PathString::kCapacity);
  p.Assign(name);
  EXPECT_STREQ(p.CStr(), "sound.afs");
}

TEST(PathString, AssignCutsAt259) {
  std::string text(400, 'w');
  PathString p;
  p.Assign(text.c_str());
  EXPECT_EQ(std::string(p.CStr()), std::string(259, 'w'));
}

struct RelativeCase {
  const char* path;
  bool relative;
};

class IsRelativeTest : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(IsRelativeTest, Answers) {
  EXPECT_EQ(PathString(GetParam().path).IsRelative() != 0, GetParam().relative)
      << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Cases, IsRelativeTest,
                         ::testing::Values(RelativeCase{"music.xml", true},
                                           RelativeCase{".\\music.xml", true},
                                           RelativeCase{"lists\\music.xml", true},
                                           RelativeCase{"C:\\music.xml", false},
                                           RelativeCase{"\\music.xml", false},
                                           RelativeCase{"D:\\lists\\list.xml", false}));

TEST(PathString, GetExeFolderIsTheProgramsFolder) {
  char name[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, name, sizeof(name));
  std::string expected(name);
  expected = expected.substr(0, expected.find_last_of('\\'));
  PathString folder = GetExeFolder();
  EXPECT_EQ(std::string(folder.CStr()), expected);
  EXPECT_NE(folder.CStr()[std::strlen(folder.CStr()) - 1], '\\');
}

TEST(PathString, CurrentFolderRoundTrip) {
  PathString before = GetCurrentFolder();
  ASSERT_NE(before.CStr()[0], '\0');
  PathString exeFolder = GetExeFolder();
  EXPECT_NE(SetCurrentFolder(exeFolder), 0);
  EXPECT_EQ(lstrcmpiA(GetCurrentFolder().CStr(), exeFolder.CStr()), 0);
  EXPECT_EQ(SetCurrentFolder(PathString("C:\\no\\such\\folder\\here")), 0);
  EXPECT_NE(SetCurrentFolder(before), 0);
  EXPECT_STREQ(GetCurrentFolder().CStr(), before.CStr());
}

TEST(PathString, Exists) {
  EXPECT_NE(GetExeFolder().Exists(), 0);
  EXPECT_EQ(GetExeFolder().Append("no-such-file.xyz").Exists(), 0);
}
