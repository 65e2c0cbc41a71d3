// AfsArchive::Open and the archive set on real files: archives and patch
// folders in temporary folders, in the product folder beside this program
// (for relative patch folders) and in its img folder (for the set).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/afs_archive_set.h"
#include "afs/archive_lock.h"
#include "afs/patch_watch.h"
#include "afs/redirect_routines.h"
#include "common/little_endian.h"
#include "common/path_string.h"
#include "patch/host_addresses.h"
#include "support/afs_writer.h"
#include "support/contains.h"
#include "support/failing_allocator.h"
#include "support/trace_capture.h"
#include "support/win_fixture.h"

using testsupport::AfsHeaderOnly;
using testsupport::AfsNumberedImage;
using testsupport::BinFolder;
using testsupport::RemoveTree;
using testsupport::TempFolder;
using testsupport::TraceCapture;
using testsupport::WriteFileBytes;

namespace {

std::string Pid() { return std::to_string(GetCurrentProcessId()); }

std::string CurrentFolder() {
  char buf[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof(buf), buf);
  return buf;
}

void MakeFolder(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

// Files named after entries, with `size` bytes each.
void PutFile(const std::string& folder, const std::string& name, std::size_t size) {
  ASSERT_TRUE(WriteFileBytes(folder + "\\" + name, std::string(size, 'p'))) << folder << name;
}

struct Seen : PatchScanObserver {
  std::vector<std::pair<std::string, PatchFolderOutcome>> folders;
  std::vector<std::pair<std::string, PatchFileOutcome>> files;
  void OnFolder(const char* configured, const char* folder, PatchFolderOutcome outcome) override {
    folders.push_back({configured, outcome});
  }
  void OnFile(const char* name, uint32_t, int32_t, PatchFileOutcome outcome) override {
    files.push_back({name, outcome});
  }
  PatchFileOutcome FileOutcome(const std::string& name) const {
    for (const auto& f : files) {
      if (f.first == name) return f.second;
    }
    return PatchFileOutcome::NotOpened;
  }
};

// An archive X.afs of 20 entries in a temporary folder, a relative patch
// folder under <program folder>\korvalin and an absolute one elsewhere.
class AfsOpen : public ::testing::Test {
 protected:
  AfsOpen() : temp_("afs"), patches_("afs-patches") {
    archivePath_ = temp_ / "X.afs";
    relative_ = "afs-test-" + Pid();
    productFolder_ = BinFolder() + "\\korvalin";
    MakeFolder(productFolder_);
    relativeRoot_ = productFolder_ + "\\" + relative_;
    RemoveTree(relativeRoot_);
    MakeFolder(relativeRoot_);
  }
  ~AfsOpen() override { RemoveTree(relativeRoot_); }

  void SetUp() override {
    ASSERT_TRUE(WriteFileBytes(archivePath_, AfsNumberedImage(20)));
  }

  std::string RelativeArchiveFolder() {
    std::string f = relativeRoot_ + "\\X.afs";
    MakeFolder(f);
    return f;
  }
  std::string AbsoluteArchiveFolder() {
    std::string f = patches_ / "X.afs";
    MakeFolder(f);
    return f;
  }

  TempFolder temp_;
  TempFolder patches_;
  std::string archivePath_;
  std::string relative_;
  std::string productFolder_;
  std::string relativeRoot_;
};

}  // namespace

TEST_F(AfsOpen, RelativeAbsoluteAndMissingFolders) {
  const std::string rel = RelativeArchiveFolder();
  const std::string abs = AbsoluteArchiveFolder();
  PutFile(rel, "ab_12.bin", 5);
  for (const char* ignored : {"ab_12.bin.bak", "ab_12.dat", "ab_x.bin", "ab_12x.bin", "ab_20.bin",
                              "ab_-1.bin", "ab_5.txt"}) {
    PutFile(rel, ignored, 1);
  }
  MakeFolder(rel + "\\sub_4.bin");  // a folder, not a file
  PutFile(abs, "cd_12.adx", 7);
  PutFile(abs, "ef_3.BIN", 9);
  const std::vector<std::string> folders = {relative_, patches_.Path(), temp_ / "missing"};

  const std::string before = CurrentFolder();
  TraceCapture trace;
  ASSERT_TRUE(trace.Ok());
  Seen seen;
  AfsArchive archive;
  archive.SetObserver(&seen);
  ASSERT_TRUE(archive.Open(5, archivePath_.c_str(), folders));
  EXPECT_EQ(CurrentFolder(), before);

  EXPECT_EQ(trace.Text(), "Init folder " + rel + "\n" +
                              "Init patch file 5, 12, " + rel + "\\ab_12.bin\n" +
                              "Init folder " + abs + "\n" +
                              "Init patch file 5, 3, " + abs + "\\ef_3.BIN\n");
  EXPECT_EQ(archive.ArchiveNumber(), 5);
  EXPECT_EQ(archive.ArchivePath(), archivePath_);
  EXPECT_EQ(archive.EntryCount(), 20u);
  EXPECT_EQ(archive.BlockSize(), 2048u);
  EXPECT_TRUE(archive.IsPatched(12));
  EXPECT_EQ(std::string(archive.PatchPath(12)), rel + "\\ab_12.bin");
  EXPECT_EQ(archive.PatchedSize(12), 5u);
  EXPECT_TRUE(archive.IsPatched(3));
  EXPECT_EQ(archive.PatchedSize(3), 9u);
  for (int32_t i = -1; i <= 20; ++i) {
    if (i != 12 && i != 3) {
      EXPECT_FALSE(archive.IsPatched(i)) << i;
    }
  }

  ASSERT_EQ(seen.folders.size(), 3u);
  EXPECT_EQ(seen.folders[0].second, PatchFolderOutcome::Scanned);
  EXPECT_EQ(seen.folders[1].second, PatchFolderOutcome::Scanned);
  EXPECT_EQ(seen.folders[2].second, PatchFolderOutcome::Missing);
  EXPECT_EQ(seen.FileOutcome("cd_12.adx"), PatchFileOutcome::ShadowedByEarlierFolder);
  EXPECT_EQ(seen.FileOutcome("sub_4.bin"), PatchFileOutcome::NotAFile);
  EXPECT_EQ(seen.FileOutcome("ab_20.bin"), PatchFileOutcome::IndexOutOfRange);
  EXPECT_EQ(seen.FileOutcome("ab_-1.bin"), PatchFileOutcome::IndexOutOfRange);
  EXPECT_EQ(seen.FileOutcome("ab_12.dat"), PatchFileOutcome::BadName);
}

TEST_F(AfsOpen, FirstFolderWinsAndTheOtherIsNotTraced) {
  const std::string rel = RelativeArchiveFolder();
  const std::string abs = AbsoluteArchiveFolder();
  PutFile(abs, "first_12.bin", 11);
  PutFile(rel, "second_12.bin", 22);
  TraceCapture trace;
  AfsArchive archive;
  ASSERT_TRUE(archive.Open(1, archivePath_.c_str(), {patches_.Path(), relative_}));
  EXPECT_EQ(std::string(archive.PatchPath(12)), abs + "\\first_12.bin");
  EXPECT_EQ(archive.PatchedSize(12), 11u);
  EXPECT_EQ(trace.Text(), "Init folder " + abs + "\n" + "Init patch file 1, 12, " + abs +
                              "\\first_12.bin\n" + "Init folder " + rel + "\n");
}

TEST_F(AfsOpen, InOneFolderTheFirstListedNameWins) {
  const std::string abs = AbsoluteArchiveFolder();
  PutFile(abs, "ab_12.bin", 1);
  PutFile(abs, "cd_12.adx", 2);
  // The order in which this system lists the folder.
  std::string first;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((abs + "\\*_*.*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do {
    std::string name = data.cFileName;
    if (first.empty() && (name == "ab_12.bin" || name == "cd_12.adx")) first = name;
  } while (FindNextFileA(h, &data));
  FindClose(h);
  AfsArchive archive;
  ASSERT_TRUE(archive.Open(0, archivePath_.c_str(), {patches_.Path()}));
  EXPECT_EQ(std::string(archive.PatchPath(12)), abs + "\\" + first);
  EXPECT_EQ(archive.PatchedSize(12), first == "ab_12.bin" ? 1u : 2u);
}

TEST_F(AfsOpen, ArchivesThatAreNotReadGiveFalseAndNoTrace) {
  const std::string abs = AbsoluteArchiveFolder();
  PutFile(abs, "ab_1.bin", 1);
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file at all
  } cases[] = {
      {"missing", ""},
      {"AFS and a byte other than zero", AfsHeaderOnly(2, 2, "AFS\x01")},
      {"seven bytes", std::string("AFS\0\2\0\0", 7)},
      {"count past the file", AfsHeaderOnly(100, 3)},
      {"count overflowing 32 bits", AfsHeaderOnly(0x20000000u, 0)},
  };
  for (const Case& c : cases) {
    const std::string path = temp_ / "bad.afs";
    DeleteFileA(path.c_str());
    if (!c.bytes.empty()) {
      ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    }
    TraceCapture trace;
    AfsArchive archive;
    EXPECT_FALSE(archive.Open(4, path.c_str(), {patches_.Path()})) << c.what;
    EXPECT_EQ(trace.Text(), "") << c.what;
    EXPECT_FALSE(archive.IsPatched(1)) << c.what;
    EXPECT_FALSE(archive.IsOpen()) << c.what;
  }
  AfsArchive none;
  EXPECT_FALSE(none.Open(4, nullptr, {}));
  // A folder is no archive either.
  EXPECT_FALSE(none.Open(4, temp_.Path().c_str(), {}));
}

TEST_F(AfsOpen, FoldersPastThePathLimitArePassedOverNotCut) {
  // What a cut or failed join could point at: a folder named after the
  // archive in the current folder, and in the product folder.
  TempFolder work("afs-cwd");
  MakeFolder(work / "X.afs");
  PutFile(work / "X.afs", "cwd_2.bin", 3);
  const std::string before = CurrentFolder();
  ASSERT_TRUE(SetCurrentDirectoryA(work.Path().c_str()));

  const std::string longAbsolute = patches_.Path() + "\\" + std::string(259 - patches_.Path().size() - 1, 'L');
  ASSERT_EQ(longAbsolute.size(), 259u);  // fits alone, not with \X.afs
  const std::string longRelative(255, 'R');  // fits alone, not under the product folder
  const std::string overLimit(300, 'O');
  std::vector<std::string> folders = {longAbsolute, longRelative, overLimit};

  TraceCapture trace;
  Seen seen;
  AfsArchive archive;
  archive.SetObserver(&seen);
  ASSERT_TRUE(archive.Open(0, archivePath_.c_str(), folders));
  SetCurrentDirectoryA(before.c_str());
  EXPECT_EQ(trace.Text(), "");
  EXPECT_FALSE(archive.IsPatched(2));
  ASSERT_EQ(seen.folders.size(), 3u);
  for (const auto& f : seen.folders) EXPECT_EQ(f.second, PatchFolderOutcome::PathTooLong);
}

TEST_F(AfsOpen, AFolderThatCannotBeEnteredGivesNothingAndLeavesTheCurrentFolder) {
  // The per-archive "folder" is a file: it exists, but cannot be entered.
  ASSERT_TRUE(WriteFileBytes(patches_ / "X.afs", "not a folder"));
  const std::string before = CurrentFolder();
  TraceCapture trace;
  Seen seen;
  AfsArchive archive;
  archive.SetObserver(&seen);
  ASSERT_TRUE(archive.Open(0, archivePath_.c_str(), {patches_.Path()}));
  EXPECT_EQ(CurrentFolder(), before);
  EXPECT_EQ(trace.Text(), "Init folder " + (patches_ / "X.afs") + "\n");
  ASSERT_EQ(seen.folders.size(), 1u);
  EXPECT_EQ(seen.folders[0].second, PatchFolderOutcome::NotEntered);
}

TEST_F(AfsOpen, PatchFilesWhosePathWouldPassTheLimitAreIgnored) {
  const std::string abs = AbsoluteArchiveFolder();
  const std::string fits = "a_1.bin";
  PutFile(abs, fits, 1);
  // A name that the folder's path leaves no room for; the file itself is
  // made through the wide-character functions, which have no such limit.
  const std::string longName = std::string(259 - abs.size(), 'n') + "_2.bin";
  const std::wstring wide = L"\\\\?\\" + std::wstring(abs.begin(), abs.end()) + L"\\" +
                            std::wstring(longName.begin(), longName.end());
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot make the long-named file: " << GetLastError();
  CloseHandle(h);
  Seen seen;
  AfsArchive archive;
  archive.SetObserver(&seen);
  ASSERT_TRUE(archive.Open(0, archivePath_.c_str(), {patches_.Path()}));
  EXPECT_TRUE(archive.IsPatched(1));
  EXPECT_FALSE(archive.IsPatched(2));
  EXPECT_EQ(seen.FileOutcome(longName), PatchFileOutcome::PathTooLong);
  DeleteFileW(wide.c_str());
}

// ------------------------------------------------------------- the set

namespace {

// Archives in the img folder beside this program, under names made unique
// to this process and removed afterwards.
class AfsSet : public ::testing::Test {
 protected:
  AfsSet() : patches_("afs-set-patches") {
    images_ = BinFolder() + "\\img";
    MakeFolder(images_);
    char tag[8];
    std::snprintf(tag, sizeof(tag), "%05lu", static_cast<unsigned long>(GetCurrentProcessId() % 100000));
    tag_ = tag;
  }
  ~AfsSet() override {
    for (const std::string& f : made_) DeleteFileA(f.c_str());
  }
  // Writes img\<name> and returns the name.
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = images_ + "\\" + name;
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    made_.push_back(path);
    return name;
  }

  TempFolder patches_;
  std::string images_;
  std::string tag_;
  std::vector<std::string> made_;
};

}  // namespace

TEST_F(AfsSet, LoadArchiveReadsFromTheImgFolder) {
  const std::string name = Put("k" + tag_ + "a.afs", AfsNumberedImage(8));
  MakeFolder(patches_ / name);
  PutFile(patches_ / name, "p_6.bin", 66);
  AfsArchiveSet set;
  ASSERT_TRUE(set.LoadArchive(3, name.c_str(), {patches_.Path()}));
  AfsArchive* archive = set.GetArchive(3);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->ArchivePath(), images_ + "\\" + name);
  EXPECT_EQ(archive->ArchiveNumber(), 3);
  EXPECT_EQ(archive->EntryCount(), 8u);
  EXPECT_TRUE(archive->IsPatched(6));
  EXPECT_EQ(archive->PatchedSize(6), 66u);
  EXPECT_STREQ(set.ArchiveName(3), name.c_str());
  EXPECT_EQ(set.GetArchive(2), nullptr);
  EXPECT_STREQ(set.ArchiveName(2), "");
}

TEST_F(AfsSet, AnArchiveWhosePathDoesNotFitIsRefusedNotCut) {
  // img\<name> passes 259 characters; the archive that a cut path would
  // name instead exists and is a good one.
  const std::size_t room = 259 - (images_.size() + 1);
  ASSERT_GT(room, 20u) << images_;
  const std::string cut = Put("k" + tag_ + std::string(room - 6, 'c'), AfsNumberedImage(4));
  ASSERT_EQ(images_.size() + 1 + cut.size(), 259u);
  const std::string name = cut + "X.afs";
  AfsArchiveSet set;
  EXPECT_FALSE(set.LoadArchive(2, name.c_str(), {}));
  EXPECT_EQ(set.GetArchive(2), nullptr);
  EXPECT_EQ(AfsArchiveSet::BuildArchive(2, name.c_str(), {}), nullptr);
  // The host's registration: only its line, the slot as it was.
  ASSERT_TRUE(set.LoadArchive(2, cut.c_str(), {})) << "the archive at the cut path is readable";
  TraceCapture trace;
  LoadAfs(2, ("D:\\img\\" + name).c_str(), {});
  EXPECT_EQ(trace.Text(), "LoadAfs 2, " + name + "\n");
  EXPECT_EQ(TheArchiveSet().GetArchive(2), nullptr);
}

TEST_F(AfsSet, SlotsOutsideZeroToSixteenLoadNothing) {
  const std::string name = Put("k" + tag_ + "b.afs", AfsNumberedImage(2));
  AfsArchiveSet set;
  for (int32_t slot : {17, -1, 20, INT32_MIN}) {
    EXPECT_FALSE(set.LoadArchive(slot, name.c_str(), {})) << slot;
    EXPECT_EQ(set.GetArchive(slot), nullptr) << slot;
    EXPECT_STREQ(set.ArchiveName(slot), "") << slot;
  }
  EXPECT_TRUE(set.LoadArchive(16, name.c_str(), {}));
  EXPECT_TRUE(set.LoadArchive(0, name.c_str(), {}));
  EXPECT_NE(set.GetArchive(16), nullptr);
  EXPECT_NE(set.GetArchive(0), nullptr);
  EXPECT_EQ(set.GetArchive(17), nullptr);
  EXPECT_FALSE(set.LoadArchive(5, "", {}));
  EXPECT_FALSE(set.LoadArchive(5, nullptr, {}));
}

TEST_F(AfsSet, ReloadBuildsAFreshArchiveAndAFailedReloadKeepsTheOld) {
  const std::string name = Put("k" + tag_ + "c.afs", AfsNumberedImage(8));
  const std::string folder = patches_ / name;
  MakeFolder(folder);
  AfsArchiveSet set;
  ASSERT_TRUE(set.LoadArchive(3, name.c_str(), {patches_.Path()}));
  AfsArchive* first = set.GetArchive(3);
  EXPECT_FALSE(first->IsPatched(2));

  // The second load sees the folder as it is then.
  PutFile(folder, "late_2.bin", 12);
  ASSERT_TRUE(set.LoadArchive(3, name.c_str(), {patches_.Path()}));
  AfsArchive* second = set.GetArchive(3);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->IsPatched(2));
  EXPECT_EQ(second->PatchedSize(2), 12u);

  // The file is no archive any more: the slot keeps the archive and name.
  Put(name, AfsHeaderOnly(1, 1, "AFX"));
  EXPECT_FALSE(set.LoadArchive(3, name.c_str(), {patches_.Path()}));
  EXPECT_EQ(set.GetArchive(3), second);
  EXPECT_TRUE(second->IsPatched(2));
  EXPECT_STREQ(set.ArchiveName(3), name.c_str());
  // Likewise when it is gone.
  DeleteFileA((images_ + "\\" + name).c_str());
  EXPECT_FALSE(set.LoadArchive(3, name.c_str(), {patches_.Path()}));
  EXPECT_EQ(set.GetArchive(3), second);
}

TEST_F(AfsSet, NamesAreCutToSixteenCharacters) {
  const std::string sixteen = Put("k" + tag_ + "abcdef.afs", AfsNumberedImage(1));
  const std::string twenty = Put("k" + tag_ + "abcdefghij.afs", AfsNumberedImage(1));
  ASSERT_EQ(sixteen.size(), 16u);
  ASSERT_EQ(twenty.size(), 20u);
  AfsArchiveSet set;
  ASSERT_TRUE(set.LoadArchive(1, sixteen.c_str(), {}));
  ASSERT_TRUE(set.LoadArchive(2, twenty.c_str(), {}));
  EXPECT_STREQ(set.ArchiveName(1), sixteen.c_str());
  EXPECT_EQ(std::string(set.ArchiveName(2)), twenty.substr(0, 16));
  // The archive itself is read under its full name.
  EXPECT_EQ(set.GetArchive(2)->ArchivePath(), images_ + "\\" + twenty);
}

TEST_F(AfsSet, LoadAfsReadsTheHostsFileNameFromImgWhateverItsFolder) {
  const std::string name = Put("k" + tag_ + "d.afs", AfsNumberedImage(3));
  const std::string hostPath = "D:\\somewhere\\else\\" + name;
  TraceCapture trace;
  LoadAfs(4, hostPath.c_str(), {});
  EXPECT_EQ(trace.Text(), "LoadAfs 4, " + name + "\n");
  AfsArchive* archive = TheArchiveSet().GetArchive(4);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->ArchivePath(), images_ + "\\" + name);
  EXPECT_STREQ(TheArchiveSet().ArchiveName(4), name.c_str());
}

TEST_F(AfsSet, LoadAfsTracesAlsoWhatItCannotLoad) {
  const std::string name = Put("k" + tag_ + "e.afs", AfsNumberedImage(3));
  TraceCapture trace;
  LoadAfs(20, name.c_str(), {});
  LoadAfs(-1, ("C:\\x\\" + name).c_str(), {});
  LoadAfs(6, "C:\\img\\no-such-archive.afs", {});
  EXPECT_EQ(trace.Text(), "LoadAfs 20, " + name + "\n" + "LoadAfs -1, " + name + "\n" +
                              "LoadAfs 6, no-such-archive.afs\n");
  EXPECT_EQ(TheArchiveSet().GetArchive(20), nullptr);
  EXPECT_EQ(TheArchiveSet().GetArchive(-1), nullptr);
  EXPECT_EQ(TheArchiveSet().GetArchive(6), nullptr);
}

// Out of memory while a naming looks at the watched folders: nothing is thrown
// into the game, and the change is scanned at the next look.
TEST_F(AfsSet, OutOfMemoryAtANamingIsNoChangeAndTheChangeStaysOwed) {
  // A name too long to be kept inside a string object: copying it allocates.
  const std::string name = Put("k" + tag_ + "watched-name.afs", AfsNumberedImage(8));
  MakeFolder(patches_ / name);
  static const std::vector<std::string>* folders = new std::vector<std::string>{patches_.Path()};
  SetPatchFolderWatch(true);
  TraceCapture trace;
  LoadAfs(5, name.c_str(), *folders);
  ASSERT_NE(TheArchiveSet().GetArchive(5), nullptr);
  PutFile(patches_ / name, "p_6.bin", 66);
  Sleep(2 * kPatchWatchInterval);
  bool threw = false;
  try {
    testsupport::FailingAllocations failing;
    NoteRequest(5, 6);
  } catch (...) {
    threw = true;
  }
  EXPECT_FALSE(threw);
  EXPECT_FALSE(TheArchiveSet().GetArchive(5)->IsPatched(6)) << "no scan out of memory";
  Sleep(2 * kPatchWatchInterval);
  NoteRequest(5, 6);
  SetPatchFolderWatch(false);
  ASSERT_NE(TheArchiveSet().GetArchive(5), nullptr);
  EXPECT_TRUE(TheArchiveSet().GetArchive(5)->IsPatched(6)) << trace.Text();
  EXPECT_CONTAINS(trace.Text(), "AfsTrace: Patch folders of " + name + " changed, scanned again\n");
}

// Out of memory while the event's binding is made: nothing is thrown into the
// game, the request reads the archive, and the patch file is closed again.
TEST_F(AfsSet, OutOfMemoryAtTheEventBindsNothingAndClosesThePatchFile) {
  const std::string name = Put("k" + tag_ + "m.afs", AfsNumberedImage(8));
  MakeFolder(patches_ / name);
  PutFile(patches_ / name, "p_6.bin", 66);
  static const std::vector<std::string>* folders = new std::vector<std::string>{patches_.Path()};
  TraceCapture trace;
  LoadAfs(4, name.c_str(), *folders);
  ASSERT_NE(TheArchiveSet().GetArchive(4), nullptr);
  ASSERT_TRUE(TheArchiveSet().GetArchive(4)->IsPatched(6));
  NoteRequest(4, 6);
  const uint32_t event = 0x7FF0;
  bool threw = false;
  try {
    testsupport::FailingAllocations failing;
    BindPatchFile(event);
  } catch (...) {
    threw = true;
  }
  EXPECT_FALSE(threw);
  const std::string path = patches_ / name + "\\p_6.bin";
  EXPECT_CONTAINS(trace.Text(), "AfsTrace: Cannot open " + path + ", the entry is read from the archive\n");
  // No other handle holds the file: it opens with no sharing at all.
  HANDLE alone = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE) << "the patch file is still open";
  if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
  ReleasePatchFile(event);
}

namespace {

struct SwapReaders {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> steps{0};
  int32_t archive = 0;
  int32_t plainEntry = 0;
};

// Patch files opened: for an entry that no archive replaces, only a read of
// a swapped-out archive (whose entries all read as replaced) opens one.
std::atomic<uint32_t> swapOpens{0};
void CountSwapOpen(const char*) { ++swapOpens; }

DWORD WINAPI NameWhileSwapped(void* parameter) {
  SwapReaders& readers = *static_cast<SwapReaders*>(parameter);
  while (!readers.stop) {
    NoteRequest(readers.archive, readers.plainEntry);
    ChooseTableSize(16, 0, static_cast<uint32_t>(readers.plainEntry));
    ++readers.steps;
  }
  return 0;
}

}  // namespace

// The archive lock around the slot swap: steps of a load on two threads while
// the archive is registered again and again, each swapped-out archive filled
// with a pattern before it is freed, under which every entry reads as
// replaced. The steps load an entry that is not replaced, so a step that read
// a swapped-out archive would try to open a patch file for it.
TEST_F(AfsSet, StepsWhileTheArchiveIsSwappedNeverReadAFreedArchive) {
  const std::string name = Put("k" + tag_ + "swap.afs", AfsNumberedImage(8));
  MakeFolder(patches_ / name);
  PutFile(patches_ / name, "p_6.bin", 66);
  static const std::vector<std::string>* folders = new std::vector<std::string>{patches_.Path()};
  _putenv("KORVALIN_POISON_FREED_ARCHIVES=1");
  LoadAfs(7, name.c_str(), *folders);
  ASSERT_NE(TheArchiveSet().GetArchive(7), nullptr);
  ASSERT_FALSE(TheArchiveSet().GetArchive(7)->IsPatched(2));
  swapOpens = 0;
  SetPatchFileOpenHook(CountSwapOpen);
  SwapReaders readers;
  readers.archive = 7;
  readers.plainEntry = 2;
  HANDLE threads[2];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, NameWhileSwapped, &readers, 0, nullptr);
  int registrations = 0;
  for (const ULONGLONG end = GetTickCount64() + 2000; GetTickCount64() < end; ++registrations) {
    LoadAfs(7, name.c_str(), *folders);
  }
  readers.stop = true;
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
  SetPatchFileOpenHook(nullptr);
  _putenv("KORVALIN_POISON_FREED_ARCHIVES=");
  EXPECT_GT(registrations, 10);
  EXPECT_GT(readers.steps.load(), 100u);
  EXPECT_EQ(swapOpens.load(), 0u) << "steps that read a freed archive, of " << readers.steps
                                   << ", during " << registrations << " registrations";
}

namespace {

struct Registration {
  const char* name;
  const std::vector<std::string>* folders;
  std::atomic<bool> done{false};
};

DWORD WINAPI RegisterOnce(void* parameter) {
  Registration& r = *static_cast<Registration*>(parameter);
  LoadAfs(7, r.name, *r.folders);
  r.done = true;
  return 0;
}

}  // namespace

// The slot swap asks for the lock's token, and nothing but a held
// ArchiveLock makes or copies one: a swap written without the lock does not
// compile.
static_assert(!std::is_default_constructible<ArchiveLockToken>::value, "a token made without the lock");
static_assert(!std::is_copy_constructible<ArchiveLockToken>::value, "a token kept past its lock");
static_assert(!std::is_invocable<decltype(&AfsArchiveSet::Replace), AfsArchiveSet&, int32_t, AfsArchive*,
                                 const char*, AfsArchive**>::value,
              "a swap without the token");
static_assert(std::is_invocable<decltype(&AfsArchiveSet::Replace), AfsArchiveSet&, int32_t, AfsArchive*,
                                const char*, AfsArchive**, const ArchiveLockToken&>::value,
              "the swap with the token");

// While a step of a load holds the archive lock, a registration on another
// thread reads and indexes its archive but swaps it into the slot only once
// the lock is let go of.
TEST_F(AfsSet, ARegistrationSwapsTheSlotOnlyUnderTheArchiveLock) {
  const std::string name = Put("k" + tag_ + "held.afs", AfsNumberedImage(8));
  MakeFolder(patches_ / name);
  static const std::vector<std::string>* folders = new std::vector<std::string>{patches_.Path()};
  LoadAfs(7, name.c_str(), *folders);
  const AfsArchive* before = TheArchiveSet().GetArchive(7);
  ASSERT_NE(before, nullptr);
  Registration r;
  r.name = name.c_str();
  r.folders = folders;
  HANDLE thread = nullptr;
  bool doneWhileHeld = true;
  const AfsArchive* whileHeld = nullptr;
  {
    ArchiveLock held;
    thread = CreateThread(nullptr, 0, RegisterOnce, &r, 0, nullptr);
    Sleep(700);  // the archive is read and indexed by then
    doneWhileHeld = r.done;
    whileHeld = TheArchiveSet().GetArchive(7);
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_FALSE(doneWhileHeld) << "the registration ended while the lock was held";
  EXPECT_EQ(whileHeld, before) << "the slot was swapped while the lock was held";
  EXPECT_TRUE(r.done);
  EXPECT_NE(TheArchiveSet().GetArchive(7), nullptr);
}
