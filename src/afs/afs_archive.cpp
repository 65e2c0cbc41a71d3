#include "afs/afs_archive.h"

#include <cstring>
#include <new>

#include "common/little_endian.h"
#include "startup/trace.h"

namespace {

// Above this block size the file is first checked to hold the whole table,
// so that a count that lies cannot make us allocate a large block for a
// small file. Real archives stay below it and are read with one read.
constexpr uint32_t kProbeAbove = 1u << 20;

std::size_t PositionOffset(int32_t index) { return 8u + 8u * static_cast<std::size_t>(index); }
std::size_t SizeOffset(int32_t index) { return PositionOffset(index) + 4u; }

}  // namespace

AfsArchive::AfsArchive() {}

AfsArchive::~AfsArchive() {}

void AfsArchive::Clear() {
  asRead_.reset();
  patched_.reset();
  paths_.reset();
  origin_.reset();
  entryCount_ = 0;
  blockSize_ = 0;
  archivePath_.clear();
  folder_[0] = '\0';
  folderSet_ = false;
  folderScan_ = 0;
}

bool AfsArchive::InTable(int32_t index) const {
  return asRead_ != nullptr && index >= 0 && static_cast<uint32_t>(index) < entryCount_;
}

bool AfsArchive::IsPatched(int32_t index) const {
  if (index == -1 || !InTable(index)) return false;
  // A registered entry always has a path; a position of 0xFFFFFFFF that an
  // archive itself holds does not make its entry replaced.
  return ReadLe32(asRead_.get() + PositionOffset(index)) == kAfsReplacedMark &&
         paths_[static_cast<std::size_t>(index) * kAfsPathSlotBytes] != '\0';
}

void AfsArchive::Poison() {
  if (asRead_ == nullptr) return;
  std::memset(asRead_.get(), 0xFF, blockSize_);
  if (patched_ != nullptr) std::memset(patched_.get(), 0xFF, blockSize_);
  if (paths_ != nullptr) {
    const std::size_t length = std::strlen(kPoisonPath) + 1;
    for (uint32_t i = 0; i < entryCount_; ++i) {
      std::memcpy(paths_.get() + static_cast<std::size_t>(i) * kAfsPathSlotBytes, kPoisonPath, length);
    }
  }
}

const char* AfsArchive::PatchPath(int32_t index) const {
  if (!IsPatched(index)) return "";
  return paths_.get() + static_cast<std::size_t>(index) * kAfsPathSlotBytes;
}

uint32_t AfsArchive::PatchedSize(int32_t index) const {
  if (!InTable(index)) return 0;
  return ReadLe32(patched_.get() + SizeOffset(index));
}

uint32_t AfsArchive::EntryPosition(int32_t index) const {
  if (!InTable(index)) return 0;
  return ReadLe32(asRead_.get() + PositionOffset(index));
}

uint32_t AfsArchive::EntrySize(int32_t index) const {
  if (!InTable(index)) return 0;
  return ReadLe32(asRead_.get() + SizeOffset(index));
}

AfsTableResult AfsArchive::LoadTable(AfsByteSource& source) {
  const uint8_t number = archiveNumber_;
  Clear();
  archiveNumber_ = number;

  uint8_t header[8];
  if (source.ReadAt(0, header, sizeof(header)) != sizeof(header)) return AfsTableResult::ShortHeader;
  if (ReadLe32(header) != kAfsMagic) return AfsTableResult::BadMagic;
  const uint32_t count = ReadLe32(header + 4);
  uint32_t tableBytes = 0;
  uint32_t block = 0;
  if (count > kAfsMaxEntries || !AfsTableBytes(count, &tableBytes) || !AfsBlockSize(count, &block)) {
    return AfsTableResult::CountTooLarge;
  }
  if (block > kProbeAbove) {
    uint8_t last = 0;
    if (source.ReadAt(tableBytes - 1, &last, 1) != 1) return AfsTableResult::TableBeyondFile;
  }

  std::unique_ptr<uint8_t[]> asRead(new (std::nothrow) uint8_t[block]);
  if (asRead == nullptr) return AfsTableResult::NoMemory;
  const std::size_t got = source.ReadAt(0, asRead.get(), block);
  if (got < tableBytes) return AfsTableResult::TableBeyondFile;
  std::memset(asRead.get() + got, 0, block - got);

  std::unique_ptr<uint8_t[]> patched(new (std::nothrow) uint8_t[block]);
  std::unique_ptr<char[]> paths(
      new (std::nothrow) char[static_cast<std::size_t>(count) * kAfsPathSlotBytes + 1]);
  std::unique_ptr<uint32_t[]> origin(new (std::nothrow) uint32_t[count + 1u]);
  if (patched == nullptr || paths == nullptr || origin == nullptr) return AfsTableResult::NoMemory;
  std::memcpy(patched.get(), asRead.get(), block);
  // An empty slot is an entry without a patch file.
  for (uint32_t i = 0; i < count; ++i) paths[static_cast<std::size_t>(i) * kAfsPathSlotBytes] = '\0';

  asRead_ = std::move(asRead);
  patched_ = std::move(patched);
  paths_ = std::move(paths);
  origin_ = std::move(origin);
  entryCount_ = count;
  blockSize_ = block;
  return AfsTableResult::Ok;
}

bool AfsArchive::BeginPatchFolder(const char* folder) {
  ++folderScan_;
  folder_[0] = '\0';
  folderSet_ = false;
  const std::size_t n = folder != nullptr ? std::strlen(folder) : 0;
  if (n == 0 || n >= sizeof(folder_)) return false;
  std::memcpy(folder_, folder, n + 1);
  folderSet_ = true;
  return true;
}

bool AfsArchive::RegisterPatch(int32_t index, const char* path, uint32_t size) {
  if (!InTable(index) || IsPatched(index)) return false;
  const std::size_t length = path != nullptr ? std::strlen(path) : 0;
  if (length == 0 || length >= kAfsPathSlotBytes) return false;
  char* slot = paths_.get() + static_cast<std::size_t>(index) * kAfsPathSlotBytes;
  std::memcpy(slot, path, length + 1);
  WriteLe32(asRead_.get() + PositionOffset(index), kAfsReplacedMark);
  WriteLe32(patched_.get() + SizeOffset(index), size);
  origin_[index] = folderScan_;
  Trace("Init patch file %d, %d, %s\n", static_cast<int>(archiveNumber_), static_cast<int>(index),
        slot);
  return true;
}

PatchFileOutcome AfsArchive::OfferPatchFile(const char* name, uint32_t size) {
  PatchFileOutcome outcome = PatchFileOutcome::Registered;
  int32_t index = -1;
  const PatchNameResult parsed = ParsePatchName(name, &index);
  if (!IsOpen()) {
    outcome = PatchFileOutcome::NotOpened;
  } else if (parsed == PatchNameResult::OutOfRange) {
    outcome = PatchFileOutcome::IndexOutOfRange;
  } else if (parsed != PatchNameResult::Match) {
    outcome = PatchFileOutcome::BadName;
  } else if (!InTable(index)) {
    outcome = PatchFileOutcome::IndexOutOfRange;
  } else if (IsPatched(index)) {
    outcome = origin_[index] == folderScan_ ? PatchFileOutcome::ShadowedInSameFolder
                                            : PatchFileOutcome::ShadowedByEarlierFolder;
  } else {
    // The folder joined with the name, with one backslash between them.
    char path[kAfsPathSlotBytes];
    const std::size_t folderLength = std::strlen(folder_);
    const bool separator =
        folderLength > 0 && folder_[folderLength - 1] != '\\' && folder_[folderLength - 1] != '/';
    const std::size_t nameLength = std::strlen(name);
    const std::size_t total = folderLength + (separator ? 1 : 0) + nameLength;
    if (!folderSet_ || total >= sizeof(path)) {
      outcome = PatchFileOutcome::PathTooLong;
    } else {
      std::memcpy(path, folder_, folderLength);
      std::size_t at = folderLength;
      if (separator) path[at++] = '\\';
      std::memcpy(path + at, name, nameLength + 1);
      RegisterPatch(index, path, size);
    }
  }
  if (observer_ != nullptr) observer_->OnFile(name != nullptr ? name : "", size, index, outcome);
  return outcome;
}

bool AfsArchive::OfferListedName(const char* name, uint32_t size, bool isFolder) {
  if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  if (isFolder) {
    if (observer_ != nullptr) {
      int32_t index = -1;
      ParsePatchName(name, &index);
      observer_->OnFile(name, size, index, PatchFileOutcome::NotAFile);
    }
    return true;
  }
  OfferPatchFile(name, size);
  return true;
}
