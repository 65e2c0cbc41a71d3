// korvalin-check's run: the parts in order (check_parts.h), and the words
// that every face of the report shares.
#include "tools/check/checker.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "startup/config_query.h"
#include "tools/check/check_fs.h"
#include "tools/check/check_parts.h"
#include "xml/xml_document.h"

namespace check {

std::string PlaceText(const XmlStatus& status) {
  if (!status.hasPosition) return std::string();
  return " (line " + std::to_string(status.position.line) + ", column " +
         std::to_string(status.position.column) + ")";
}


const char* FolderOutcomeText(FolderOutcome outcome) {
  switch (outcome) {
    case FolderOutcome::Scanned: return "scanned";
    case FolderOutcome::Missing: return "missing";
    case FolderOutcome::PathTooLong: return "path too long";
    case FolderOutcome::NotEntered: return "not entered";
    case FolderOutcome::Unresolvable: return "unresolvable";
  }
  return "unknown";
}

const char* PatchFileOutcomeText(PatchFileOutcome outcome) {
  switch (outcome) {
    case PatchFileOutcome::Registered: return "registered";
    case PatchFileOutcome::BadName: return "bad name";
    case PatchFileOutcome::IndexOutOfRange: return "index out of range";
    case PatchFileOutcome::ShadowedByEarlierFolder: return "shadowed by an earlier folder";
    case PatchFileOutcome::ShadowedInSameFolder: return "shadowed by an earlier file of the same folder";
    case PatchFileOutcome::PathTooLong: return "path too long";
    case PatchFileOutcome::NotAFile: return "not a file";
    case PatchFileOutcome::NotOpened: return "archive not read";
  }
  return "unknown";
}

const char* TableResultText(AfsTableResult result) {
  switch (result) {
    case AfsTableResult::Ok: return "ok";
    case AfsTableResult::NotOpened: return "cannot be opened";
    case AfsTableResult::ShortHeader: return "shorter than its 8-byte header";
    case AfsTableResult::BadMagic: return "not an AFS archive (its first bytes are not \"AFS\" and a zero)";
    case AfsTableResult::CountTooLarge: return "entry count too large";
    case AfsTableResult::TableBeyondFile: return "the file ends before its table of contents";
    case AfsTableResult::NoMemory: return "out of memory for its table";
  }
  return "unknown";
}

std::string Printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\x%02X", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

std::string ImportText(const PeImport& function) {
  return function.byOrdinal ? "ordinal " + std::to_string(function.ordinal) : Printable(function.name);
}

void Add(std::vector<Finding>* to, FindingCode code, const std::string& message, const std::string& module,
         const std::string& archive, const std::string& file) {
  Finding finding;
  finding.code = code;
  finding.message = message;
  finding.module = module;
  finding.archive = archive;
  finding.file = file;
  to->push_back(finding);
}

std::string UnresolvableText(const std::string& configured, const char* windowsProgram) {
  if (configured.size() >= 2 && configured[0] == '\\' && configured[1] == '\\') {
    return "a network path, which cannot be followed on this system: copy the files to a folder of the "
           "game's drives, or run " + std::string(windowsProgram) + " under Wine";
  }
  return "an absolute Windows path, which cannot be followed on this system: set WINEPREFIX to the game's "
         "Wine prefix (its dosdevices folder maps the drive letters), or run " + std::string(windowsProgram) +
         " under Wine";
}

std::string DefaultGameFolder(const std::string& programFolder, const std::string& currentFolder) {
  if (!programFolder.empty()) {
    for (const char* marker : {"korvalin", "img"}) {
      const Joined joined = JoinName(programFolder, marker);
      if (joined.status == Joined::Status::Ok && KindOf(OnDisk(joined.path)) == PathKind::Folder) return programFolder;
    }
  }
  return currentFolder;
}

std::string FileTimeText(const std::string& path) {
  int64_t seconds = 0;
  if (!FileTime(path, &seconds)) return std::string();
  const std::time_t time = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&time);
  if (local == nullptr) return std::string();
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", local);
  return text;
}

namespace {

// The folder's paths, or why it cannot be checked.
bool FindFolders(const std::string& gameFolderArgument, Report* report, std::string* error) {
  const std::string gameFolder = AbsoluteFolder(gameFolderArgument);
  const PathKind kind = gameFolder.empty() ? PathKind::None : KindOf(gameFolder);
  if (kind != PathKind::Folder) {
    *error = (kind == PathKind::None ? "does not exist: " : "not a folder: ") + Printable(gameFolderArgument) +
             " (name the game's folder, the one that holds korvalin\\ and img\\)";
    return false;
  }
  report->gameFolder = gameFolder;
  const Joined product = JoinName(gameFolder, "korvalin");
  if (product.status != Joined::Status::Ok) {
    *error = "the game folder's path is too long: " + Printable(gameFolder);
    return false;
  }
  report->productFolder = OnDisk(product.path);
  report->configPath = OnDisk(JoinName(report->productFolder, "korvalin.xml").path);
  return true;
}

// A folder with no game program and no img\ is not the game's: most often
// the zip was unpacked into a folder of its own. Said first, as nothing else
// in the report matters until it is mended.
void CheckGameFolder(Report* report) {
  if (!report->gameBuild.executables.empty() || report->imgExists) return;
  std::vector<Finding> mine;
  Add(&mine, FindingCode::NotGameFolder,
      "this is not the game's folder: unpack the zip beside the game's .exe (" + Printable(report->gameFolder) +
          " holds no game .exe and no img folder)",
      std::string(), std::string(), report->gameFolder);
  report->problems.insert(report->problems.begin(), mine.front());
}

}  // namespace

bool RunCheck(const std::string& gameFolderArgument, Report* report, std::string* error) {
  *report = Report();
  if (!FindFolders(gameFolderArgument, report, error)) return false;
  XmlDocument document;
  const bool loaded = CheckConfiguration(document, report);
  CheckGameBuild(report->gameFolder, config::GetDebugText(document, "GameCheck") != "0", report);
  CheckModules(document, loaded && report->configStructure, report);
  CheckArchives(report->gameFolder, report);
  CheckLoading(report->gameFolder, report->productFolder, report);
  CheckGameFolder(report);
  return true;
}

}  // namespace check
