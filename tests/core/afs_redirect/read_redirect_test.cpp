#include "afs/read_redirect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "common/trace.h"
#include "patch/host_addresses.h"

namespace {

// Host thread ids.
constexpr uint32_t kThread = 0x104;
constexpr uint32_t kOtherThread = 0x2A8;

class FakeSource : public PatchSource {
 public:
  std::map<int32_t, std::string> names;
  std::map<std::pair<int32_t, int32_t>, std::string> patches;

  const char* ArchiveName(int32_t archive) const override {
    auto it = names.find(archive);
    return it == names.end() ? "" : it->second.c_str();
  }
  bool IsPatched(int32_t archive, int32_t entry) const override {
    return patches.count({archive, entry}) != 0;
  }
  const char* PatchPath(int32_t archive, int32_t entry) const override {
    return patches.at({archive, entry}).c_str();
  }
};

// Files by path with their sizes; each open gets a fresh handle whose
// position the test moves as the host's reads would.
class FakeFiles : public PatchFiles {
 public:
  std::map<std::string, uint32_t> sizes;
  std::map<uint32_t, uint32_t> positions;  // open handles
  std::map<uint32_t, std::string> paths;    // every handle given out
  std::vector<std::string> opened;
  std::vector<uint32_t> closed;
  uint32_t next = 0x100;

  bool Open(const char* path, uint32_t* handle, uint32_t* size) override {
    opened.push_back(path);
    auto it = sizes.find(path);
    if (it == sizes.end()) return false;
    *handle = next;
    next += 4;
    *size = it->second;
    positions[*handle] = 0;
    paths[*handle] = path;
    return true;
  }
  uint32_t Position(uint32_t handle) override { return positions.at(handle); }
  void Close(uint32_t handle) override {
    EXPECT_EQ(positions.erase(handle), 1u) << "closed a handle that is not open: " << handle;
    closed.push_back(handle);
  }
};

// A host ReadRequest record.
struct Request {
  uint8_t bytes[0x30] = {};
  uint32_t Get(uint32_t offset) const { return ReadLe32(bytes + offset); }
  void Set(uint32_t offset, uint32_t v) { WriteLe32(bytes + offset, v); }
};

class ReadRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    LogFile = log_;
    TraceToLog = 1;
    source_.names[3] = "X.afs";
    source_.patches[{3, 12}] = "C:\\game\\korvalin\\mods\\X.afs\\ab_12.bin";
    files_.sizes["C:\\game\\korvalin\\mods\\X.afs\\ab_12.bin"] = 5000;
    source_.patches[{3, 7}] = kPath7;
    files_.sizes[kPath7] = 1500;
  }
  void TearDown() override {
    TraceToLog = 0;
    LogFile = nullptr;
    std::fclose(log_);
  }
  std::string Log() {
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), log_)) > 0) text.append(buf, n);
    return text;
  }
  Request RequestFor(uint32_t event) {
    Request r;
    r.Set(host::kRequestFileOffset, 0xA0A0);
    r.Set(host::kRequestPositionOffset, 0x7000);
    r.Set(host::kRequestEventOffset, event);
    r.Set(host::kRequestSecondPositionOffset, 0x7000);
    return r;
  }

  // The patch file bound to an event handle, by path ("" when none).
  static std::string BoundPath(const ReadRedirect& redirect, const FakeFiles& files,
                               uint32_t event) {
    uint32_t file = redirect.BoundFile(event);
    return file == 0 ? "" : files.paths.at(file);
  }

  const std::string kPath12 = "C:\\game\\korvalin\\mods\\X.afs\\ab_12.bin";
  const std::string kPath7 = "C:\\game\\korvalin\\mods\\X.afs\\ab_7.bin";
  std::FILE* log_ = nullptr;
  FakeSource source_;
  FakeFiles files_;
  ReadRedirect redirect_{source_, files_};
};

TEST_F(ReadRedirectTest, AnEntryThatIsNotReplacedKeepsTheHostsSizesAndBindsNothing) {
  redirect_.NoteRequest(kThread, 3, 5);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 5, 777), 777u);
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 778), 778u);
  redirect_.BindPatchFile(kThread, 0x40);
  EXPECT_EQ(redirect_.BindingCount(), 0u);
  EXPECT_EQ(redirect_.Pending(kThread).archive, 3);
  EXPECT_EQ(redirect_.Pending(kThread).entry, 5);
  Request r = RequestFor(0x40);
  Request before = r;
  redirect_.RedirectRequest(r.bytes);
  EXPECT_EQ(std::memcmp(r.bytes, before.bytes, sizeof(r.bytes)), 0);
  redirect_.ReleasePatchFile(0x40);
  EXPECT_TRUE(files_.opened.empty());
  EXPECT_EQ(Log(), "AfsTrace: Load X.afs:5\n");
}

TEST_F(ReadRedirectTest, AReplacedEntryIsServedFromItsPatchFileInConsecutivePieces) {
  redirect_.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 100), 5000u);
  EXPECT_EQ(redirect_.RequestSize(kThread), 5000u);
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 100), 5000u);
  EXPECT_EQ(redirect_.TableSize(kThread), 5000u);
  ASSERT_EQ(files_.opened.size(), 1u) << "one open serves every step";
  redirect_.BindPatchFile(kThread, 0x40);
  EXPECT_EQ(redirect_.Pending(kThread).archive, -1);
  EXPECT_EQ(redirect_.Pending(kThread).entry, -1);
  const uint32_t file = redirect_.BoundFile(0x40);
  ASSERT_NE(file, 0u);

  // Three runs of the read job, each going on where the last read ended.
  Request r = RequestFor(0x40);
  for (uint32_t piece : {0u, 2048u, 4096u}) {
    files_.positions[file] = piece;
    r.Set(host::kRequestPositionOffset, 0x7000);
    redirect_.RedirectRequest(r.bytes);
    EXPECT_EQ(r.Get(host::kRequestFileOffset), file);
    EXPECT_EQ(r.Get(host::kRequestPositionOffset), piece);
    EXPECT_EQ(r.Get(host::kRequestSecondPositionOffset), piece);
    EXPECT_EQ(r.Get(host::kRequestEventOffset), 0x40u);
  }

  redirect_.ReleasePatchFile(0x40);
  EXPECT_EQ(files_.closed, std::vector<uint32_t>{file});
  EXPECT_EQ(redirect_.BindingCount(), 0u);
  Request later = RequestFor(0x40);
  redirect_.RedirectRequest(later.bytes);
  EXPECT_EQ(later.Get(host::kRequestFileOffset), 0xA0A0u) << "released: the request is left alone";
  EXPECT_EQ(Log(),
            "AfsTrace: Load X.afs:12\n"
            "AfsTrace: Load C:\\game\\korvalin\\mods\\X.afs\\ab_12.bin\n");
}

TEST_F(ReadRedirectTest, TheTableSizeFollowsThePendingEntryAndIsKept) {
  redirect_.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 9), 5000u);
  EXPECT_EQ(redirect_.TableSize(kThread), 5000u);
  redirect_.NoteRequest(kThread, 3, 13);
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 9), 9u);
  EXPECT_EQ(redirect_.TableSize(kThread), 9u);
  EXPECT_EQ(files_.closed.size(), 1u) << "naming another entry closes the file opened for the last";
  EXPECT_TRUE(files_.positions.empty());
}

TEST_F(ReadRedirectTest, TheRequestSizeStepNamesTheEntryItself) {
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 1), 5000u);
  EXPECT_EQ(redirect_.Pending(kThread).entry, 12);
  redirect_.BindPatchFile(kThread, 0x40);
  EXPECT_NE(redirect_.BoundFile(0x40), 0u);
  EXPECT_EQ(Log(), "AfsTrace: Load C:\\game\\korvalin\\mods\\X.afs\\ab_12.bin\n");
}

TEST_F(ReadRedirectTest, BindWithoutASizeStepOpensTheFileThen) {
  redirect_.NoteRequest(kThread, 3, 12);
  redirect_.BindPatchFile(kThread, 0x44);
  EXPECT_NE(redirect_.BoundFile(0x44), 0u);
  EXPECT_EQ(files_.opened.size(), 1u);
}

TEST_F(ReadRedirectTest, BindWithNothingPendingChangesNothing) {
  redirect_.BindPatchFile(kThread, 0x40);
  EXPECT_EQ(redirect_.BindingCount(), 0u);
  EXPECT_EQ(redirect_.Pending(kThread).archive, -1);
  // A bound load clears the pending entry: the next event binds nothing.
  redirect_.NoteRequest(kThread, 3, 12);
  redirect_.BindPatchFile(kThread, 0x40);
  redirect_.BindPatchFile(kThread, 0x48);
  EXPECT_EQ(redirect_.BindingCount(), 1u);
  EXPECT_EQ(redirect_.BoundFile(0x48), 0u);
}

TEST_F(ReadRedirectTest, AnUnknownArchiveTracesAnEmptyNameAndIsPending) {
  redirect_.NoteRequest(kThread, 20, 7);
  EXPECT_EQ(redirect_.Pending(kThread).archive, 20);
  EXPECT_EQ(redirect_.Pending(kThread).entry, 7);
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 31), 31u);
  redirect_.BindPatchFile(kThread, 0x40);
  EXPECT_EQ(redirect_.BindingCount(), 0u);
  redirect_.NoteRequest(kThread, 3, -1);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, -1, 32), 32u);
  EXPECT_EQ(Log(), "AfsTrace: Load :7\nAfsTrace: Load X.afs:-1\n");
}

TEST_F(ReadRedirectTest, APatchFileThatCannotBeOpenedLeavesTheEntryToTheArchive) {
  files_.sizes.clear();  // deleted since the scan
  redirect_.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 100), 100u);
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 101), 101u);
  redirect_.BindPatchFile(kThread, 0x40);
  EXPECT_EQ(redirect_.BindingCount(), 0u);
  EXPECT_EQ(files_.opened.size(), 1u) << "one attempt per load, one line";
  EXPECT_EQ(Log(),
            "AfsTrace: Load X.afs:12\n"
            "AfsTrace: Cannot open C:\\game\\korvalin\\mods\\X.afs\\ab_12.bin, the entry is read "
            "from the archive\n");
  // Sized again without being named, the entry keeps to that decision.
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 100), 100u);
  EXPECT_EQ(files_.opened.size(), 1u);
  // The next load of the entry tries again.
  files_.sizes["C:\\game\\korvalin\\mods\\X.afs\\ab_12.bin"] = 6000;
  redirect_.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 100), 6000u);
}

TEST_F(ReadRedirectTest, OneLoadKeepsItsDecisionWhenTheArchiveChangesMidway) {
  redirect_.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 100), 5000u);
  source_.patches.clear();  // the archive was registered again without the patch
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 100), 5000u);
  redirect_.BindPatchFile(kThread, 0x40);
  EXPECT_NE(redirect_.BoundFile(0x40), 0u);

  redirect_.NoteRequest(kThread, 3, 5);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 5, 100), 100u);
  source_.patches[{3, 5}] = "C:\\game\\korvalin\\mods\\X.afs\\ab_5.bin";
  files_.sizes["C:\\game\\korvalin\\mods\\X.afs\\ab_5.bin"] = 1;
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 100), 100u);
  redirect_.BindPatchFile(kThread, 0x44);
  EXPECT_EQ(redirect_.BoundFile(0x44), 0u);
}

TEST_F(ReadRedirectTest, ABindingForAReusedEventHandleClosesTheFileItReplaces) {
  redirect_.NoteRequest(kThread, 3, 12);
  redirect_.BindPatchFile(kThread, 0x40);
  const uint32_t first = redirect_.BoundFile(0x40);
  redirect_.NoteRequest(kThread, 3, 12);
  redirect_.BindPatchFile(kThread, 0x40);
  const uint32_t second = redirect_.BoundFile(0x40);
  EXPECT_NE(first, second);
  EXPECT_EQ(files_.closed, std::vector<uint32_t>{first});
  EXPECT_EQ(redirect_.BindingCount(), 1u);
}

TEST_F(ReadRedirectTest, AnEventHandleCreatedAgainDropsTheBindingItsOldRequestLeft) {
  // The host closed event 0x40 elsewhere than at its close site, so its
  // binding was never released; the handle value then comes back for the
  // event of an entry that is not replaced, or of one whose open fails.
  const struct {
    int32_t entry;
    bool fileGone;
  } cases[] = {{5, false}, {12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    FakeFiles files;
    files.sizes = files_.sizes;
    ReadRedirect redirect(source_, files);
    redirect.NoteRequest(kThread, 3, 7);
    redirect.BindPatchFile(kThread, 0x40);
    const uint32_t stale = redirect.BoundFile(0x40);
    ASSERT_NE(stale, 0u);

    if (c.fileGone) files.sizes.erase(kPath12);
    redirect.NoteRequest(kThread, 3, c.entry);
    EXPECT_EQ(redirect.ChooseRequestSize(kThread, 3, c.entry, 100), 100u);
    redirect.BindPatchFile(kThread, 0x40);
    EXPECT_EQ(redirect.BoundFile(0x40), 0u);
    EXPECT_EQ(redirect.BindingCount(), 0u);
    EXPECT_EQ(files.closed, std::vector<uint32_t>{stale}) << "the old request's file is closed";
    Request r = RequestFor(0x40);
    Request before = r;
    redirect.RedirectRequest(r.bytes);
    EXPECT_EQ(std::memcmp(r.bytes, before.bytes, sizeof(r.bytes)), 0)
        << "the new request reads the archive, not the old request's patch file";
  }
}

TEST_F(ReadRedirectTest, TwoRequestsForOneEntryEachGetTheirOwnFile) {
  for (uint32_t event : {0x40u, 0x44u}) {
    redirect_.NoteRequest(kThread, 3, 12);
    EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 1), 5000u);
    redirect_.BindPatchFile(kThread, event);
  }
  ASSERT_EQ(redirect_.BindingCount(), 2u);
  EXPECT_NE(redirect_.BoundFile(0x40), redirect_.BoundFile(0x44));
  redirect_.ReleasePatchFile(0x44);
  EXPECT_NE(redirect_.BoundFile(0x40), 0u);
  EXPECT_EQ(redirect_.BoundFile(0x44), 0u);
}

TEST_F(ReadRedirectTest, ReleasingAHandleWithoutBindingDoesNothing) {
  redirect_.NoteRequest(kThread, 3, 12);
  redirect_.BindPatchFile(kThread, 0x40);
  redirect_.ReleasePatchFile(0x44);
  redirect_.ReleasePatchFile(0);
  EXPECT_TRUE(files_.closed.empty());
  EXPECT_EQ(redirect_.BindingCount(), 1u);
}

// ---- Loads on several threads ----------------------------------------------------

TEST_F(ReadRedirectTest, InterleavedLoadsOnTwoThreadsEachKeepTheirEntrySizesAndFile) {
  // The first thread loads entry 12 (5000 bytes from its patch file); the
  // second thread's entry, its sizes and what its event binds, step by step
  // in between.
  const struct {
    int32_t entry;
    uint32_t entrySize;
    uint32_t size;      // handed to the second thread
    const char* bound;  // bound to its event
  } cases[] = {
      {7, 64, 1500, "ab_7.bin"},   // another replaced entry
      {5, 100, 100, ""},           // an entry that is not replaced
      {12, 3000, 5000, "ab_12.bin"},  // the same entry: a file of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    FakeFiles files;
    files.sizes = files_.sizes;
    ReadRedirect redirect(source_, files);
    redirect.NoteRequest(kThread, 3, 12);
    redirect.NoteRequest(kOtherThread, 3, c.entry);
    EXPECT_EQ(redirect.ChooseRequestSize(kThread, 3, 12, 3000), 5000u);
    EXPECT_EQ(redirect.ChooseRequestSize(kOtherThread, 3, c.entry, c.entrySize), c.size);
    EXPECT_EQ(redirect.ChooseTableSize(kThread, 3000), 5000u);
    EXPECT_EQ(redirect.ChooseTableSize(kOtherThread, c.entrySize), c.size);
    EXPECT_EQ(redirect.TableSize(kThread), 5000u) << "site 8 on the first thread";
    EXPECT_EQ(redirect.TableSize(kOtherThread), c.size);
    EXPECT_EQ(redirect.RequestSize(kThread), 5000u);
    EXPECT_EQ(redirect.Pending(kThread).entry, 12);
    EXPECT_EQ(redirect.Pending(kOtherThread).entry, c.entry);
    // The second thread's event comes first.
    redirect.BindPatchFile(kOtherThread, 0x44);
    EXPECT_EQ(redirect.Pending(kThread).entry, 12);
    redirect.BindPatchFile(kThread, 0x40);
    EXPECT_EQ(BoundPath(redirect, files, 0x40), kPath12);
    EXPECT_EQ(BoundPath(redirect, files, 0x44),
              *c.bound ? "C:\\game\\korvalin\\mods\\X.afs\\" + std::string(c.bound) : "");
    EXPECT_NE(redirect.BoundFile(0x40), redirect.BoundFile(0x44));
    EXPECT_EQ(redirect.LoadCount(), 0u) << "both loads ended at their events";
    EXPECT_TRUE(files.closed.empty());
  }
  EXPECT_EQ(Log(),
            "AfsTrace: Load X.afs:12\nAfsTrace: Load X.afs:7\n"
            "AfsTrace: Load " + kPath7 + "\nAfsTrace: Load " + kPath12 + "\n"
            "AfsTrace: Load X.afs:12\nAfsTrace: Load X.afs:5\n"
            "AfsTrace: Load " + kPath12 + "\n"
            "AfsTrace: Load X.afs:12\nAfsTrace: Load X.afs:12\n"
            "AfsTrace: Load " + kPath12 + "\nAfsTrace: Load " + kPath12 + "\n");
}

TEST_F(ReadRedirectTest, AStepOnAThreadWithoutALoadUsesTheEntryNamedLast) {
  // Named and sized on one thread, the event created on another.
  redirect_.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 3000), 5000u);
  EXPECT_EQ(redirect_.Pending(kOtherThread).entry, 12);
  EXPECT_EQ(redirect_.RequestSize(kOtherThread), 5000u);
  EXPECT_EQ(redirect_.ChooseTableSize(kOtherThread, 3000), 5000u);
  EXPECT_EQ(redirect_.TableSize(kThread), 5000u) << "one load, whichever thread sized it";
  redirect_.BindPatchFile(kOtherThread, 0x40);
  EXPECT_EQ(BoundPath(redirect_, files_, 0x40), kPath12);
  EXPECT_EQ(files_.opened.size(), 1u);
  // Bound: nothing is pending on either thread, and the next event binds nothing.
  EXPECT_EQ(redirect_.Pending(kThread).archive, -1);
  EXPECT_EQ(redirect_.Pending(kOtherThread).archive, -1);
  redirect_.BindPatchFile(kThread, 0x44);
  EXPECT_EQ(redirect_.BindingCount(), 1u);
  EXPECT_EQ(redirect_.LoadCount(), 0u);

  // Named on one thread, everything else on the other.
  redirect_.NoteRequest(kThread, 3, 7);
  EXPECT_EQ(redirect_.ChooseRequestSize(kOtherThread, 3, 7, 64), 1500u);
  EXPECT_EQ(redirect_.ChooseTableSize(kOtherThread, 64), 1500u);
  redirect_.BindPatchFile(kOtherThread, 0x48);
  EXPECT_EQ(BoundPath(redirect_, files_, 0x48), kPath7);
  EXPECT_EQ(files_.opened.size(), 2u);

  // An entry that binds nothing stays pending for a thread without a load,
  // until another is named; a thread with a load of its own keeps to it.
  redirect_.NoteRequest(kThread, 3, 5);
  redirect_.BindPatchFile(kThread, 0x4C);
  EXPECT_EQ(redirect_.Pending(kOtherThread).entry, 5);
  EXPECT_EQ(redirect_.ChooseTableSize(kOtherThread, 100), 100u);
  EXPECT_EQ(redirect_.ChooseRequestSize(kOtherThread, 3, 5, 100), 100u);
  redirect_.NoteRequest(kThread, 3, 12);
  const uint32_t third = 0x3C0;
  EXPECT_EQ(redirect_.Pending(third).entry, 12);
  EXPECT_EQ(redirect_.Pending(kOtherThread).entry, 5);
  EXPECT_EQ(redirect_.ChooseTableSize(kOtherThread, 100), 100u);
  EXPECT_EQ(redirect_.ChooseTableSize(third, 3000), 5000u);
  EXPECT_EQ(redirect_.TableSize(kThread), 5000u);
  EXPECT_EQ(redirect_.TableSize(kOtherThread), 100u);
}

TEST_F(ReadRedirectTest, ALoadLeftBeforeItsEventIsReplacedAndItsFileClosed) {
  redirect_.NoteRequest(kOtherThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseRequestSize(kOtherThread, 3, 12, 3000), 5000u);
  redirect_.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseTableSize(kThread, 3000), 5000u);
  ASSERT_EQ(files_.positions.size(), 2u);
  const uint32_t left = files_.next - 4;  // the first thread's file
  // The first thread names another entry without creating an event.
  redirect_.NoteRequest(kThread, 3, 7);
  EXPECT_EQ(files_.closed, std::vector<uint32_t>{left});
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 7, 64), 1500u);
  redirect_.BindPatchFile(kThread, 0x40);
  redirect_.BindPatchFile(kOtherThread, 0x44);
  EXPECT_EQ(BoundPath(redirect_, files_, 0x40), kPath7);
  EXPECT_EQ(BoundPath(redirect_, files_, 0x44), kPath12) << "the other thread's load is untouched";
  EXPECT_EQ(files_.positions.size(), 2u) << "only the bound files are open";
}

TEST_F(ReadRedirectTest, TheOwnedLoadsAreBoundedTheOneSizedLongestAgoMakesRoom) {
  const uint32_t count = static_cast<uint32_t>(ReadRedirect::kMaxThreadLoads);
  std::vector<uint32_t> files;
  for (uint32_t t = 1; t <= count; ++t) {
    redirect_.NoteRequest(t, 3, 12);
    EXPECT_EQ(redirect_.ChooseRequestSize(t, 3, 12, 3000), 5000u);
    files.push_back(files_.next - 4);
  }
  // Thread 1 names again: thread 2's load is now the oldest.
  redirect_.NoteRequest(1, 3, 12);
  EXPECT_EQ(redirect_.ChooseRequestSize(1, 3, 12, 3000), 5000u);
  EXPECT_EQ(files_.closed, std::vector<uint32_t>{files[0]});
  EXPECT_EQ(redirect_.LoadCount(), count);
  // Naming alone owns nothing; sizing does, and thread 2's load makes room.
  redirect_.NoteRequest(count + 1, 3, 7);
  EXPECT_EQ(redirect_.LoadCount(), count);
  EXPECT_EQ(files_.closed, std::vector<uint32_t>{files[0]});
  EXPECT_EQ(redirect_.ChooseRequestSize(count + 1, 3, 7, 64), 1500u);
  EXPECT_EQ(redirect_.LoadCount(), count);
  EXPECT_EQ(files_.closed, (std::vector<uint32_t>{files[0], files[1]}));
  // The others go on with their own files; thread 2 now has no load.
  redirect_.BindPatchFile(3, 0x40);
  EXPECT_EQ(redirect_.BoundFile(0x40), files[2]);
  EXPECT_EQ(redirect_.Pending(2).entry, 7) << "the entry named last";
}

TEST_F(ReadRedirectTest, AnEventOnAThreadThatOnlyNamedBindsTheEntrySizedLastElsewhere) {
  // Thread B names entry 7 and goes no further; thread A names entry 12 and
  // sizes it, so the game is handed 5000 bytes for the request; the event is
  // created on B. The one pending entry is 12: its file is bound, the one
  // whose size the game was handed.
  redirect_.NoteRequest(kOtherThread, 3, 7);
  redirect_.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(redirect_.ChooseRequestSize(kThread, 3, 12, 3000), 5000u);
  EXPECT_EQ(redirect_.Pending(kOtherThread).entry, 12);
  EXPECT_EQ(redirect_.ChooseTableSize(kOtherThread, 3000), 5000u);
  redirect_.BindPatchFile(kOtherThread, 0x40);
  EXPECT_EQ(BoundPath(redirect_, files_, 0x40), kPath12);
  EXPECT_EQ(files_.opened, std::vector<std::string>{kPath12}) << "entry 7's file is never opened";
  // The load is bound: A's own event afterwards binds nothing, and nothing
  // but the binding holds a file.
  redirect_.BindPatchFile(kThread, 0x44);
  EXPECT_EQ(redirect_.BindingCount(), 1u);
  EXPECT_EQ(redirect_.LoadCount(), 0u);
  EXPECT_EQ(files_.positions.size(), 1u);
  EXPECT_EQ(Log(),
            "AfsTrace: Load X.afs:7\nAfsTrace: Load X.afs:12\nAfsTrace: Load " + kPath12 + "\n");
}

TEST_F(ReadRedirectTest, AForgottenLoadDoesNotHoldItsFileOpen) {
  // Each row leaves a load whose file was opened and then goes on without
  // it: the file is closed at once, not when many other threads have named.
  const struct {
    const char* what;
    bool sized;           // the load was sized (owned) rather than only named
    bool sameThreadNext;  // the next naming is on the load's own thread
  } cases[] = {
      {"named, table size opened it, another thread names", false, false},
      {"named, table size opened it, the same thread names", false, true},
      {"sized, the same thread names", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFiles files;
    files.sizes = files_.sizes;
    ReadRedirect redirect(source_, files);
    redirect.NoteRequest(kOtherThread, 3, 12);
    if (c.sized) {
      EXPECT_EQ(redirect.ChooseRequestSize(kOtherThread, 3, 12, 3000), 5000u);
    } else {
      EXPECT_EQ(redirect.ChooseTableSize(kOtherThread, 3000), 5000u);
    }
    ASSERT_EQ(files.positions.size(), 1u);
    EXPECT_EQ(redirect.PreparedFileCount(), 1u);
    redirect.NoteRequest(c.sameThreadNext ? kOtherThread : kThread, 3, 5);
    EXPECT_TRUE(files.positions.empty()) << "the forgotten load's file is closed";
    EXPECT_EQ(redirect.PreparedFileCount(), 0u);
    EXPECT_EQ(redirect.LoadCount(), 0u);
  }
}

TEST_F(ReadRedirectTest, HeldLinesAreTheTracedLinesWrittenWhenTaken) {
  ReadRedirect held(source_, files_, ReadRedirect::LineMode::Held);
  char lines[ReadRedirect::kLineBytes];
  held.NoteRequest(kThread, 3, 12);
  EXPECT_EQ(Log(), "") << "nothing is written while held";
  EXPECT_EQ(held.TakeLines(lines, sizeof(lines)), 24u);
  EXPECT_STREQ(lines, "AfsTrace: Load X.afs:12\n");
  EXPECT_EQ(held.TakeLines(lines, sizeof(lines)), 0u) << "taken once";
  EXPECT_STREQ(lines, "");
  files_.sizes.erase(kPath12);
  EXPECT_EQ(held.ChooseRequestSize(kThread, 3, 12, 100), 100u);
  held.TakeLines(lines, sizeof(lines));
  EXPECT_STREQ(lines, ("AfsTrace: Cannot open " + kPath12 +
                       ", the entry is read from the archive\n").c_str());
  held.NoteRequest(kThread, 3, 7);
  held.BindPatchFile(kThread, 0x40);
  EXPECT_EQ(held.TakeLines(lines, 20), 19u) << "cut to the room given";
  EXPECT_STREQ(lines, "AfsTrace: Load X.af");
  EXPECT_EQ(Log(), "");
  // With both outputs off nothing is formatted, so nothing is held.
  TraceToLog = 0;
  held.NoteRequest(kThread, 3, 5);
  EXPECT_EQ(held.TakeLines(lines, sizeof(lines)), 0u);
  TraceToLog = 1;
}

}  // namespace

namespace {

// The step lock of a caller, which notes whether a patch file was ever
// opened while it was held.
class NotingLock : public StepLock {
 public:
  bool held = true;
  void Unlock() override { held = false; }
  void Lock() override { held = true; }
};

// Files whose open runs another thread's steps first, as another thread
// would while the opening step has let go of the lock.
class InterleavedFiles : public FakeFiles {
 public:
  NotingLock* lock = nullptr;
  bool openedUnderLock = false;
  std::vector<std::function<void()>> duringOpen;  // one for each open, in order

  bool Open(const char* path, uint32_t* handle, uint32_t* size) override {
    if (lock->held) openedUnderLock = true;
    if (!duringOpen.empty()) {
      auto other = duringOpen.front();
      duringOpen.erase(duringOpen.begin());
      other();
    }
    return FakeFiles::Open(path, handle, size);
  }
};

// Entry 12 of X.afs served by a 5000-byte patch file whose open runs the
// steps queued in `files.duringOpen`.
struct OneEntryFiles {
  FakeSource source;
  InterleavedFiles files;
  NotingLock lock;
  OneEntryFiles() {
    source.names[3] = "X.afs";
    source.patches[{3, 12}] = "C:\\mods\\X.afs\\ab_12.bin";
    files.sizes["C:\\mods\\X.afs\\ab_12.bin"] = 5000;
    files.lock = &lock;
  }
};

struct OneEntryOpen : OneEntryFiles {
  ReadRedirect redirect;
  explicit OneEntryOpen(ReadRedirect::CloseMode closes)
      : redirect(source, files, ReadRedirect::LineMode::Traced, closes, &lock) {}
};

}  // namespace

TEST(ReadRedirectOpen, APatchFileIsOpenedWithTheLockLetGoAndAttachedOnlyWhenStillWanted) {
  const struct {
    const char* what;
    // Runs on another thread while the first open of entry 12 is made.
    std::function<void(ReadRedirect&)> meanwhile;
    uint32_t requestSize;    // what the size step of entry 12 answers
    bool bound;              // whether the event binds entry 12's file
    size_t opens, closes;    // at the end, closes held back included
  } cases[] = {
      {"nothing else happens", [](ReadRedirect&) {}, 5000, true, 1, 0},
      {"another thread's read job runs", [](ReadRedirect& r) { r.ReleasePatchFile(0x99); }, 5000,
       true, 1, 0},
      {"another thread's step of the same load opens the file first",
       [](ReadRedirect& r) { r.ChooseTableSize(kOtherThread, 3000); }, 5000, true, 2, 1},
  };
  for (const auto& c : cases) {
    OneEntryOpen open(ReadRedirect::CloseMode::Held);
    ReadRedirect& redirect = open.redirect;
    InterleavedFiles& files = open.files;
    const NotingLock& lock = open.lock;
    files.duringOpen.push_back([&] { c.meanwhile(redirect); });
    redirect.NoteRequest(kThread, 3, 12);
    EXPECT_EQ(redirect.ChooseRequestSize(kThread, 3, 12, 3000), c.requestSize) << c.what;
    EXPECT_TRUE(lock.held) << c.what << ": the step ends with the lock taken again";
    redirect.BindPatchFile(kThread, 0x40);
    EXPECT_EQ(redirect.BoundFile(0x40) != 0, c.bound) << c.what;
    EXPECT_FALSE(files.openedUnderLock) << c.what;
    uint32_t closings[ReadRedirect::kMaxClosings];
    const size_t n = redirect.TakeClosings(closings);
    EXPECT_EQ(files.opened.size(), c.opens) << c.what;
    EXPECT_EQ(n, c.closes) << c.what;
    EXPECT_TRUE(files.closed.empty()) << c.what << ": closes are held for the caller";
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NE(closings[i], redirect.BoundFile(0x40)) << c.what << ": the bound file is kept";
    }
  }
}

TEST(ReadRedirectOpen, ALoadForgottenWhileItsFileIsOpenedClosesTheFileAndBindsNothing) {
  OneEntryOpen open(ReadRedirect::CloseMode::Now);
  ReadRedirect& redirect = open.redirect;
  InterleavedFiles& files = open.files;
  redirect.NoteRequest(kThread, 3, 12);
  // The event opens the pending entry's file; meanwhile another thread names
  // an entry, so the pending load the event was opening for is gone.
  files.duringOpen.push_back([&] { redirect.NoteRequest(kOtherThread, 3, 5); });
  redirect.BindPatchFile(kThread, 0x40);
  EXPECT_EQ(redirect.BoundFile(0x40), 0u);
  ASSERT_EQ(files.opened.size(), 1u);
  EXPECT_EQ(files.closed.size(), 1u) << "the file opened for the forgotten load is closed";
  EXPECT_EQ(redirect.Pending(kThread).entry, 5);
  EXPECT_EQ(redirect.PreparedFileCount(), 0u);
}

TEST(ReadRedirectOpen, AThreadThatEndedLeavesNoLoadToAThreadGivenItsId) {
  FakeSource source;
  source.names[3] = "X.afs";
  source.names[4] = "Y.afs";
  source.patches[{3, 12}] = "C:\\mods\\X.afs\\ab_12.bin";
  source.patches[{4, 2}] = "C:\\mods\\Y.afs\\a_2.bin";
  FakeFiles files;
  files.sizes["C:\\mods\\X.afs\\ab_12.bin"] = 5000;
  files.sizes["C:\\mods\\Y.afs\\a_2.bin"] = 2200;
  ReadRedirect redirect(source, files);
  redirect.NoteRequest(kThread, 4, 2);
  EXPECT_EQ(redirect.ChooseRequestSize(kThread, 4, 2, 10), 2200u);
  redirect.NoteRequest(kOtherThread, 3, 12);
  EXPECT_EQ(redirect.ChooseRequestSize(kOtherThread, 3, 12, 10), 5000u);
  redirect.ForgetThread(kThread);
  EXPECT_EQ(redirect.LoadCount(), 1u);
  EXPECT_EQ(files.closed.size(), 1u) << "the ended thread's file is closed";
  // A new thread with the same id takes the pending load, not the old one.
  EXPECT_EQ(redirect.ChooseTableSize(kThread, 10), 5000u);
  redirect.BindPatchFile(kThread, 0x40);
  EXPECT_EQ(files.paths.at(redirect.BoundFile(0x40)), "C:\\mods\\X.afs\\ab_12.bin");
}
