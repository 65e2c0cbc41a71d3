#include "afs/afs_archive_set.h"

#include <cstdlib>
#include <cstring>

AfsArchiveSet::AfsArchiveSet() {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    slots_[i] = nullptr;
    std::memset(names_[i], 0, sizeof(names_[i]));
  }
}

AfsArchiveSet::~AfsArchiveSet() {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    delete slots_[i];
    slots_[i] = nullptr;
  }
}

AfsArchive* AfsArchiveSet::GetArchive(int32_t slot) const {
  const uint32_t n = static_cast<uint32_t>(slot);
  return n < static_cast<uint32_t>(kSlotCount) ? slots_[n] : nullptr;
}

const char* AfsArchiveSet::ArchiveName(int32_t slot) const {
  const uint32_t n = static_cast<uint32_t>(slot);
  return n < static_cast<uint32_t>(kSlotCount) ? names_[n] : "";
}

bool AfsArchiveSet::Install(int32_t slot, AfsArchive* archive, const char* fileName) {
  AfsArchive* old = nullptr;
  bool installed = false;
  {
    ArchiveLock lock;
    installed = Replace(slot, archive, fileName, &old, lock.Token());
  }
  Discard(old);
  return installed;
}

void AfsArchiveSet::Discard(AfsArchive* archive) {
  if (archive == nullptr) return;
  // Read at each discard, which follows a whole folder scan: the test runs
  // that set it are the only ones that pay for the fill.
  if (std::getenv("KORVALIN_POISON_FREED_ARCHIVES") != nullptr) archive->Poison();
  delete archive;
}

bool AfsArchiveSet::Replace(int32_t slot, AfsArchive* archive, const char* fileName,
                            AfsArchive** old, const ArchiveLockToken&) {
  *old = nullptr;
  const uint32_t n = static_cast<uint32_t>(slot);
  if (n >= static_cast<uint32_t>(kSlotCount)) {
    delete archive;
    return false;
  }
  *old = slots_[n];
  slots_[n] = archive;
  std::size_t length = fileName != nullptr ? std::strlen(fileName) : 0;
  if (length > static_cast<std::size_t>(kNameCapacity - 1)) length = kNameCapacity - 1;
  std::memset(names_[n], 0, sizeof(names_[n]));
  if (length > 0) std::memcpy(names_[n], fileName, length);
  return true;
}

namespace {
AfsArchiveSet theArchiveSet;
}  // namespace

AfsArchiveSet& TheArchiveSet() { return theArchiveSet; }
