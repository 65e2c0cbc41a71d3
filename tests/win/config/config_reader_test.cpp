#include "startup/config_reader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/win_fixture.h"

namespace {

std::string ExeFolder() { return testsupport::BinFolder(); }

// Puts a korvalin.xml into the test program's own product folder for the
// length of one test.
class ProductConfig {
 public:
  explicit ProductConfig(const std::string& xml) {
    folder_ = ExeFolder() + "\\korvalin";
    created_ = CreateDirectoryA(folder_.c_str(), nullptr) != 0;
    file_ = folder_ + "\\korvalin.xml";
    testsupport::WriteFileBytes(file_, xml);
  }
  ~ProductConfig() {
    DeleteFileA(file_.c_str());
    if (created_) RemoveDirectoryA(folder_.c_str());
  }

 private:
  std::string folder_, file_;
  bool created_;
};

}  // namespace

TEST(ConfigReader, ProductFolderIsBesideTheExecutable) {
  ConfigReader reader;
  EXPECT_EQ(std::string(reader.ProductFolder().CStr()), ExeFolder() + "\\korvalin");
}

TEST(ConfigReader, ResolvePathOfRelativeAndAbsolutePaths) {
  ConfigReader reader;
  PathString relative("list.xml");
  PathString resolved = reader.ResolvePath(relative);
  EXPECT_EQ(std::string(resolved.CStr()), ExeFolder() + "\\korvalin\\list.xml");
  EXPECT_STREQ(relative.CStr(), resolved.CStr()) << "resolved in place too";

  PathString absolute("D:\\lists\\list.xml");
  EXPECT_STREQ(reader.ResolvePath(absolute).CStr(), "D:\\lists\\list.xml");
  EXPECT_STREQ(absolute.CStr(), "D:\\lists\\list.xml");

  PathString sub("lists\\music.xml");
  EXPECT_EQ(std::string(reader.ResolvePath(sub).CStr()),
            ExeFolder() + "\\korvalin\\lists\\music.xml");
}

TEST(ConfigReader, LoadsKorvalinXmlFromTheProductFolder) {
  ProductConfig file(
      "<KORVALIN><Configuration><Debug><Console>1</Console></Debug><Modules>"
      "<Module name=\"AFSPatch\" enable=\"1\"><PatchFolder>a</PatchFolder>"
      "<PatchFolder>D:\\b</PatchFolder></Module>"
      "<Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"1.25\"/>"
      "</Modules></Configuration></KORVALIN>");
  ConfigReader reader;
  EXPECT_EQ(reader.Load(), 1) << reader.Document().Status();
  EXPECT_EQ(reader.IsDebugFlagSet("Console"), 1);
  EXPECT_EQ(reader.IsDebugFlagSet("Log"), 0);
  EXPECT_EQ(reader.IsModuleEnabled("SpeedAdjust"), 1);
  EXPECT_EQ(reader.GetModuleAttribute("SpeedAdjust", "ratio"), "1.25");
  std::vector<std::string> folders;
  EXPECT_EQ(reader.GetModuleChildTexts("AFSPatch", "PatchFolder", folders), 1);
  EXPECT_EQ(folders, (std::vector<std::string>{"a", "D:\\b"}));
}

TEST(ConfigReader, MissingFileAnswersNo) {
  ConfigReader reader;
  EXPECT_EQ(reader.Load(), 0);
  EXPECT_EQ(reader.IsDebugFlagSet("Log"), 0);
  EXPECT_EQ(reader.IsModuleEnabled("AFSPatch"), 0);
  EXPECT_EQ(reader.GetModuleAttributeOr("MusicSelector", "config", "file"), "");
}
