#include "startup/config_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace {

std::string Config(const std::string& debug, const std::string& modules) {
  return "<?xml version=\"1.0\"?>\n<KORVALIN>\n <Configuration>\n  <Debug>" + debug +
         "</Debug>\n  <Modules>\n" + modules + "  </Modules>\n </Configuration>\n</KORVALIN>\n";
}

struct Doc {
  XmlDocument xml;
  explicit Doc(const std::string& text) { EXPECT_TRUE(xml.SetDocument(text.c_str())) << xml.Status(); }
};

}  // namespace

struct EnableCase {
  const char* value;
  int enabled;
};

class EnableValue : public ::testing::TestWithParam<EnableCase> {};

TEST_P(EnableValue, OnlyTheExactTextOneSwitchesAModuleOn) {
  Doc d(Config("", std::string("<Module name=\"MusicSelector\" enable=\"") + GetParam().value +
                       "\"/>\n"));
  EXPECT_EQ(config::IsModuleEnabled(d.xml, "MusicSelector"), GetParam().enabled) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Values, EnableValue,
                         ::testing::Values(EnableCase{"1", 1}, EnableCase{"true", 0},
                                           EnableCase{"yes", 0}, EnableCase{"01", 0},
                                           EnableCase{" 1", 0}, EnableCase{"1 ", 0},
                                           EnableCase{"", 0}, EnableCase{"0", 0}));

TEST(ConfigQuery, UnquotedEnableIsNoValue) {
  Doc d(Config("", "<Module name=\"AFSPatch\" enable=1/>\n"));
  EXPECT_EQ(config::IsModuleEnabled(d.xml, "AFSPatch"), 0);
}

TEST(ConfigQuery, ModuleNamesCompareWithLetterCase) {
  Doc d(Config("", "<Module name=\"musicselector\" enable=\"1\"/>\n"));
  EXPECT_EQ(config::IsModuleEnabled(d.xml, "MusicSelector"), 0);
  EXPECT_EQ(config::IsModuleEnabled(d.xml, "musicselector"), 1);
}

struct FlagCase {
  const char* debug;
  int console;
  int log;
};

class DebugFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DebugFlags, AreOnOnlyForTheTextOne) {
  Doc d(Config(GetParam().debug, ""));
  EXPECT_EQ(config::IsDebugFlagSet(d.xml, "Console"), GetParam().console) << GetParam().debug;
  EXPECT_EQ(config::IsDebugFlagSet(d.xml, "Log"), GetParam().log) << GetParam().debug;
}

INSTANTIATE_TEST_SUITE_P(
    Values, DebugFlags,
    ::testing::Values(FlagCase{"<Console>1</Console><Log>0</Log>", 1, 0},
                      FlagCase{"<Console>0</Console><Log>1</Log>", 0, 1},
                      FlagCase{"<Console/><Log>1</Log>", 0, 1},
                      FlagCase{"<Console></Console><Log> 1 </Log>", 0, 0},
                      FlagCase{"<Log>1</Log><Console>1</Console>", 1, 1},
                      FlagCase{"<Console>1<!-- on --></Console>", 1, 0},
                      FlagCase{"<console>1</console><LOG>1</LOG>", 0, 0},
                      FlagCase{"<Console>1</Console><Console>0</Console>", 1, 0},
                      FlagCase{"<Console>0</Console><Console>1</Console>", 0, 0}, FlagCase{"", 0, 0}));

TEST(ConfigQuery, OnlyTheFirstDebugElementIsConsulted) {
  std::string text =
      "<KORVALIN><Configuration><Debug><Log>1</Log></Debug>"
      "<Debug><Console>1</Console></Debug></Configuration></KORVALIN>";
  Doc d(text);
  EXPECT_EQ(config::IsDebugFlagSet(d.xml, "Log"), 1);
  EXPECT_EQ(config::IsDebugFlagSet(d.xml, "Console"), 0);
}

TEST(ConfigQuery, DebugMayFollowModules) {
  std::string text =
      "<KORVALIN><Configuration><Modules><Module name=\"AFSPatch\" enable=\"1\"/></Modules>"
      "<Debug><Log>1</Log></Debug></Configuration></KORVALIN>";
  Doc d(text);
  EXPECT_EQ(config::IsDebugFlagSet(d.xml, "Log"), 1);
  EXPECT_EQ(config::IsModuleEnabled(d.xml, "AFSPatch"), 1);
}

TEST(ConfigQuery, AnotherRootAnswersNoToEverything) {
  for (const char* root : {"korvalin", "Korvalin", "CONFIG"}) {
    std::string text = std::string("<") + root +
                       "><Configuration><Debug><Log>1</Log></Debug><Modules>"
                       "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"2\"/></Modules>"
                       "</Configuration></" + root + ">";
    Doc d(text);
    EXPECT_EQ(config::IsDebugFlagSet(d.xml, "Log"), 0) << root;
    EXPECT_EQ(config::IsModuleEnabled(d.xml, "SpeedAdjust"), 0) << root;
    EXPECT_EQ(config::GetModuleAttribute(d.xml, "SpeedAdjust", "ratio"), "") << root;
    std::vector<std::string> list{"kept"};
    EXPECT_EQ(config::GetModuleChildTexts(d.xml, "SpeedAdjust", "PatchFolder", list), 0);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
  }
}

TEST(ConfigQuery, ADocumentThatDidNotParseAnswersNo) {
  XmlDocument xml;
  EXPECT_FALSE(xml.SetDocument("<KORVALIN><Configuration><Debug><Log>1</Log></Debug>"));
  EXPECT_EQ(config::IsDebugFlagSet(xml, "Log"), 0);
  EXPECT_EQ(config::IsModuleEnabled(xml, "AFSPatch"), 0);
  EXPECT_EQ(config::GetModuleAttributeOr(xml, "MusicSelector", "config", "file"), "");
}

TEST(ConfigQuery, ConfigComesBeforeFile) {
  Doc d(Config("",
               "<Module name=\"MusicSelector\" enable=\"1\" config=\"a.xml\" file=\"b.xml\"/>\n"
               "<Module name=\"StadiumSelector\" enable=\"1\" config=\"\" file=\"b.xml\"/>\n"
               "<Module name=\"SpeedAdjust\" enable=\"1\"/>\n"));
  EXPECT_EQ(config::GetModuleAttributeOr(d.xml, "MusicSelector", "config", "file"), "a.xml");
  EXPECT_EQ(config::GetModuleAttributeOr(d.xml, "StadiumSelector", "config", "file"), "b.xml");
  EXPECT_EQ(config::GetModuleAttributeOr(d.xml, "SpeedAdjust", "config", "file"), "");
  EXPECT_EQ(config::GetModuleAttributeOr(d.xml, "AFSPatch", "config", "file"), "");
}

TEST(ConfigQuery, AnyModuleOfANameSwitchesItOnButTheFirstGivesTheAttributes) {
  Doc d(Config("",
               "<Module name=\"SpeedAdjust\" enable=\"0\" ratio=\"2\"/>\n"
               "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"3\"/>\n"));
  EXPECT_EQ(config::IsModuleEnabled(d.xml, "SpeedAdjust"), 1);
  EXPECT_EQ(config::GetModuleAttribute(d.xml, "SpeedAdjust", "ratio"), "2");
}

TEST(ConfigQuery, AttributesAreDecoded) {
  Doc d(Config("", "<Module name=\"MusicSelector\" enable='1' config='lists\\a&amp;b.xml'/>\n"));
  EXPECT_EQ(config::GetModuleAttribute(d.xml, "MusicSelector", "config"), "lists\\a&b.xml");
}

TEST(ConfigQuery, PatchFolderTextsInOrderEmptyAndRepeatedIncluded) {
  Doc d(Config("",
               "<Module name=\"AFSPatch\" enable=\"1\">\n"
               "  <PatchFolder>x</PatchFolder>\n  <PatchFolder></PatchFolder>\n"
               "  <Other>y</Other>\n  <PatchFolder>x</PatchFolder>\n</Module>\n"));
  std::vector<std::string> list;
  EXPECT_EQ(config::GetModuleChildTexts(d.xml, "AFSPatch", "PatchFolder", list), 1);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "", "x"}));
}

TEST(ConfigQuery, PatchFoldersComeFromTheFirstModuleOfTheName) {
  Doc d(Config("",
               "<Module name=\"AFSPatch\" enable=\"0\"><PatchFolder>first</PatchFolder></Module>\n"
               "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>second</PatchFolder></Module>\n"));
  std::vector<std::string> list;
  EXPECT_EQ(config::GetModuleChildTexts(d.xml, "AFSPatch", "PatchFolder", list), 1);
  EXPECT_EQ(list, std::vector<std::string>{"first"});
}

TEST(ConfigQuery, AModuleWithoutChildrenLeavesTheListAsItWas) {
  Doc d(Config("", "<Module name=\"AFSPatch\" enable=\"1\"/>\n"));
  std::vector<std::string> list{"a"};
  EXPECT_EQ(config::GetModuleChildTexts(d.xml, "AFSPatch", "PatchFolder", list), 1);
  EXPECT_EQ(list, std::vector<std::string>{"a"});
  EXPECT_EQ(config::GetModuleChildTexts(d.xml, "MusicSelector", "PatchFolder", list), 0);
  EXPECT_EQ(list, std::vector<std::string>{"a"});
}

TEST(ConfigQuery, QueriesCanBeRepeatedInAnyOrder) {
  Doc d(Config("<Console>1</Console>",
               "<Module name=\"MusicSelector\" enable=\"1\" config=\"m.xml\"/>\n"
               "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>p</PatchFolder></Module>\n"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(config::IsModuleEnabled(d.xml, "AFSPatch"), 1);
    EXPECT_EQ(config::IsDebugFlagSet(d.xml, "Console"), 1);
    EXPECT_EQ(config::GetModuleAttribute(d.xml, "MusicSelector", "config"), "m.xml");
    std::vector<std::string> list;
    config::GetModuleChildTexts(d.xml, "AFSPatch", "PatchFolder", list);
    EXPECT_EQ(list, std::vector<std::string>{"p"});
  }
}
