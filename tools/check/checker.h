#pragma once
// korvalin-check: reads a game folder the way the library will when the game
// starts (korvalin\korvalin.xml, the list files, the archives in img\ and the
// patch folders) with the library's own reading code, and says what would be
// used and what would not. Nothing is written.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game_build.h"

namespace check {

// Where in a text a byte offset lies, both counted from 1. A line ends at a
// line feed, a carriage return, or the two together.
struct TextPosition {
  int32_t line = 0;
  int32_t column = 0;
};
TextPosition PositionOf(const std::string& text, int64_t offset);

// The status text of an XML load, and where its first "at offset N" points.
struct XmlStatus {
  bool loaded = false;
  std::string message;
  bool hasPosition = false;
  int64_t offset = 0;
  TextPosition position;
};

// One element of a list file, as read and as the library would store it.
struct ListEntry {
  int32_t element = 0;  // 0-based among the Music or Stadium elements
  int32_t record = -1;  // the table record it fills; -1 when not read
  // The attributes that the library reads and that are not empty, in its
  // reading order: (attribute, text).
  std::vector<std::pair<std::string, std::string>> attributes;
  // Numbers as the library stores them: (attribute, stored value).
  std::vector<std::pair<std::string, int64_t>> numbers;
  // What of this element would not reach the game, one sentence each.
  std::vector<std::string> cut;
};

struct ListCheck {
  std::string attribute;   // "config" or "file": where the path text came from
  std::string configured;  // the text as written
  std::string path;        // resolved; empty when it could not be resolved
  std::string pathProblem; // why the path could not be resolved
  XmlStatus status;
  bool hasRoot = false;     // KORVALIN
  bool hasSelector = false; // MusicSelector / StadiumSelector under it
  bool loads = false;       // the library's Load would succeed
  int32_t elements = 0;     // Music / Stadium elements in the file
  int32_t filled = 0;       // records the library fills
  int32_t recordLimit = 0;  // 50 or 27
  uint64_t areaSize = 0;    // bytes of the string area
  uint64_t areaUsed = 0;    // bytes the library's fill stores
  uint64_t areaNeeded = 0;  // bytes the read records' texts need
  std::vector<ListEntry> entries;
};

struct SpeedCheck {
  std::string ratioText;
  double value = 0.0;      // the text converted as the library converts it
  bool installed = false;  // the counter import is replaced (value is not 1.0)
  bool accepted = false;   // the ratio is used; otherwise the clock keeps 1.0
  double used = 1.0;       // the ratio the clock runs at
};

struct PatchFolderConfig {
  std::string configured;
  std::string path;     // resolved; empty when it could not be resolved
  std::string problem;  // why not
  bool tooLong = false; // the problem is the path's length
  bool exists = false;
};

struct ModuleCheck {
  std::string name;
  bool enabled = false;
  bool hasElement = false;  // a Module element of that name exists
  ListCheck list;           // MusicSelector, StadiumSelector
  SpeedCheck speed;         // SpeedAdjust
  std::vector<PatchFolderConfig> patchFolders;  // AFSPatch
};

struct FolderScan {
  std::string configured;
  std::string folder;   // the per-archive folder, empty when not formed
  std::string outcome;  // "scanned", "missing", "path too long", "not entered", "unresolvable"
  std::size_t firstFile = 0;  // its files in ArchiveCheck::files
  std::size_t fileCount = 0;
};

struct PatchFile {
  std::string folder;  // the per-archive folder it lies in
  std::string name;
  uint64_t size = 0;        // as listed
  int32_t entry = -1;       // -1 when the name gives none
  bool hasEntry = false;
  std::string outcome;      // "registered" or the reason it is ignored
  std::string detail;       // more about the reason, for people
  uint32_t archiveSize = 0; // registered: the entry's size in the archive
};

struct ArchiveCheck {
  std::string file;  // the file name in img
  std::string path;
  std::string table;  // "ok" or why the library refuses the archive
  uint32_t entryCount = 0;
  uint32_t blockSize = 0;
  bool scanned = false;  // patch folders looked at (AFSPatch on, table ok)
  std::vector<FolderScan> folders;
  std::vector<PatchFile> files;  // in scan order, registered and ignored
};

struct Report {
  std::string gameFolder;
  std::string productFolder;
  std::string configPath;
  XmlStatus config;
  bool configStructure = false;  // KORVALIN / Configuration found
  bool console = false;
  bool log = false;
  std::string logPath;
  std::vector<ModuleCheck> modules;  // MusicSelector, StadiumSelector, SpeedAdjust, AFSPatch
  std::string imgFolder;
  bool imgExists = false;
  std::vector<ArchiveCheck> archives;
  GameBuildCheck gameBuild;
  std::vector<std::string> problems;  // something the library will not load
  std::vector<std::string> warnings;  // likely mistakes that load anyway

  int ExitCode() const { return problems.empty() ? 0 : 1; }
};

// Checks the game folder `gameFolder` (the folder of the game's executable).
// False, with `*error` set, when it is no folder; the report is then empty.
bool RunCheck(const std::string& gameFolder, Report* report, std::string* error);

void WriteText(const Report& report, std::FILE* out);
std::string ToJson(const Report& report);
// A JSON string literal of `text`: quotes, backslashes and control
// characters escaped; bytes of 0x80 and above kept when the text is valid
// UTF-8, otherwise each written as \u00XX (the byte read as Latin-1).
std::string JsonString(const std::string& text);

}  // namespace check
