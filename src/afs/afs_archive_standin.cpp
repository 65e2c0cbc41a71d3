// Temporary stand-in (to be replaced).
#include "afs/afs_archive.h"
#include "afs/afs_archive_set.h"
#include "startup/trace.h"

AfsArchive::AfsArchive() = default;
AfsArchive::~AfsArchive() = default;
bool AfsArchive::Open(uint8_t, const char*, const std::vector<std::string>&) { return false; }
bool AfsArchive::IsPatched(int32_t) const { return false; }
const char* AfsArchive::PatchPath(int32_t) const { return ""; }
uint32_t AfsArchive::PatchedSize(int32_t) const { return 0; }

AfsArchiveSet::AfsArchiveSet() = default;
AfsArchiveSet::~AfsArchiveSet() = default;
bool AfsArchiveSet::LoadArchive(int32_t, const char*, const std::vector<std::string>&) {
  return false;
}
AfsArchive* AfsArchiveSet::GetArchive(int32_t) const { return nullptr; }
const char* AfsArchiveSet::ArchiveName(int32_t) const { return ""; }

AfsArchiveSet& TheArchiveSet() {
  static AfsArchiveSet set;
  return set;
}
void LoadAfs(int32_t archiveNumber, const char* hostPath) {
  Trace("LoadAfs %d, %s\n", archiveNumber, hostPath);
}
