#include "checker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/afs_format.h"
#include "check_fs.h"
#include "music/music_table.h"
#include "speed/counter_scale.h"
#include "stadium/stadium_table.h"
#include "startup/config_query.h"
#include "tables/list_file.h"
#include "tables/string_area.h"
#include "xml/xml_document.h"

namespace check {

TextPosition PositionOf(const std::string& text, int64_t offset) {
  TextPosition position;
  position.line = 1;
  position.column = 1;
  if (offset < 0) return position;
  const std::size_t end =
      static_cast<uint64_t>(offset) < text.size() ? static_cast<std::size_t>(offset) : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++position.line;
      position.column = 1;
    } else if (c != '\r') {
      ++position.column;
    }
  }
  return position;
}

namespace {

// The scratch string area's address as the fill sees it: any value but 0,
// so that a stored text never looks like a pointer left alone.
constexpr uint32_t kScratchAddress = 0x10000;

XmlStatus StatusOf(const XmlDocument& document, bool loaded) {
  XmlStatus status;
  status.loaded = loaded;
  status.message = document.Status();
  const std::string marker = "at offset ";
  const std::size_t at = status.message.find(marker);
  if (!loaded && at != std::string::npos) {
    std::size_t i = at + marker.size();
    int64_t offset = 0;
    bool digits = false;
    while (i < status.message.size() && status.message[i] >= '0' && status.message[i] <= '9' &&
           offset < (int64_t{1} << 40)) {
      offset = offset * 10 + (status.message[i] - '0');
      digits = true;
      ++i;
    }
    if (digits) {
      status.hasPosition = true;
      status.offset = offset;
      status.position = PositionOf(document.Text(), offset);
    }
  }
  return status;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Where(const XmlStatus& status) {
  if (!status.hasPosition) return std::string();
  return " (line " + std::to_string(status.position.line) + ", column " +
         std::to_string(status.position.column) + ")";
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && SameNoCase(text.substr(text.size() - tail.size()), tail);
}

const char* const kModuleNames[] = {"MusicSelector", "StadiumSelector", "SpeedAdjust", "AFSPatch"};

// ------------------------------------------------------------ list files

struct PointerField {
  const char* attribute;
  std::size_t offset;
};

struct NumberField {
  const char* attribute;
  std::size_t offset;
  int width;  // 1, 2 or 4 bytes
  bool isSigned;
};

struct ListKind {
  const char* module;
  const char* selector;
  const char* element;
  std::size_t recordSize;
  std::size_t recordCount;
  std::vector<const char*> attributes;  // in the library's reading order
  std::vector<PointerField> pointers;
  std::vector<NumberField> numbers;
  bool inlineName;  // the stadium record holds its name inline
};

const ListKind& MusicKind() {
  static const ListKind kind = {"MusicSelector", "MusicSelector", "Music", kMusicEntrySize,
                                kMusicEntryCount, {"name", "artist", "index"},
                                {{"name", 4}, {"artist", 8}}, {{"index", 0, 2, false}}, false};
  return kind;
}

const ListKind& StadiumKind() {
  static const ListKind kind = {
      "StadiumSelector", "StadiumSelector", "Stadium", kStadiumEntrySize, kStadiumEntryCount,
      {"name", "continent", "nation", "city", "audience", "year", "licensed", "u2", "u3", "u4", "sod"},
      {{"continent", 216}, {"nation", 224}, {"city", 232}},
      {{"audience", 8, 4, true}, {"year", 12, 4, true}, {"licensed", 0, 1, false}, {"u2", 1, 1, false},
       {"u3", 2, 1, false}, {"u4", 3, 1, false}, {"sod", 4, 1, false}},
      true};
  return kind;
}

int64_t ReadField(const uint8_t* at, int width, bool isSigned) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  if (width == 4 && isSigned) return static_cast<int32_t>(v);
  return v;
}

// The library's fill of a list into a zeroed scratch table, with a string
// area of `areaSize` bytes. Answers the records filled.
int RunFill(XmlDocument& document, const ListKind& kind, std::vector<uint8_t>* table,
            std::size_t areaSize, uint64_t* used) {
  document.Rewind();
  if (!EnterListSelector(document, kind.selector)) return 0;
  std::vector<char> area(areaSize);
  StringArea strings(area.data(), area.size(), kScratchAddress);
  int filled = 0;
  if (!kind.inlineName) {
    uint8_t scratch[kMusicTableSize] = {};
    filled = FillMusicTable(document, scratch, strings);
    table->assign(scratch, scratch + sizeof(scratch));
  } else {
    uint8_t scratch[kStadiumTableSize] = {};
    filled = FillStadiumTable(document, scratch, strings, LeadBytes());
    table->assign(scratch, scratch + sizeof(scratch));
  }
  *used = strings.Used();
  return filled;
}

void CheckList(const ListKind& kind, const std::string& productFolder, ModuleCheck* module,
               Report* report) {
  ListCheck& list = module->list;
  const std::string who = std::string(kind.module) + ": ";
  if (list.configured.empty()) {
    list.pathProblem = "neither config nor file names a list file";
    report->problems.push_back(who + list.pathProblem);
    return;
  }
  const Joined joined = JoinConfigured(productFolder, list.configured);
  if (joined.status == Joined::TooLong) {
    list.pathProblem = "the path is longer than the 259 characters the library takes";
  } else if (joined.status == Joined::Unresolvable) {
    list.pathProblem = "an absolute Windows path, which cannot be followed on this system";
  }
  if (!list.pathProblem.empty()) {
    report->problems.push_back(who + "list file " + Quoted(list.configured) + ": " + list.pathProblem);
    return;
  }
  list.path = OnDisk(joined.path);

  XmlDocument document;
  const bool loaded = document.LoadFile(list.path.c_str());
  list.status = StatusOf(document, loaded);
  if (!loaded) {
    report->problems.push_back(who + "the list file " + list.path + " cannot be loaded: " +
                               list.status.message + Where(list.status));
    return;
  }
  document.Rewind();
  list.hasRoot = document.FindElement("KORVALIN");
  document.Rewind();
  list.loads = EnterListSelector(document, kind.selector);
  list.hasSelector = list.loads;
  if (!list.hasRoot) {
    report->problems.push_back(who + "the list file " + list.path +
                               " has no KORVALIN root element: the table stays as the game has it");
    return;
  }
  if (!list.loads) {
    report->problems.push_back(who + "the list file " + list.path + " has no " + kind.selector +
                               " element under KORVALIN: the table stays as the game has it");
    return;
  }

  // The library's fill twice: with its real string area, and with one large
  // enough for every text. Where the two differ, a text did not fit.
  std::vector<uint8_t> real, roomy;
  list.filled = RunFill(document, kind, &real, kStringAreaSize, &list.areaUsed);
  RunFill(document, kind, &roomy, 2 * document.Text().size() + 64, &list.areaNeeded);

  document.Rewind();
  EnterListSelector(document, kind.selector);
  int32_t dropped = 0;
  while (document.FindElement(kind.element)) {
    ListEntry entry;
    entry.element = list.elements++;
    for (const char* attribute : kind.attributes) {
      std::string value = document.GetAttribute(attribute);
      if (!value.empty()) entry.attributes.emplace_back(attribute, value);
    }
    if (entry.element < list.filled) {
      entry.record = entry.element;
      const std::size_t base = static_cast<std::size_t>(entry.record) * kind.recordSize;
      for (const NumberField& field : kind.numbers) {
        if (document.GetAttribute(field.attribute).empty()) continue;
        entry.numbers.emplace_back(field.attribute,
                                   ReadField(&real[base + field.offset], field.width, field.isSigned));
      }
      for (const PointerField& field : kind.pointers) {
        if (document.GetAttribute(field.attribute).empty()) continue;
        const uint32_t stored = LoadLe32(&real[base + field.offset]);
        const uint32_t wanted = LoadLe32(&roomy[base + field.offset]);
        if (stored == 0 && wanted != 0) {
          entry.cut.push_back(std::string(field.attribute) + " not stored: the string area (" +
                              std::to_string(kStringAreaSize) +
                              " bytes) is full; the game keeps its own text");
          ++dropped;
        }
      }
      if (kind.inlineName) {
        const std::string name = document.GetAttribute("name");
        const char* stored = reinterpret_cast<const char*>(&real[base + kStadiumNameOffset]);
        std::size_t length = 0;
        while (length < kStadiumNameRoom && stored[length] != '\0') ++length;
        if (!name.empty() && std::string(stored, length) != name) {
          entry.cut.push_back("name has " + std::to_string(name.size()) + " bytes, more than the " +
                              std::to_string(kStadiumNameMaxLength) + " the record holds: the game shows " +
                              Quoted(std::string(stored, length)));
          report->problems.push_back(who + kind.element + " " + std::to_string(entry.element + 1) +
                                     ": name cut to " + std::to_string(length) + " bytes");
        }
      }
    } else {
      entry.cut.push_back("not read: the table has " + std::to_string(kind.recordCount) + " records");
    }
    list.entries.push_back(entry);
  }
  if (list.elements > list.filled) {
    report->problems.push_back(who + std::to_string(list.elements) + " " + kind.element +
                               " elements, the table has " + std::to_string(kind.recordCount) +
                               " records: elements " + std::to_string(list.filled + 1) + " to " +
                               std::to_string(list.elements) + " are not read");
  }
  if (dropped > 0) {
    report->problems.push_back(who + "the texts need " + std::to_string(list.areaNeeded) +
                               " bytes, the string area holds " + std::to_string(kStringAreaSize) +
                               ": " + std::to_string(dropped) + " texts are not stored");
  }
  if (list.elements == 0) {
    report->warnings.push_back(who + "no " + kind.element +
                               " elements: the table stays as the game has it");
  }
}

// ------------------------------------------------------------- archives

std::string BadNameDetail(const std::string& name) {
  int32_t index = 0;
  switch (ParsePatchName(name.c_str(), &index)) {
    case PatchNameResult::NoUnderscore: return "no underscore in the name";
    case PatchNameResult::NoNumber: return "no entry number after the last underscore";
    case PatchNameResult::NoDot: return "the entry number is not followed by a dot";
    case PatchNameResult::NoExtension: return "nothing after the dot";
    case PatchNameResult::BadExtension: return "the extension is not bin or adx";
    default: return "the name does not read as <anything>_<entry>.bin or .adx";
  }
}

struct ScanRecorder : PatchScanObserver {
  AfsArchive* archive = nullptr;
  ArchiveCheck* check = nullptr;
  std::string folder;
  const Listed* current = nullptr;

  void OnFile(const char* name, uint32_t size, int32_t index, PatchFileOutcome outcome) override {
    PatchFile file;
    file.folder = folder;
    file.name = name;
    file.size = current != nullptr ? current->size : size;
    std::string& detail = file.detail;
    switch (outcome) {
      case PatchFileOutcome::Registered:
        file.outcome = "registered";
        file.archiveSize = archive->EntrySize(index);
        break;
      case PatchFileOutcome::BadName:
        file.outcome = "bad name";
        detail = BadNameDetail(file.name);
        break;
      case PatchFileOutcome::IndexOutOfRange:
        file.outcome = "index out of range";
        detail = "the archive has " + std::to_string(archive->EntryCount()) + " entries";
        if (archive->EntryCount() > 0) {
          detail += " (0 to " + std::to_string(archive->EntryCount() - 1) + ")";
        }
        break;
      case PatchFileOutcome::ShadowedByEarlierFolder:
        file.outcome = "shadowed by an earlier folder";
        detail = std::string("the entry comes from ") + archive->PatchPath(index);
        break;
      case PatchFileOutcome::ShadowedInSameFolder:
        file.outcome = "shadowed by an earlier file of the same folder";
        detail = std::string("the entry comes from ") + archive->PatchPath(index);
        break;
      case PatchFileOutcome::PathTooLong:
        file.outcome = "path too long";
        detail = "folder and name pass the 259 characters of a path";
        break;
      case PatchFileOutcome::NotAFile:
        file.outcome = "not a file";
        detail = "a folder, not a patch file";
        break;
      case PatchFileOutcome::NotOpened:
        file.outcome = "archive not read";
        break;
    }
    file.hasEntry = outcome != PatchFileOutcome::BadName && outcome != PatchFileOutcome::NotOpened;
    file.entry = file.hasEntry ? index : -1;
    check->files.push_back(file);
  }
};

const char* TableText(AfsTableResult result) {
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

void CheckArchive(const std::string& path, const std::string& file, const ModuleCheck& afs,
                  Report* report) {
  report->archives.emplace_back();
  ArchiveCheck& check = report->archives.back();
  check.file = file;
  check.path = path;
  const std::string who = "img " + file + ": ";

  AfsArchive archive;
  AfsTableResult result = AfsTableResult::NotOpened;
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream != nullptr) {
    AfsFileSource source(stream);
    result = archive.LoadTable(source);
    std::fclose(stream);
  }
  check.table = TableText(result);
  if (result != AfsTableResult::Ok) {
    const std::string line = who + "the library refuses this archive: " + check.table;
    (afs.enabled ? report->problems : report->warnings).push_back(line);
    return;
  }
  check.entryCount = archive.EntryCount();
  check.blockSize = archive.BlockSize();
  if (!afs.enabled) return;
  check.scanned = true;

  ScanRecorder recorder;
  recorder.archive = &archive;
  recorder.check = &check;
  archive.SetObserver(&recorder);
  for (const PatchFolderConfig& configured : afs.patchFolders) {
    FolderScan scan;
    scan.configured = configured.configured;
    if (configured.path.empty()) {
      // Reported with the module.
      scan.outcome = configured.tooLong ? "path too long" : "unresolvable";
      check.folders.push_back(scan);
      continue;
    }
    const Joined joined = JoinName(configured.path, file);
    // The library forms no folder path of 260 characters or more (on Linux
    // the joins themselves do not refuse one).
    if (joined.status != Joined::Ok || joined.path.size() + 1 >= kAfsPathSlotBytes) {
      scan.outcome = "path too long";
      check.folders.push_back(scan);
      report->problems.push_back(who + "patch folder " + Quoted(configured.configured) +
                                 ": the folder for this archive would pass 259 characters; not scanned");
      continue;
    }
    scan.folder = OnDisk(joined.path);
    std::vector<Listed> listing;
    const PathKind kind = KindOf(scan.folder);
    if (kind == PathKind::None) {
      scan.outcome = "missing";
      check.folders.push_back(scan);
      continue;
    }
    if (kind != PathKind::Folder || !ListFolder(scan.folder, &listing)) {
      scan.outcome = "not entered";
      check.folders.push_back(scan);
      report->problems.push_back(who + scan.folder + " cannot be listed as a folder");
      continue;
    }
    scan.outcome = "scanned";
    scan.firstFile = check.files.size();
    check.folders.push_back(scan);
    // The folder with a separator at its end, so that the archive's join
    // puts nothing else between it and a name.
    std::string folderText = scan.folder;
    if (folderText.back() != '\\' && folderText.back() != '/') folderText += kSeparator;
    archive.BeginPatchFolder(folderText.c_str());
    recorder.folder = scan.folder;
    for (const Listed& listed : listing) {
      recorder.current = &listed;
      archive.OfferListedName(listed.name.c_str(), static_cast<uint32_t>(listed.size), listed.folder);
    }
    recorder.current = nullptr;
    check.folders.back().fileCount = check.files.size() - check.folders.back().firstFile;
  }
  archive.SetObserver(nullptr);

  for (std::size_t i = 0; i < check.files.size(); ++i) {
    const PatchFile& f = check.files[i];
    const std::string where = JoinName(f.folder, f.name).path;
    if (f.outcome != "registered") {
      std::string line = who + where + " is ignored: " + f.outcome;
      if (!f.detail.empty()) line += " (" + f.detail + ")";
      report->problems.push_back(line);
    } else if (f.size > 0xFFFFFFFFu) {
      report->problems.push_back(who + where + " is larger than 4 GiB: the game would be given " +
                                 std::to_string(static_cast<uint32_t>(f.size)) + " bytes of it");
    }
  }
}

// ------------------------------------------------------- configuration

void CheckModuleElements(XmlDocument& document, Report* report) {
  document.Rewind();
  const char* path[] = {"KORVALIN", "Configuration", "Modules"};
  for (const char* name : path) {
    if (!document.FindElement(name)) {
      report->warnings.push_back("korvalin.xml: no Modules element under Configuration: every module is off");
      return;
    }
    document.EnterElement();
  }
  std::vector<std::string> seen;
  while (document.FindElement("Module")) {
    const std::string name = document.GetAttribute("name");
    const std::string enable = document.GetAttribute("enable");
    bool known = false;
    for (const char* module : kModuleNames) known = known || name == module;
    if (!known) {
      std::string line = "korvalin.xml: a Module named " + Quoted(name) + " is no module";
      for (const char* module : kModuleNames) {
        if (SameNoCase(name, module)) line += " (names compare with letter case: " + Quoted(module) + ")";
      }
      report->warnings.push_back(line + "; it is ignored");
      continue;
    }
    if (!enable.empty() && enable != "1" && enable != "0") {
      report->warnings.push_back("korvalin.xml: Module " + name + " has enable=" + Quoted(enable) +
                                 ", which is not \"1\": this element does not switch it on");
    }
    for (const std::string& earlier : seen) {
      if (earlier == name) {
        report->warnings.push_back("korvalin.xml: more than one Module " + name +
                                   ": the settings are taken from the first");
        break;
      }
    }
    seen.push_back(name);
  }
}

}  // namespace

bool RunCheck(const std::string& gameFolderArgument, Report* report, std::string* error) {
  *report = Report();
  const std::string gameFolder = AbsoluteFolder(gameFolderArgument);
  if (gameFolder.empty() || KindOf(gameFolder) != PathKind::Folder) {
    *error = "not a folder: " + gameFolderArgument;
    return false;
  }
  report->gameFolder = gameFolder;
  const Joined product = JoinName(gameFolder, "korvalin");
  if (product.status != Joined::Ok) {
    *error = "the game folder's path is too long: " + gameFolder;
    return false;
  }
  report->productFolder = OnDisk(product.path);
  report->configPath = OnDisk(JoinName(report->productFolder, "korvalin.xml").path);

  XmlDocument document;
  const bool loaded = document.LoadFile(report->configPath.c_str());
  report->config = StatusOf(document, loaded);
  if (!loaded) {
    report->problems.push_back("korvalin.xml cannot be loaded: " + report->config.message +
                               Where(report->config) + "; no module is started");
  } else {
    document.Rewind();
    report->configStructure = document.FindElement("KORVALIN") && document.EnterElement() &&
                              document.FindElement("Configuration");
    if (!report->configStructure) {
      report->problems.push_back(
          "korvalin.xml has no KORVALIN root element with a Configuration element in it: "
          "every module is off");
    } else {
      CheckModuleElements(document, report);
    }
  }

  report->console = config::IsDebugFlagSet(document, "Console") != 0;
  report->log = config::IsDebugFlagSet(document, "Log") != 0;
  if (report->log) {
    const Joined log = JoinConfigured(report->productFolder, "log.txt");
    report->logPath = log.path;
  }

  CheckGameBuild(gameFolder, config::GetDebugText(document, "GameCheck") != "0", report);

  bool anyEnabled = false;
  for (const char* name : kModuleNames) {
    report->modules.emplace_back();
    ModuleCheck& module = report->modules.back();
    module.name = name;
    module.enabled = config::IsModuleEnabled(document, name) != 0;
    anyEnabled = anyEnabled || module.enabled;
    std::vector<std::string> folders;
    module.hasElement = config::GetModuleChildTexts(document, name, "PatchFolder", folders) != 0;
    const std::string who = std::string(name) + ": ";

    if (module.name == "MusicSelector" || module.name == "StadiumSelector") {
      module.list.configured = config::GetModuleAttributeOr(document, name, "config", "file");
      module.list.attribute =
          config::GetModuleAttribute(document, name, "config").empty() ? "file" : "config";
      if (module.list.configured.empty()) module.list.attribute.clear();
      const ListKind& kind = module.name == "MusicSelector" ? MusicKind() : StadiumKind();
      module.list.recordLimit = static_cast<int32_t>(kind.recordCount);
      module.list.areaSize = kStringAreaSize;
      if (module.enabled) CheckList(kind, report->productFolder, &module, report);
    } else if (module.name == "SpeedAdjust") {
      SpeedCheck& speed = module.speed;
      speed.ratioText = config::GetModuleAttribute(document, name, "ratio");
      speed.value = std::atof(speed.ratioText.c_str());
      if (module.enabled) {
        speed.installed = speed.value != 1.0;
        speed.accepted = speed.installed && AcceptsSpeedRatio(static_cast<float>(speed.value));
        speed.used = speed.accepted ? static_cast<double>(static_cast<float>(speed.value)) : 1.0;
        if (speed.installed && !speed.accepted) {
          const bool outOfRange = IsSpeedRatioOutOfRange(static_cast<float>(speed.value));
          report->problems.push_back(who + "ratio " + Quoted(speed.ratioText) + " is refused by the library" +
                                     (outOfRange ? " (so large it would stop the game's clock)" : "") +
                                     ": the clock keeps its speed");
        }
        char* end = nullptr;
        const char* text = speed.ratioText.c_str();
        std::strtod(text, &end);
        while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
        if (end != nullptr && *end != '\0' && end != text) {
          report->warnings.push_back(who + "ratio " + Quoted(speed.ratioText) +
                                     ": only the number at its start is read");
        }
      }
    } else {
      for (const std::string& text : folders) {
        PatchFolderConfig folder;
        folder.configured = text;
        const Joined joined = JoinConfigured(report->productFolder, text);
        if (joined.status == Joined::TooLong) {
          folder.problem = "the path is longer than the 259 characters the library takes";
          folder.tooLong = true;
        } else if (joined.status == Joined::Unresolvable) {
          folder.problem = "an absolute Windows path, which cannot be followed on this system";
        } else {
          folder.path = OnDisk(joined.path);
          folder.exists = KindOf(folder.path) == PathKind::Folder;
        }
        if (module.enabled) {
          if (!folder.problem.empty()) {
            report->problems.push_back(who + "patch folder " + Quoted(text) + ": " + folder.problem);
          } else if (!folder.exists) {
            report->warnings.push_back(who + "patch folder " + Quoted(text) + " (" + folder.path +
                                       ") does not exist");
          }
          if (text.empty()) {
            report->warnings.push_back(who + "an empty PatchFolder stands for the korvalin folder itself");
          }
        }
        module.patchFolders.push_back(folder);
      }
      if (module.enabled && folders.empty()) {
        report->warnings.push_back(who + "no PatchFolder: no archive entry can be replaced");
      }
    }
  }
  if (loaded && report->configStructure && !anyEnabled) {
    report->warnings.push_back("korvalin.xml: no module is enabled");
  }

  const ModuleCheck& afs = report->modules.back();
  const Joined img = JoinName(gameFolder, "img");
  report->imgFolder = img.status == Joined::Ok ? OnDisk(img.path) : std::string();
  std::vector<Listed> listing;
  report->imgExists = !report->imgFolder.empty() && KindOf(report->imgFolder) == PathKind::Folder &&
                      ListFolder(report->imgFolder, &listing);
  if (!report->imgExists) {
    // Nothing fails to load, but nothing can be patched either: most likely
    // not the game's own folder.
    if (afs.enabled) {
      report->warnings.push_back(
          "AFSPatch: there is no img folder here, so no archive can be read: is this the game's folder?");
    }
  } else {
    for (const Listed& listed : listing) {
      if (listed.folder || !EndsWithNoCase(listed.name, ".afs")) continue;
      const Joined path = JoinName(report->imgFolder, listed.name);
      if (path.status != Joined::Ok) continue;
      CheckArchive(path.path, listed.name, afs, report);
    }
    if (afs.enabled && report->archives.empty()) {
      report->warnings.push_back("AFSPatch: the img folder holds no .afs archive");
    }
  }
  return true;
}

}  // namespace check
