#pragma once
// Temporary stand-in (to be replaced).
#include <cstdint>
#include <string>
#include <vector>

class AfsArchive {
 public:
  AfsArchive();
  virtual ~AfsArchive();
  bool Open(uint8_t archiveNumber, const char* archivePath,
            const std::vector<std::string>& patchFolders);
  bool IsPatched(int32_t index) const;
  const char* PatchPath(int32_t index) const;
  uint32_t PatchedSize(int32_t index) const;
};
