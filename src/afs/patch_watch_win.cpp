#include "afs/patch_watch.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "afs/afs_archive.h"
#include "afs/afs_archive_set.h"
#include "common/exclusive_lock.h"
#include "common/path_string.h"

namespace {

// A per-archive folder reports a patch file added, removed, renamed, written
// or resized, and a folder made or removed among its files.
constexpr DWORD kFolderChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                 FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
// The parent of a per-archive folder reports folders only: one made where
// the folder did not exist, or the folder itself renamed or removed (a common
// way to switch a mod off). The log file that the registration's own lines go
// to may lie in that parent (the product folder), and a write there must not
// count.
constexpr DWORD kParentChanges = FILE_NOTIFY_CHANGE_DIR_NAME;
// How far up a missing folder's nearest existing parent is looked for.
constexpr int kMaxParentSteps = 32;

bool watching = false;

// Guards the slots' notifications and file names; the gates need no lock.
ProcessLock watchLock;

class WatchLock : public ExclusiveLock {
 public:
  WatchLock() : ExclusiveLock(&watchLock) {}
};

bool SamePath(const PathString& a, const PathString& b) { return std::strcmp(a.CStr(), b.CStr()) == 0; }

}  // namespace

// The change notifications over one registration's per-archive folders.
class PatchFolderWatch {
 public:
  PatchFolderWatch() = default;
  ~PatchFolderWatch() {
    for (HANDLE handle : handles_) FindCloseChangeNotification(handle);
  }
  PatchFolderWatch(const PatchFolderWatch&) = delete;
  PatchFolderWatch& operator=(const PatchFolderWatch&) = delete;

  // Watches `folder` and its parent (for the folder renamed or removed), or,
  // where it does not exist (or cannot be watched), its nearest existing
  // parent for a folder made in it. May throw std::bad_alloc.
  void Watch(const PathString& folder) {
    if (folder.Exists() && Arm(folder, kFolderChanges)) {
      const PathString parent = folder.RemoveFileSpec();
      if (parent.CStr()[0] != '\0' && !SamePath(parent, folder)) Arm(parent, kParentChanges);
      return;
    }
    PathString at = folder;
    for (int step = 0; step < kMaxParentSteps; ++step) {
      const PathString parent = at.RemoveFileSpec();
      if (parent.CStr()[0] == '\0' || SamePath(parent, at)) return;
      if (parent.Exists() && Arm(parent, kParentChanges)) return;
      at = parent;
    }
  }

  // Whether any notification fired; each that did is armed again. When
  // nothing changed this is one zero wait per 64 notifications.
  bool TakeChange() {
    bool changed = false;
    for (size_t from = 0; from < handles_.size(); from += MAXIMUM_WAIT_OBJECTS) {
      const DWORD count = static_cast<DWORD>(
          handles_.size() - from < MAXIMUM_WAIT_OBJECTS ? handles_.size() - from : MAXIMUM_WAIT_OBJECTS);
      const DWORD result = WaitForMultipleObjects(count, handles_.data() + from, FALSE, 0);
      if (result >= WAIT_OBJECT_0 + count) continue;
      changed = true;
      for (DWORD k = result - WAIT_OBJECT_0; k < count; ++k) {
        HANDLE handle = handles_[from + k];
        if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) FindNextChangeNotification(handle);
      }
    }
    return changed;
  }

 private:
  // Room for the new notification is made first, so that a failed
  // allocation (std::bad_alloc) leaves no handle open and the lists alike.
  bool Arm(const PathString& folder, DWORD filter) {
    for (size_t k = 0; k < targets_.size(); ++k) {
      if (filters_[k] == filter && SamePath(targets_[k], folder)) return true;
    }
    handles_.reserve(handles_.size() + 1);
    targets_.reserve(targets_.size() + 1);
    filters_.reserve(filters_.size() + 1);
    HANDLE handle = FindFirstChangeNotificationA(folder.CStr(), FALSE, filter);
    if (handle == INVALID_HANDLE_VALUE) return false;
    handles_.push_back(handle);
    targets_.push_back(folder);
    filters_.push_back(filter);
    return true;
  }

  std::vector<HANDLE> handles_;
  std::vector<PathString> targets_;
  std::vector<DWORD> filters_;
};

namespace {

struct WatchedSlot {
  PatchWatchGate gate;
  PatchFolderWatch* watch = nullptr;  // under watchLock
  std::string fileName;               // under watchLock
  const std::vector<std::string>* patchFolders = nullptr;  // under watchLock
  // Scans still owed to a change whose scan put no archive in place (the
  // archive could not be read): one at each later look, even without a new
  // change, up to kPatchRescanRetries. Under watchLock.
  int rescansOwed = 0;
};

WatchedSlot watched[AfsArchiveSet::kSlotCount];

bool IsSlot(int32_t slot) {
  return static_cast<uint32_t>(slot) < static_cast<uint32_t>(AfsArchiveSet::kSlotCount);
}

}  // namespace

void SetPatchFolderWatch(bool on) { watching = on; }

RegistrationWatch::RegistrationWatch(int32_t slot, const char* fileName,
                                     const std::vector<std::string>& patchFolders)
    : slot_(slot), patchFolders_(&patchFolders), watch_(nullptr) {
  if (!watching || !IsSlot(slot) || fileName == nullptr || fileName[0] == '\0') return;
  // Out of memory, the registration goes on unwatched: its archive is
  // served, and only a registration by the host looks at its folders again.
  try {
    fileName_ = fileName;
    watch_ = new (std::nothrow) PatchFolderWatch();
    if (watch_ == nullptr) return;
    for (const std::string& configured : patchFolders) {
      PathString folder;
      if (PerArchiveFolder(configured, fileName, &folder)) watch_->Watch(folder);
    }
  } catch (const std::bad_alloc&) {
    delete watch_;
    watch_ = nullptr;
  }
}

RegistrationWatch::~RegistrationWatch() { delete watch_; }

void RegistrationWatch::Install() {
  if (!watching || !IsSlot(slot_)) return;
  WatchedSlot& slot = watched[slot_];
  PatchFolderWatch* old = nullptr;
  {
    // Nothing here allocates: the name is swapped in. A registration without
    // notifications (an empty name, or out of memory) leaves the slot
    // unwatched, so that no later look scans another archive into it.
    WatchLock lock;
    old = slot.watch;
    slot.watch = watch_;
    slot.fileName.swap(fileName_);
    slot.patchFolders = patchFolders_;
    slot.rescansOwed = 0;
  }
  watch_ = nullptr;
  slot.gate.Restart(GetTickCount());
  delete old;
}

bool PatchFolderCheckDue(int32_t archive) {
  if (!watching || !IsSlot(archive)) return false;
  return watched[archive].gate.Claim(GetTickCount());
}

bool TakePatchFolderChange(int32_t archive, std::string* fileName,
                           const std::vector<std::string>** patchFolders) {
  if (!IsSlot(archive)) return false;
  WatchLock lock;
  WatchedSlot& slot = watched[archive];
  if (slot.watch == nullptr) return false;
  if (slot.watch->TakeChange()) {
    // Owed until a scan installs its archive (Install clears it).
    slot.rescansOwed = kPatchRescanRetries;
  } else if (slot.rescansOwed > 0) {
    --slot.rescansOwed;
  } else {
    return false;
  }
  *fileName = slot.fileName;
  *patchFolders = slot.patchFolders;
  return true;
}
