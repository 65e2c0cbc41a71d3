#pragma once
// One AFS archive as the host opened it: a copy of its header and table of
// contents, and the index of the loose patch files that replace some of its
// entries. Built and opened once, read-only afterwards.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "afs/afs_format.h"

// What became of one file offered to an archive's patch index. The trace
// lines do not depend on it; it is there for reports (tests, the checking
// tool) through a PatchScanObserver.
enum class PatchFileOutcome {
  Registered,              // the file now replaces its entry
  BadName,                 // the name does not follow the patch file rule
  IndexOutOfRange,         // the entry number is below 0 or not below N
  ShadowedByEarlierFolder, // a file of an earlier folder already replaces the entry
  ShadowedInSameFolder,    // an earlier file of the same folder already replaces it
  PathTooLong,             // folder and name together pass 259 characters
  NotAFile,                // a folder whose name follows the rule
  NotOpened,               // the archive has no table (never opened or refused)
};

// Why a configured patch folder gave no files.
enum class PatchFolderOutcome {
  Scanned,      // it exists and was listed
  Missing,      // the per-archive folder does not exist
  PathTooLong,  // the joined path would pass 259 characters: not scanned
  NotEntered,   // it exists but could not be listed (not a folder, no access)
};

// Receives what a scan did, folder by folder and file by file.
class PatchScanObserver {
 public:
  virtual ~PatchScanObserver() {}
  // `configured` is the text of the configuration; `folder` the per-archive
  // folder's full path, empty when it could not be formed.
  virtual void OnFolder(const char* configured, const char* folder, PatchFolderOutcome outcome) {}
  // `index` is meaningful unless the outcome is BadName or NotOpened.
  virtual void OnFile(const char* name, uint32_t size, int32_t index, PatchFileOutcome outcome) = 0;
};

// Why Open or LoadTable refused an archive.
enum class AfsTableResult {
  Ok,              // the table was read: the archive serves its entries
  NotOpened,       // the file could not be opened
  ShortHeader,     // fewer than 8 bytes
  BadMagic,        // the first 4 bytes are not "AFS" and a zero byte
  CountTooLarge,   // 8 + 8N, B or 260 N does not fit in 32 bits
  TableBeyondFile, // the file ends before its table of 8 + 8N bytes does
  NoMemory,        // the copies or the path table could not be allocated
};

class AfsArchive {
 public:
  AfsArchive();
  virtual ~AfsArchive();

  AfsArchive(const AfsArchive&) = delete;
  AfsArchive& operator=(const AfsArchive&) = delete;

  // Reads the archive's header and table of contents and indexes the patch
  // files of every configured folder. True when the archive was read.
  bool Open(uint8_t archiveNumber, const char* archivePath,
            const std::vector<std::string>& patchFolders);

  // The patch path that every entry of a poisoned archive gives; no file can
  // have it.
  static constexpr const char* kPoisonPath = "<freed archive>";
  // Fills the tables with a pattern before the archive is freed: every entry
  // then reads as replaced by kPoisonPath, so that a read of an archive
  // already swapped out of its slot shows as a "Cannot open" line with that
  // path instead of passing for the old archive.
  void Poison();

  bool IsPatched(int32_t index) const;
  // Full path of the patch file of a replaced entry; "" for any other index.
  const char* PatchPath(int32_t index) const;
  // Size of the patch file of a replaced entry (the size field of the
  // patched copy); for an entry not replaced, the archive's own size; 0
  // outside the table.
  //
  // This is the size the file had at the scan. Loads do not hand it to the
  // game: the read redirection opens the patch file at the load's first size
  // step and hands the game the size of the file it opened (ReadRedirect in
  // read_redirect.h), because the game reads exactly the size it is given
  // into a buffer of that size, and a modder may replace, grow or shorten a
  // patch file while the game runs, long after its archive was scanned.
  uint32_t PatchedSize(int32_t index) const;

  // The steps of Open, for the shell, tests and tools.
  //
  // Reads the header and table from `source`: 8 bytes first, then B bytes
  // from the start in one read. An archive is refused (and this object left
  // without a table) when the magic is wrong, when 8 + 8N, B or 260 N does
  // not fit in 32 bits, or when the file ends before its 8 + 8N bytes of
  // header and table. Bytes of the block past the end of the file are zero.
  AfsTableResult LoadTable(AfsByteSource& source);
  // Starts the scan of one per-archive folder: files offered from now on are
  // joined to `folder`. Traces nothing. A folder of 260 characters or more
  // (or none) is refused: false, no folder is set, and every file offered
  // until a folder is accepted is PathTooLong, so that no file is ever
  // registered under a cut or bare relative path.
  bool BeginPatchFolder(const char* folder);
  // One listed name of the current folder with the low 32 bits of its size:
  // the name rule, the join with the folder, then RegisterPatch.
  PatchFileOutcome OfferPatchFile(const char* name, uint32_t size);
  // One entry of a folder listing, as the listing gives it: "." and ".." are
  // passed over (false), a folder is reported as NotAFile, a file goes to
  // OfferPatchFile. The Windows scan and the checking tool share it.
  bool OfferListedName(const char* name, uint32_t size, bool isFolder);
  // Replaces entry `index` by the file at `path` unless the index is out of
  // range or already replaced; traces "Init patch file %d, %d, %s\n".
  bool RegisterPatch(int32_t index, const char* path, uint32_t size);

  void SetObserver(PatchScanObserver* observer) { observer_ = observer; }
  PatchScanObserver* Observer() const { return observer_; }
  void SetArchiveNumber(uint8_t number) { archiveNumber_ = number; }

  bool IsOpen() const { return asRead_ != nullptr; }
  uint8_t ArchiveNumber() const { return archiveNumber_; }
  uint32_t EntryCount() const { return entryCount_; }
  uint32_t BlockSize() const { return blockSize_; }
  const std::string& ArchivePath() const { return archivePath_; }
  void SetArchivePath(const char* path) { archivePath_ = path != nullptr ? path : ""; }
  // The two B-byte copies (null before a table is loaded).
  const uint8_t* AsReadCopy() const { return asRead_.get(); }
  const uint8_t* PatchedCopy() const { return patched_.get(); }
  // Position and size fields of entry `index` in the as-read copy (0 outside
  // the table); a replaced entry's position is 0xFFFFFFFF.
  uint32_t EntryPosition(int32_t index) const;
  uint32_t EntrySize(int32_t index) const;
  // The per-archive folder being scanned, or "" (none begun, or refused).
  const char* CurrentPatchFolder() const { return folder_; }

 private:
  bool InTable(int32_t index) const;
  void Clear();
  void ScanPatchFolder(const char* configured, const char* folder);

  // As-read and patched copies, B bytes each, and the patch path table,
  // N slots of 260 bytes.
  std::unique_ptr<uint8_t[]> asRead_;
  std::unique_ptr<uint8_t[]> patched_;
  std::unique_ptr<char[]> paths_;
  // Which folder scan registered each replaced entry (for reports only).
  std::unique_ptr<uint32_t[]> origin_;
  uint8_t archiveNumber_ = 0;
  uint32_t entryCount_ = 0;
  uint32_t blockSize_ = 0;
  std::string archivePath_;
  PatchScanObserver* observer_ = nullptr;
  char folder_[kAfsPathSlotBytes] = {};
  bool folderSet_ = false;
  uint32_t folderScan_ = 0;
};

class PathString;

// The per-archive folder of the configured patch folder `configured` for the
// archive file `archiveName` (Windows side): a relative folder lies in the
// product folder, an absolute one stands for itself, and the archive's file
// name is appended. False, `folder` untouched, when the text or a join would
// pass 259 characters: such a folder is never scanned.
bool PerArchiveFolder(const std::string& configured, const char* archiveName, PathString* folder);
