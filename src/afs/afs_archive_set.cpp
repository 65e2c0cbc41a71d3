#include "afs/afs_archive_set.h"

#include <cstring>

AfsArchiveSet::AfsArchiveSet() {
  for (int32_t i = 0; i < SlotCount; ++i) {
    slots_[i] = nullptr;
    std::memset(names_[i], 0, sizeof(names_[i]));
  }
}

AfsArchiveSet::~AfsArchiveSet() {
  for (int32_t i = 0; i < SlotCount; ++i) {
    delete slots_[i];
    slots_[i] = nullptr;
  }
}

AfsArchive* AfsArchiveSet::GetArchive(int32_t slot) const {
  const uint32_t n = static_cast<uint32_t>(slot);
  return n < static_cast<uint32_t>(SlotCount) ? slots_[n] : nullptr;
}

const char* AfsArchiveSet::ArchiveName(int32_t slot) const {
  const uint32_t n = static_cast<uint32_t>(slot);
  return n < static_cast<uint32_t>(SlotCount) ? names_[n] : "";
}

bool AfsArchiveSet::Install(int32_t slot, AfsArchive* archive, const char* fileName) {
  const uint32_t n = static_cast<uint32_t>(slot);
  if (n >= static_cast<uint32_t>(SlotCount)) {
    delete archive;
    return false;
  }
  AfsArchive* old = slots_[n];
  slots_[n] = archive;
  std::size_t length = fileName != nullptr ? std::strlen(fileName) : 0;
  if (length > static_cast<std::size_t>(NameCapacity - 1)) length = NameCapacity - 1;
  std::memset(names_[n], 0, sizeof(names_[n]));
  if (length > 0) std::memcpy(names_[n], fileName, length);
  delete old;
  return true;
}

namespace {
AfsArchiveSet theArchiveSet;
}  // namespace

AfsArchiveSet& TheArchiveSet() { return theArchiveSet; }
