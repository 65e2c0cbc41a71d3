#pragma once
// The process-wide table from the host's archive numbers (0 to 16) to the
// archives read for them, with each archive's file name for diagnostics.
#include <cstdint>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/archive_lock.h"

class AfsArchiveSet {
 public:
  static constexpr int32_t kSlotCount = 17;
  static constexpr int kNameCapacity = 17;  // 16 characters and the terminator

  AfsArchiveSet();
  virtual ~AfsArchiveSet();

  AfsArchiveSet(const AfsArchiveSet&) = delete;
  AfsArchiveSet& operator=(const AfsArchiveSet&) = delete;

  // Reads the archive `fileName` from the img folder beside the host
  // executable and indexes its patch folders. True when `slot` now holds the
  // fresh archive; on false the slot keeps what it had.
  bool LoadArchive(int32_t slot, const char* fileName, const std::vector<std::string>& patchFolders);

  // The first half of LoadArchive, which touches no slot: reads the archive
  // `fileName` from the img folder and indexes its patch folders (tracing
  // their lines). Answers the new archive, which the caller owns and passes
  // to Install, or null (slot outside 0 to 16, no such archive, no memory).
  static AfsArchive* BuildArchive(int32_t slot, const char* fileName,
                                  const std::vector<std::string>& patchFolders);

  // The archive in `slot` (compared as unsigned), or null.
  AfsArchive* GetArchive(int32_t slot) const;
  // The file name under which `slot` was last loaded, cut to 16 characters;
  // "" for a slot never loaded and outside 0 to 16.
  const char* ArchiveName(int32_t slot) const;

  // Puts an opened archive into `slot` under `fileName`, under the archive
  // lock; the archive the slot held is destroyed only after the new one is
  // in place, outside the lock. False (and `archive` destroyed) when the slot
  // is outside 0 to 16.
  bool Install(int32_t slot, AfsArchive* archive, const char* fileName);
  // The same with the archive lock held by the caller (`held`), and the
  // archive the slot held (or null) handed to the caller through `old`
  // instead of being destroyed: the caller destroys it with Discard after it
  // let go of the lock.
  bool Replace(int32_t slot, AfsArchive* archive, const char* fileName, AfsArchive** old,
               const ArchiveLockToken& held);
  // Destroys an archive taken out of a slot. In test runs (the environment
  // variable KORVALIN_POISON_FREED_ARCHIVES set) its tables are first filled
  // with a pattern, so that a read of it after the swap shows (see
  // AfsArchive::Poison).
  static void Discard(AfsArchive* archive);

 private:
  AfsArchive* slots_[kSlotCount];
  char names_[kSlotCount][kNameCapacity];
};

// The one archive set of the process, built when the library is loaded.
AfsArchiveSet& TheArchiveSet();
