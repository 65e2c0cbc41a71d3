// A folder listing's entries offered one by one, as the Windows scan and the
// checking tool both do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "support/afs_writer.h"

namespace {

struct Seen : PatchScanObserver {
  std::vector<std::string> names;
  std::vector<PatchFileOutcome> outcomes;
  void OnFile(const char* name, uint32_t, int32_t, PatchFileOutcome outcome) override {
    names.push_back(name);
    outcomes.push_back(outcome);
  }
};

}  // namespace

TEST(AfsListedName, DotEntriesArePassedOverFoldersReportedFilesOffered) {
  AfsArchive archive;
  const std::string image = testsupport::AfsNumberedImage(4);
  AfsMemorySource source(image.data(), image.size());
  ASSERT_EQ(archive.LoadTable(source), AfsTableResult::Ok);
  Seen seen;
  archive.SetObserver(&seen);
  archive.BeginPatchFolder("C:\\mods\\X.afs");

  EXPECT_FALSE(archive.OfferListedName(".", 0, true));
  EXPECT_FALSE(archive.OfferListedName("..", 0, true));
  EXPECT_FALSE(archive.OfferListedName(nullptr, 0, false));
  EXPECT_TRUE(archive.OfferListedName("dir_1.bin", 0, true));
  EXPECT_TRUE(archive.OfferListedName("ab_1.bin", 9, false));
  EXPECT_TRUE(archive.OfferListedName("readme.txt", 3, false));

  EXPECT_EQ(seen.names, (std::vector<std::string>{"dir_1.bin", "ab_1.bin", "readme.txt"}));
  EXPECT_EQ(seen.outcomes, (std::vector<PatchFileOutcome>{PatchFileOutcome::NotAFile,
                                                          PatchFileOutcome::Registered,
                                                          PatchFileOutcome::BadName}));
  // The folder of the same name did not take entry 1 from the file.
  EXPECT_TRUE(archive.IsPatched(1));
  EXPECT_EQ(archive.PatchedSize(1), 9u);
}
