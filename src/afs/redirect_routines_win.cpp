#include "afs/redirect_routines.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "afs/afs_archive.h"
#include "afs/afs_archive_set.h"
#include "afs/archive_lock.h"
#include "afs/patch_watch.h"
#include "afs/read_redirect.h"
#include "common/little_endian.h"
#include "patch/host_addresses.h"
#include "startup/path_string.h"
#include "startup/trace.h"

namespace {

// Registrations, one at a time: the archive set's slots are replaced in the
// order their scans ran.
SRWLOCK scanLock = SRWLOCK_INIT;

class ScanLock {
 public:
  ScanLock() { AcquireSRWLockExclusive(&scanLock); }
  ~ScanLock() { ReleaseSRWLockExclusive(&scanLock); }
  ScanLock(const ScanLock&) = delete;
  ScanLock& operator=(const ScanLock&) = delete;
};

class ArchiveSetSource : public PatchSource {
 public:
  const char* ArchiveName(int32_t archive) const override {
    return TheArchiveSet().ArchiveName(archive);
  }
  bool IsPatched(int32_t archive, int32_t entry) const override {
    AfsArchive* afs = TheArchiveSet().GetArchive(archive);
    return afs != nullptr && afs->IsPatched(entry);
  }
  const char* PatchPath(int32_t archive, int32_t entry) const override {
    AfsArchive* afs = TheArchiveSet().GetArchive(archive);
    return afs != nullptr ? afs->PatchPath(entry) : "";
  }
};

PatchFileOpenHook openHook = nullptr;

HANDLE ToHandle(uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

class WindowsPatchFiles : public PatchFiles {
 public:
  // Read sharing, so that two requests for one entry each read their own
  // handle; delete sharing, so that the modder can delete or replace a patch
  // file while the game reads it (the read goes on with the old bytes); an
  // existing file only, so that a patch file removed after the scan is never
  // created anew (empty) in the patch folder.
  bool Open(const char* path, uint32_t* handle, uint32_t* size) override {
    if (openHook != nullptr) openHook(path);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    *handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file));
    *size = GetFileSize(file, nullptr);
    return true;
  }
  uint32_t Position(uint32_t handle) override {
    return SetFilePointer(ToHandle(handle), 0, nullptr, FILE_CURRENT);
  }
  void Close(uint32_t handle) override { CloseHandle(ToHandle(handle)); }
};

// The archive lock that the running step holds (its StepScope), let go of
// while the step opens a patch file.
class RoutineLock : public StepLock {
 public:
  void Unlock() override { ReleaseArchiveLock(); }
  void Lock() override { AcquireArchiveLock(); }
};

ArchiveSetSource archiveSource;
WindowsPatchFiles patchFiles;
RoutineLock routineLock;
ReadRedirect redirect(archiveSource, patchFiles, ReadRedirect::LineMode::Held,
                      ReadRedirect::CloseMode::Held, &routineLock);

// The host's archive objects as registered at site 10, by archive number, so
// that the table-size site can tell which archive its object belongs to.
uint32_t hostArchiveObjects[AfsArchiveSet::kSlotCount] = {};

// The host thread running the step: each thread's load is its own.
uint32_t ThisThread() { return static_cast<uint32_t>(GetCurrentThreadId()); }

// One step of the read redirection: holds the archive lock, and after
// letting go of it writes the step's trace lines and closes the patch files
// the step let go of. A slow console (a user selecting text in it blocks
// every write) or a slow close then holds up only the thread that runs the
// step, never the other threads' detours.
class StepScope {
 public:
  StepScope() { AcquireArchiveLock(); }
  ~StepScope() {
    redirect.TakeLines(text_, sizeof(text_));
    uint32_t closings[ReadRedirect::kMaxClosings];
    const size_t count = redirect.TakeClosings(closings);
    ReleaseArchiveLock();
    for (size_t i = 0; i < count; ++i) patchFiles.Close(closings[i]);
    if (text_[0] != '\0') Trace("%s", text_);
  }
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  char text_[ReadRedirect::kLineBytes];
};

void ScanAgainIfChanged(int32_t archive);

}  // namespace

void SetPatchFileOpenHook(PatchFileOpenHook hook) { openHook = hook; }

void NoteRequest(int32_t archive, int32_t entry) {
  const uint32_t thread = ThisThread();
  if (PatchFolderCheckDue(archive)) ScanAgainIfChanged(archive);
  StepScope step;
  redirect.NoteRequest(thread, archive, entry);
}

uint32_t ChooseRequestSize(const uint8_t* record, uint32_t entrySize) {
  const int32_t archive = static_cast<int32_t>(ReadLe32(record + host::kRecordArchiveOffset));
  const int32_t entry = static_cast<int32_t>(ReadLe32(record + host::kRecordEntryOffset));
  const uint32_t thread = ThisThread();
  StepScope step;
  return redirect.ChooseRequestSize(thread, archive, entry, entrySize);
}

uint32_t ChooseTableSize(uint32_t entrySize, uint32_t object, uint32_t index) {
  const uint32_t thread = ThisThread();
  StepScope step;
  PendingRequest named = {-1, static_cast<int32_t>(index)};
  for (int32_t n = 0; n < AfsArchiveSet::kSlotCount; ++n) {
    if (object != 0 && hostArchiveObjects[n] == object) named.archive = n;
  }
  return redirect.ChooseTableSize(thread, named, entrySize);
}

uint32_t LastTableSize() {
  const uint32_t thread = ThisThread();
  StepScope step;
  return redirect.TableSize(thread);
}

void BindPatchFile(uint32_t event) {
  const uint32_t thread = ThisThread();
  StepScope step;
  redirect.BindPatchFile(thread, event);
}

void RedirectReadJob(uint8_t* job) {
  if (ReadLe32(job + host::kJobRoutineOffset) != host::kFileReadJobRoutine) return;
  uint8_t* request =
      reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ReadLe32(job + host::kJobArgumentOffset)));
  const uint32_t event = ReadLe32(request + host::kRequestEventOffset);
  uint32_t file = 0;
  uint32_t position = 0;
  {
    ArchiveLock lock;
    if (!redirect.Redirection(event, &file, &position)) return;
  }
  // The request is the calling thread's own record.
  WriteLe32(request + host::kRequestFileOffset, file);
  WriteLe32(request + host::kRequestPositionOffset, position);
  WriteLe32(request + host::kRequestSecondPositionOffset, position);
}

void ReleasePatchFile(uint32_t handle) {
  StepScope step;
  redirect.ReleasePatchFile(handle);
}

void ForgetHostThread(uint32_t thread) {
  StepScope step;
  redirect.ForgetThread(thread);
}

namespace {

// The registration proper; the caller holds the scan lock.
bool RegisterScanned(int32_t archiveNumber, const char* fileName,
                     const std::vector<std::string>& patchFolders, uint32_t hostObject) {
  // Armed before the scan, so that a change made while it lists is seen.
  RegistrationWatch watch(archiveNumber, fileName, patchFolders);
  AfsArchive* archive = AfsArchiveSet::BuildArchive(archiveNumber, fileName, patchFolders);
  if (archive == nullptr) return false;
  AfsArchive* old = nullptr;
  bool installed = false;
  {
    ArchiveLock lock;
    installed = TheArchiveSet().Replace(archiveNumber, archive, fileName, &old, lock.Token());
    if (installed && hostObject != 0) {
      hostArchiveObjects[archiveNumber] = hostObject;
    }
  }
  AfsArchiveSet::Discard(old);
  if (installed) watch.Install();
  return installed;
}

// The host's registration, its line first; the caller holds the scan lock, so
// that each registration's lines stay together.
void RegisterTraced(int32_t archiveNumber, const char* fileName,
                    const std::vector<std::string>& patchFolders, uint32_t hostObject) {
  Trace("LoadAfs %d, %s\n", static_cast<int>(archiveNumber), fileName);
  RegisterScanned(archiveNumber, fileName, patchFolders, hostObject);
}

// The archive's patch folders changed since it was registered: it is
// registered again as the host's registration does it. The look is made under
// the scan lock, so that no registration comes between it and the scan.
// Runs inside the naming's detour: out of memory (the name's copy, the
// notifications' lists, the folder names of the scan) is taken as no change,
// never thrown into the game; a change it consumed stays owed.
void ScanAgainIfChanged(int32_t archive) {
  ScanLock scan;
  try {
    std::string fileName;
    const std::vector<std::string>* patchFolders = nullptr;
    if (!TakePatchFolderChange(archive, &fileName, &patchFolders)) return;
    Trace("AfsTrace: Patch folders of %s changed, scanned again\n", fileName.c_str());
    RegisterTraced(archive, fileName.c_str(), *patchFolders, 0);
  } catch (...) {
  }
}

}  // namespace

void LoadAfs(int32_t archiveNumber, const char* hostPath,
             const std::vector<std::string>& patchFolders, uint32_t hostObject) {
  const PathString path(hostPath);
  ScanLock scan;
  // Out of memory, the slot keeps what it held; nothing is thrown into the
  // game's registration.
  try {
    RegisterTraced(archiveNumber, path.FileName(), patchFolders, hostObject);
  } catch (...) {
  }
}

