#include "afs/afs_patch.h"

namespace {
std::vector<std::string>* keptFolders = nullptr;
}

void InstallAfsPatch(std::vector<std::string>* patchFolders) {
  // The archive detours are not written yet; the folder list is kept for them.
  keptFolders = patchFolders;
}

const std::vector<std::string>& KeptPatchFolders() {
  static const std::vector<std::string> none;
  return keptFolders != nullptr ? *keptFolders : none;
}
