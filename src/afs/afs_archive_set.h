#pragma once
// Temporary stand-in (to be replaced).
#include <cstdint>
#include <string>
#include <vector>

#include "afs/afs_archive.h"

class AfsArchiveSet {
 public:
  AfsArchiveSet();
  virtual ~AfsArchiveSet();
  bool LoadArchive(int32_t slot, const char* fileName, const std::vector<std::string>& patchFolders);
  AfsArchive* GetArchive(int32_t slot) const;
  const char* ArchiveName(int32_t slot) const;
};

AfsArchiveSet& TheArchiveSet();
void LoadAfs(int32_t archiveNumber, const char* hostPath);
