#include "afs/afs_archive_set.h"

#include <cstring>
#include <new>

#include "common/path_string.h"

AfsArchive* AfsArchiveSet::BuildArchive(int32_t slot, const char* fileName,
                                        const std::vector<std::string>& patchFolders) {
  if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kSlotCount)) return nullptr;
  if (fileName == nullptr || fileName[0] == '\0') return nullptr;
  // The archive is read from the img folder beside the host executable; a
  // name that would not fit in a path is refused rather than cut.
  PathString images;
  PathString archivePath;
  if (!GetExeFolder().TryAppend("img", &images) || !images.TryAppend(fileName, &archivePath)) {
    return nullptr;
  }
  AfsArchive* archive = new (std::nothrow) AfsArchive();
  if (archive == nullptr) return nullptr;
  if (!archive->Open(static_cast<uint8_t>(slot), archivePath.CStr(), patchFolders)) {
    delete archive;
    return nullptr;
  }
  return archive;
}

bool AfsArchiveSet::LoadArchive(int32_t slot, const char* fileName,
                                const std::vector<std::string>& patchFolders) {
  AfsArchive* archive = BuildArchive(slot, fileName, patchFolders);
  return archive != nullptr && Install(slot, archive, fileName);
}
