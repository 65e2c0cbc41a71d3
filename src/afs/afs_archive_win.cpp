#include "afs/afs_archive.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/path_string.h"
#include "common/trace.h"

namespace {

// The per-archive folder of one configured folder: a relative folder lies in
// the product folder, an absolute one stands for itself; the archive's file
// name is appended. False when the configured text or a join would pass the
// path limit: such a folder is not scanned at all.
bool ArchiveFolder(const std::string& configured, const char* archiveName, bool productOk,
                   const PathString& product, PathString* folder) {
  if (configured.size() >= static_cast<std::size_t>(PathString::kCapacity) ||
      std::strlen(configured.c_str()) != configured.size()) {
    return false;
  }
  PathString base(configured.c_str());
  if (base.IsRelative()) {
    if (!productOk || !product.TryAppend(configured.c_str(), &base)) return false;
  }
  return base.TryAppend(archiveName, folder);
}

}  // namespace

bool PerArchiveFolder(const std::string& configured, const char* archiveName, PathString* folder) {
  PathString product;
  const bool productOk = GetExeFolder().TryAppend("korvalin", &product);
  return ArchiveFolder(configured, archiveName, productOk, product, folder);
}

bool AfsArchive::Open(uint8_t archiveNumber, const char* archivePath,
                      const std::vector<std::string>& patchFolders) {
  archiveNumber_ = archiveNumber;
  if (archivePath == nullptr || std::strlen(archivePath) >= static_cast<std::size_t>(PathString::kCapacity)) {
    Clear();
    return false;
  }
  std::FILE* file = std::fopen(archivePath, "rb");
  if (file == nullptr) {
    Clear();
    return false;
  }
  AfsFileSource source(file);
  const AfsTableResult read = LoadTable(source);
  std::fclose(file);
  if (read != AfsTableResult::Ok) return false;
  SetArchivePath(archivePath);

  const PathString archive(archivePath);
  const char* archiveName = archive.FileName();
  PathString product;
  const bool productOk = GetExeFolder().TryAppend("korvalin", &product);

  for (const std::string& configured : patchFolders) {
    PathString folder;
    if (!ArchiveFolder(configured, archiveName, productOk, product, &folder)) {
      if (observer_ != nullptr) {
        observer_->OnFolder(configured.c_str(), "", PatchFolderOutcome::PathTooLong);
      }
      continue;
    }
    if (!folder.Exists()) {
      if (observer_ != nullptr) {
        observer_->OnFolder(configured.c_str(), folder.CStr(), PatchFolderOutcome::Missing);
      }
      continue;
    }
    Trace("Init folder %s\n", folder.CStr());
    ScanPatchFolder(configured.c_str(), folder.CStr());
  }
  return true;
}

void AfsArchive::ScanPatchFolder(const char* configured, const char* folder) {
  // The folder is listed by its full path: the process's current folder is
  // the game's, and its other threads may open files relative to it at any
  // moment, so the scan never changes it.
  static const char kPattern[] = "*_*.*";
  char pattern[MAX_PATH];
  const std::size_t length = folder != nullptr ? std::strlen(folder) : 0;
  const bool separator = length > 0 && folder[length - 1] != '\\' && folder[length - 1] != '/';
  const bool fits = length + (separator ? 1 : 0) + sizeof(kPattern) <= sizeof(pattern);
  if (fits) {
    std::memcpy(pattern, folder, length);
    if (separator) pattern[length] = '\\';
    std::memcpy(pattern + length + (separator ? 1 : 0), kPattern, sizeof(kPattern));
  }
  WIN32_FIND_DATAA found;
  HANDLE listing = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  if (BeginPatchFolder(folder) && fits) {
    listing = FindFirstFileA(pattern, &found);
    error = listing == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  }
  // A folder without a matching name is listed all the same; one that cannot
  // be listed at all (a file of that name, no access) registers nothing.
  const bool listed = listing != INVALID_HANDLE_VALUE || error == ERROR_FILE_NOT_FOUND ||
                      error == ERROR_NO_MORE_FILES;
  if (observer_ != nullptr) {
    observer_->OnFolder(configured, folder,
                        listed ? PatchFolderOutcome::Scanned : PatchFolderOutcome::NotEntered);
  }
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    OfferListedName(found.cFileName, found.nFileSizeLow,
                    (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileA(listing, &found));
  FindClose(listing);
}
