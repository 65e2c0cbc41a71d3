#include "afs/afs_archive_set.h"

#include <cstring>
#include <new>

#include "afs/afs_patch.h"
#include "afs/patch_watch.h"
#include "startup/path_string.h"
#include "startup/trace.h"

bool AfsArchiveSet::LoadArchive(int32_t slot, const char* fileName,
                                const std::vector<std::string>& patchFolders) {
  if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(SlotCount)) return false;
  if (fileName == nullptr || fileName[0] == '\0') return false;
  // The archive is read from the img folder beside the host executable; a
  // name that would not fit in a path is refused rather than cut.
  PathString images;
  PathString archivePath;
  if (!GetExeFolder().TryAppend("img", &images) || !images.TryAppend(fileName, &archivePath)) {
    return false;
  }
  AfsArchive* archive = new (std::nothrow) AfsArchive();
  if (archive == nullptr) return false;
  if (!archive->Open(static_cast<uint8_t>(slot), archivePath.CStr(), patchFolders)) {
    delete archive;
    return false;
  }
  return Install(slot, archive, fileName);
}

void LoadAfs(int32_t archiveNumber, const char* hostPath) {
  const PathString path(hostPath);
  const char* fileName = path.FileName();
  Trace("LoadAfs %d, %s\n", static_cast<int>(archiveNumber), fileName);
  // Armed before the scan, so that a change made while it lists is seen.
  RegistrationWatch watch(archiveNumber, fileName, KeptPatchFolders());
  if (TheArchiveSet().LoadArchive(archiveNumber, fileName, KeptPatchFolders())) watch.Install();
}
