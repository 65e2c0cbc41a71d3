#pragma once
// korvalin-afs: lists an AFS archive's entries and writes them out as patch
// files that the plug-in takes for the same entries. The archive is read
// with the plug-in's own table code, so an archive it refuses is refused
// here too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/afs_game_table.h"
#include "afs/afs_names.h"

namespace afstool {

struct Entry {
  uint32_t index = 0;
  uint32_t position = 0;
  uint32_t size = 0;
  bool hasName = false;
  AfsNameRecord name;
  bool adx = false;          // its name ends in .adx or its bytes are ADX sound
  std::string patchFile;     // the patch file name that extract writes
  bool sanitised = false;    // characters of its name were replaced in patchFile
  bool beyondFile = false;   // position + size pass the end of the archive
};

struct Archive {
  std::string path;
  std::string file;  // the file name, e.g. X.afs
  uint64_t fileSize = 0;
  int openError = 0;  // errno of a file that could not be opened; 0 when the system gave none
  // The table as a 32-bit game reads it: why it was refused, the count the
  // header gives, and whether the game could not hold it.
  AfsGameTable table;
  uint32_t entryCount = 0;
  uint32_t blockSize = 0;
  AfsNameTableResult names = AfsNameTableResult::Absent;
  uint32_t namesPosition = 0;
  uint32_t namesSize = 0;
  std::vector<Entry> entries;
};

// Why ReadArchive gave no archive.
enum class ReadResult {
  Ok,          // the table was read: the entries are listed
  NoSuchFile,  // nothing is at the path
  Folder,      // the path names a folder
  NotOpened,   // a file that cannot be opened (Archive::openError)
  Refused,     // the plug-in refuses the table (Archive::table says why)
};

// Reads the archive at `path`: its table as the plug-in in a 32-bit game
// reads it, its name table when it has one, and each entry's patch file
// name. On any result but Ok, `*archive` holds the path, the file's size and
// what was learnt of the failure, and no entries.
ReadResult ReadArchive(const std::string& path, Archive* archive);

// The line korvalin-afs prints for a failed read: the path, what is wrong
// and, for a refused archive, that its patch files are never used.
std::string ReadFailureText(const Archive& archive, ReadResult result);

std::string ListText(const Archive& archive);
std::string ListJson(const Archive& archive);
std::string ErrorJson(const std::string& message);

struct ExtractOptions {
  std::vector<uint32_t> entries;  // empty: every entry
  std::string to;                 // the folder given with --to; empty: the current folder
  bool force = false;             // replace files that exist
};

// Where extract writes: `to` itself, or, when `to` is a game folder (it
// holds img\ or korvalin\), korvalin\<first PatchFolder of AFSPatch>\<archive
// file name>\ in it. False, with `*error`, when a game folder's korvalin.xml
// names no patch folder.
bool TargetFolder(const std::string& to, const std::string& archiveFile, std::string* folder,
                  bool* gameFolder, std::string* error);

// Writes the chosen entries into `folder` (made when missing, and only when
// something is to be written there). Each file is written under a temporary
// name and renamed when complete, so a failed write leaves nothing under the
// final name. A file that exists is kept unless `force`. A line for each file
// written goes to `out`, a line for each entry not written to `errors`,
// progress to `progress` (null: none). The entries written are appended to
// `*written` when it is not null. Answers the exit status: 0 all written, 1
// some not.
int Extract(const Archive& archive, const ExtractOptions& options, const std::string& folder,
            std::FILE* out, std::FILE* errors, std::FILE* progress, std::vector<uint32_t>* written = nullptr);

// After an extraction into the game folder `gameFolder` (written into
// `folder`), scans the archive's patch folders as the checker does and says
// for each entry of `written` which file the plug-in serves it from (to
// `out`). Warns (to `errors`) when a new file shadows another one, naming
// both, and when a new file is not used: another file of an earlier folder,
// or one met first in the same folder, serves its entry, AFSPatch is off, or
// the plug-in would ignore it. Answers 1 when some new file is not used,
// else 0: shadowing an older file is how a new one takes over its entry.
int ReportServing(const Archive& archive, const std::string& gameFolder, const std::string& folder,
                  const std::vector<uint32_t>& written, std::FILE* out, std::FILE* errors);

// Bytes as people read them: "512 bytes", "3.4 KiB", "12.0 MiB".
std::string SizeText(uint64_t bytes);

}  // namespace afstool
