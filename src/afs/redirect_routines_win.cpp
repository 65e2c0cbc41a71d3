#include "afs/redirect_routines.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "afs/afs_archive.h"
#include "afs/afs_archive_set.h"
#include "afs/patch_watch.h"
#include "afs/read_redirect.h"
#include "patch/host_addresses.h"
#include "startup/trace.h"

namespace {

// One lock over the archive slots and the read redirection state.
SRWLOCK archiveLock = SRWLOCK_INIT;

class ArchiveLock {
 public:
  ArchiveLock() { AcquireSRWLockExclusive(&archiveLock); }
  ~ArchiveLock() { ReleaseSRWLockExclusive(&archiveLock); }
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;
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

HANDLE ToHandle(uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

class WindowsPatchFiles : public PatchFiles {
 public:
  // Read sharing, so that two requests for one entry each read their own
  // handle; an existing file only, so that a patch file removed after the
  // scan is never created anew (empty) in the patch folder.
  bool Open(const char* path, uint32_t* handle, uint32_t* size) override {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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

ArchiveSetSource archiveSource;
WindowsPatchFiles patchFiles;
ReadRedirect redirect(archiveSource, patchFiles);

uint32_t Field(const uint8_t* record, uint32_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, record + offset, 4);
  return value;
}

// The host thread running the step: each thread's load is its own.
uint32_t ThisThread() { return static_cast<uint32_t>(GetCurrentThreadId()); }

// The archive's patch folders changed since it was registered: it is
// registered again as the host's registration does it, under the same lock,
// so that no registration of the host comes between the look and the scan.
void ScanAgainIfChanged(int32_t archive) {
  ArchiveLock lock;
  std::string fileName;
  if (!TakePatchFolderChange(archive, &fileName)) return;
  Trace("AfsTrace: Patch folders of %s changed, scanned again\n", fileName.c_str());
  LoadAfs(archive, fileName.c_str());
}

}  // namespace

void NoteRequest(int32_t archive, int32_t entry) {
  const uint32_t thread = ThisThread();
  if (PatchFolderCheckDue(archive)) ScanAgainIfChanged(archive);
  ArchiveLock lock;
  redirect.NoteRequest(thread, archive, entry);
}

uint32_t ChooseRequestSize(const uint8_t* record, uint32_t entrySize) {
  const int32_t archive = static_cast<int32_t>(Field(record, host::kRecordArchiveOffset));
  const int32_t entry = static_cast<int32_t>(Field(record, host::kRecordEntryOffset));
  const uint32_t thread = ThisThread();
  ArchiveLock lock;
  return redirect.ChooseRequestSize(thread, archive, entry, entrySize);
}

uint32_t ChooseTableSize(uint32_t entrySize) {
  const uint32_t thread = ThisThread();
  ArchiveLock lock;
  return redirect.ChooseTableSize(thread, entrySize);
}

uint32_t LastTableSize() {
  const uint32_t thread = ThisThread();
  ArchiveLock lock;
  return redirect.TableSize(thread);
}

void BindPatchFile(uint32_t event) {
  const uint32_t thread = ThisThread();
  ArchiveLock lock;
  redirect.BindPatchFile(thread, event);
}

void RedirectReadJob(uint8_t* job) {
  if (Field(job, host::kJobRoutineOffset) != host::kFileReadJobRoutine) return;
  uint8_t* request =
      reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Field(job, host::kJobArgumentOffset)));
  ArchiveLock lock;
  redirect.RedirectRequest(request);
}

void ReleasePatchFile(uint32_t handle) {
  ArchiveLock lock;
  redirect.ReleasePatchFile(handle);
}

void RegisterArchive(int32_t archiveNumber, const char* hostPath) {
  ArchiveLock lock;
  LoadAfs(archiveNumber, hostPath);
}

