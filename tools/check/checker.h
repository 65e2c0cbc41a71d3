#pragma once
// korvalin-check: reads a game folder the way the library will when the game
// starts (korvalin\korvalin.xml, the list files, the archives in img\ and the
// patch folders) with the library's own reading code, and says what would be
// used and what would not. Nothing is written.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "tools/check/game_build.h"
#include "xml/xml_document.h"

namespace check {

// What a finding is about, for tools that read the JSON: one stable code per
// kind of finding (FindingCodeText gives the text, listed in --help).
enum class FindingCode {
  ConfigNotLoaded,        // korvalin.xml missing, unreadable or not well formed
  ConfigNoRoot,           // no KORVALIN / Configuration in it
  ListNotNamed,           // an enabled list module names no list file
  ListPath,               // its path cannot be resolved or is too long
  ListNotLoaded,          // the list file does not load
  ListNoRoot,             // no KORVALIN root in the list file
  ListNoSelector,         // no MusicSelector / StadiumSelector element in it
  ListCut,                // entries or texts of the list that do not reach the game
  ListEmpty,              // the list has no entries
  ListUtf8,               // the list file is UTF-8 with texts outside ASCII
  SpeedRatioRefused,      // the library refuses the ratio
  SpeedRatioText,         // only the number at the start of the ratio is read
  ModuleUnknown,          // a Module name that is no module
  ModuleEnable,           // enable other than "1" or "0"
  ModuleRepeated,         // a second Module element of one name
  NoModules,              // no Modules element, or no module enabled
  PatchFolderPath,        // a PatchFolder that cannot be resolved or formed
  PatchFolderMissing,     // a PatchFolder that does not exist
  PatchFolderEmpty,       // an empty PatchFolder text
  NoPatchFolder,          // AFSPatch on without PatchFolder
  PatchFolderNotListed,   // a per-archive folder that cannot be listed
  NoImg,                  // no img folder
  NoArchives,             // no .afs archive in img
  ArchiveRefused,         // the library refuses an archive
  PatchFileIgnored,       // a file of a patch folder that the library ignores
  PatchFileTooLarge,      // a patch file of 4 GiB or more
  PatchFileNotInCodePage, // a name the game cannot open: not in its code page
  PatchFileEmpty,         // a patch file of 0 bytes
  PatchFileNameConfusion, // a name that is another entry's name in the name table
  PatchFileShadowed,      // an earlier folder or file already replaces the entry
  ProxyWithoutPlugIn,     // korvalin's proxy DLL without korvalin.dll beside it
  ChainWithoutProxy,      // a chain file without korvalin's proxy of its name
  ModuleWatch,            // watch other than "1" or "0"
  GameBuildUnknown,       // no executable in the game folder is the supported game build
  GameCodeChanged,        // the supported build, with another program's hook at some sites
  ProxyLacksImport,       // a game executable imports a function that korvalin's proxy does not export
  ProxyExportsUnreadable, // korvalin's proxy DLL whose export table cannot be read
  GameImportsUnreadable,  // a game executable whose import table cannot be read, beside korvalin's proxy
  NotGameFolder,          // no game executable and no img folder: not the game's folder
  LauncherWithoutPlugIn,  // korvalin-launch.exe without korvalin.dll beside it
  ProxyVersion,           // korvalin's proxy of another version than korvalin.dll
};

// How much a finding weighs: a problem changes the exit status.
enum class Severity {
  Problem,  // something put there is not used as intended
  Warning,  // a likely mistake that loads anyway
  Note,     // information
  Either,   // a problem or a warning, by where it is found (the list it is in says which)
};

// One row of the table of finding codes, which the writers and --help read.
struct FindingKind {
  FindingCode code;
  const char* text;     // the stable code, "config-not-loaded"
  Severity severity;
  const char* meaning;  // what it is about, for --help
};
// Every finding code, in the order of the enum.
const std::vector<FindingKind>& FindingTable();
// The row of `code`.
const FindingKind& FindingKindOf(FindingCode code);
const char* FindingCodeText(FindingCode code);

// One problem, warning or note: its code, the sentence for people, and what
// it concerns (empty when nothing of that kind).
struct Finding {
  FindingCode code = FindingCode::ConfigNotLoaded;
  std::string message;
  std::string module;   // a module name
  std::string archive;  // an archive's file name in img
  std::string file;     // a file's full path
};
// Appends a finding to `to`.
void Add(std::vector<Finding>* to, FindingCode code, const std::string& message,
         const std::string& module = std::string(), const std::string& archive = std::string(),
         const std::string& file = std::string());

// What became of a per-archive patch folder.
enum class FolderOutcome {
  Scanned,       // listed
  Missing,       // does not exist
  PathTooLong,   // its path would pass 259 characters
  NotEntered,    // exists but cannot be listed as a folder
  Unresolvable,  // the configured text cannot be followed on this system
};
const char* FolderOutcomeText(FolderOutcome outcome);
const char* PatchFileOutcomeText(PatchFileOutcome outcome);
const char* TableResultText(AfsTableResult result);

// The status text of an XML load and, when the load failed at a place in
// the text, that place as numbers.
struct XmlStatus {
  bool loaded = false;
  std::string message;
  bool hasPosition = false;
  XmlTextPosition position;
};
// " (line N, column M)" for a status with a place; empty for one without.
std::string PlaceText(const XmlStatus& status);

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

// The four modules, in the order the library starts them and the report
// lists them.
enum class Module {
  MusicSelector,    // the music list
  StadiumSelector,  // the stadium list
  SpeedAdjust,      // the game clock
  AFSPatch,         // the archives' patch folders
};
constexpr Module kModules[] = {Module::MusicSelector, Module::StadiumSelector, Module::SpeedAdjust,
                               Module::AFSPatch};
// The module's name as korvalin.xml writes it.
const char* ModuleName(Module module);

struct ModuleCheck {
  Module module = Module::MusicSelector;
  std::string name;  // ModuleName(module)
  bool enabled = false;
  bool hasElement = false;  // a Module element of that name exists
  ListCheck list;           // MusicSelector, StadiumSelector
  SpeedCheck speed;         // SpeedAdjust
  std::vector<PatchFolderConfig> patchFolders;  // AFSPatch
  std::string watchText;  // AFSPatch: the `watch` attribute as written
  bool watch = false;     // AFSPatch: patch folders watched while the game runs ("1")
};

struct FolderScan {
  std::string configured;
  std::string folder;   // the per-archive folder, empty when not formed
  FolderOutcome outcome = FolderOutcome::Missing;
  std::size_t firstFile = 0;  // its files in ArchiveCheck::files
  std::size_t fileCount = 0;
};

struct PatchFile {
  std::string folder;  // the per-archive folder it lies in
  std::string name;
  uint64_t size = 0;        // as listed
  int32_t entry = -1;       // -1 when the name gives none
  bool hasEntry = false;
  PatchFileOutcome outcome = PatchFileOutcome::Registered;
  bool notInCodePage = false;  // the game cannot open it under this name
  std::string detail;       // more about the reason, for people
  uint32_t archiveSize = 0; // registered: the entry's size in the archive
};

struct ArchiveCheck {
  std::string file;  // the file name in img
  std::string path;
  AfsTableResult table = AfsTableResult::Ok;
  bool tooLargeFor32Bit = false;  // refused because a 32-bit game cannot hold its table
  bool pathTooLong = false;       // not opened: the game's path to it passes 259 characters
  uint32_t entryCount = 0;        // also set when refused, when the header could be read
  bool hasNames = false;          // a name table was found
  std::vector<std::string> names; // entry names from it
  uint32_t blockSize = 0;
  std::vector<uint32_t> entrySizes;  // each entry's size in the archive (table ok)
  bool scanned = false;  // patch folders looked at (AFSPatch on, table ok)
  std::vector<FolderScan> folders;
  std::vector<PatchFile> files;  // in scan order, registered and ignored
};

// The system DLL names that korvalin's proxy DLLs stand in for (tools/proxy/).
constexpr const char* kProxyNames[] = {"dinput8", "d3d9", "dsound", "winmm", "version"};

// What one executable of the game folder imports from the DLL of a proxy's
// name, and how much of it the proxy exports.
struct ProxyCoverage {
  std::string file;        // the executable's name in the game folder
  std::string path;
  std::string unreadable;  // why its import table could not be read; empty when read
  int32_t imported = 0;    // functions it imports from the DLL of the proxy's name
  int32_t covered = 0;     // of those, the ones the proxy exports
  std::vector<PeImport> missing;  // the others, in the import table's order
};

// Whether a proxy's report tells of the game's last start, as far as the
// time of log.txt can tell.
enum class StartOrder {
  Last,     // log.txt is not more than a minute newer: the same start
  Earlier,  // log.txt is newer: the last start may not have gone through this proxy
  Unknown,  // no log.txt to compare with
};

// A DLL in the game folder named like one of korvalin's proxies, or a chain
// file of that name.
struct ProxyCheck {
  std::string name;        // "dinput8.dll"
  std::string path;        // empty when only the chain file is there
  bool korvalins = false;  // korvalin's proxy (it holds the text "korvalin-proxy ")
  std::string chainPath;   // <name>.chain.dll beside it; empty when there is none
  std::string reportPath;  // korvalin\proxy-<name>.txt, which the proxy writes at each start
  std::vector<std::string> lastStart;  // its lines; empty when there is no such file
  std::string startTime;  // when that start was: the report's date line, else the file's time
  StartOrder order = StartOrder::Unknown;
  // korvalin's proxy only: its file version from its version resource
  // ("1.3.3.4"), empty when it has none.
  std::string version;
  // korvalin's proxy only: its export table as read from the file (or why it
  // could not be read: the reader's fault and its sentence, or "it cannot be
  // read" for a file that cannot be read at all, with no fault), and for each
  // readable game executable that imports from its name, what of that it
  // covers.
  PeFault exportsFault;
  std::string exportsUnreadable;
  std::vector<PeExport> exports;
  std::vector<ProxyCoverage> games;
};

// The ways korvalin.dll can come into the game from this folder.
struct LoadingCheck {
  bool plugIn = false;    // korvalin.dll in the game folder
  bool launcher = false;  // korvalin-launch.exe in the game folder
  std::string plugInVersion;  // korvalin.dll's version, from its version resource; empty when not read
  std::string logTime;        // the time of korvalin\log.txt; empty when there is none
  std::vector<ProxyCheck> proxies;  // in the order of kProxyNames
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
  LoadingCheck loading;
  std::vector<Finding> problems;  // something put there is not used as intended
  std::vector<Finding> warnings;  // likely mistakes that load anyway
  std::vector<Finding> notes;     // information: layering of patch folders

  int ExitCode() const { return problems.empty() ? 0 : 1; }
};

// Reads the archive at `path` (its file name in img: `file`) and, when `afs`
// (the AFSPatch module as RunCheck read it) is enabled, scans its patch
// folders as the library does: appends one ArchiveCheck to report->archives
// and its findings to the report's lists.
void CheckArchive(const std::string& path, const std::string& file, const ModuleCheck& afs, Report* report);

// Why a path text of korvalin.xml that JoinConfigured answers Unresolvable
// for cannot be followed, and what to do: set WINEPREFIX, or run
// `windowsProgram` (the tool's Windows build) under Wine.
std::string UnresolvableText(const std::string& configured, const char* windowsProgram);

// The folder that korvalin-check looks at when none is named: `programFolder`
// when it holds korvalin\ or img\, else `currentFolder`.
std::string DefaultGameFolder(const std::string& programFolder, const std::string& currentFolder);

// Checks the game folder `gameFolder` (the folder of the game's executable).
// False, with `*error` set, when it is no folder; the report is then empty.
bool RunCheck(const std::string& gameFolder, Report* report, std::string* error);

// The three faces of a report: the text for people in a terminal, JSON for
// tools, and one self-contained HTML page (no network, readable without
// script) for a browser.
void WriteText(const Report& report, std::FILE* out);
std::string ToJson(const Report& report);
std::string ToHtml(const Report& report);
// The JSON object written when the folder cannot be checked (exit status 2).
std::string ErrorJson(const std::string& message);
// A name for a line of text: control characters written as \xNN.
std::string Printable(const std::string& text);
// The same in double quotes: "\"text\"".
std::string Quoted(const std::string& text);
// A function of an import table for a line of text: its name (Printable), or
// "ordinal N".
std::string ImportText(const PeImport& function);

}  // namespace check
