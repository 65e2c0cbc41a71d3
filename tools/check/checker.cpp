#include "tools/check/checker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/afs_format.h"
#include "afs/afs_names.h"
#include "common/little_endian.h"
#include "music/music_table.h"
#include "speed/counter_scale.h"
#include "stadium/stadium_table.h"
#include "startup/config_query.h"
#include "tables/list_file.h"
#include "tables/string_area.h"
#include "tools/check/check_fs.h"
#include "xml/xml_document.h"

namespace check {

std::string PlaceText(const XmlStatus& status) {
  if (!status.hasPosition) return std::string();
  return " (line " + std::to_string(status.position.line) + ", column " +
         std::to_string(status.position.column) + ")";
}

namespace {

// The scratch string area's address as the fill sees it: any value but 0,
// so that a stored text never looks like a pointer left alone.
constexpr uint32_t kScratchAddress = 0x10000;

XmlStatus StatusOf(const XmlDocument& document, bool loaded) {
  XmlStatus status;
  status.loaded = loaded;
  status.message = document.Status();
  status.hasPosition = !loaded && document.FailurePosition(&status.position);
  return status;
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }


// Whether `text` is UTF-8 with at least one character outside ASCII.
bool Utf8BeyondAscii(const std::string& text) {
  bool beyond = false;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    beyond = true;
    i += extra + 1;
  }
  return beyond;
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
  static const ListKind kKind = {
      "MusicSelector", "MusicSelector", "Music", kMusicEntrySize, kMusicEntryCount,
      {"name", "artist", "index"},
      {{"name", kMusicTitleOffset}, {"artist", kMusicArtistOffset}},
      {{"index", kMusicIndexOffset, 2, false}},
      false};
  return kKind;
}

const ListKind& StadiumKind() {
  static const ListKind kKind = {
      "StadiumSelector", "StadiumSelector", "Stadium", kStadiumEntrySize, kStadiumEntryCount,
      {"name", "continent", "nation", "city", "audience", "year", "licensed", "u2", "u3", "u4", "sod"},
      {{"continent", kStadiumContinentOffset}, {"nation", kStadiumNationOffset}, {"city", kStadiumCityOffset}},
      {{"audience", kStadiumAudienceOffset, 4, true}, {"year", kStadiumYearOffset, 4, true},
       {"licensed", kStadiumLicensedOffset, 1, false}, {"u2", kStadiumU2Offset, 1, false},
       {"u3", kStadiumU3Offset, 1, false}, {"u4", kStadiumU4Offset, 1, false}, {"sod", kStadiumSodOffset, 1, false}},
      true};
  return kKind;
}

int64_t ReadField(const uint8_t* at, int width, bool isSigned) {
  if (width == 1) return at[0];
  if (width == 2) return ReadLe16(at);
  const uint32_t v = ReadLe32(at);
  return isSigned ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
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
    Add(&report->problems, FindingCode::ListNotNamed,
        who + list.pathProblem + ": add config=\"list.xml\" to its Module element", kind.module);
    return;
  }
  const Joined joined = JoinConfigured(productFolder, list.configured);
  if (joined.status == Joined::Status::TooLong) {
    list.pathProblem = "the path is longer than the 259 characters the library takes";
  } else if (joined.status == Joined::Status::Unresolvable) {
    list.pathProblem = UnresolvableText(list.configured, "korvalin-check.exe");
  }
  if (!list.pathProblem.empty()) {
    Add(&report->problems, FindingCode::ListPath,
        who + "list file " + Quoted(list.configured) + ": " + list.pathProblem, kind.module);
    return;
  }
  list.path = OnDisk(joined.path);

  XmlDocument document;
  const bool loaded = document.LoadFile(list.path.c_str());
  list.status = StatusOf(document, loaded);
  if (!loaded) {
    Add(&report->problems, FindingCode::ListNotLoaded,
        who + "the list file " + Printable(list.path) + " cannot be loaded: " + list.status.message +
            PlaceText(list.status) +
            (KindOf(list.path) == PathKind::None
                 ? "; put the list file there, or correct the path in korvalin.xml"
                 : "; mend the file there") +
            " (the table stays as the game has it)",
        kind.module, std::string(), list.path);
    return;
  }
  if (Utf8BeyondAscii(document.Text())) {
    Add(&report->warnings, FindingCode::ListUtf8,
        who + "the list file " + Printable(list.path) +
            " is saved as UTF-8 with texts outside ASCII: the game reads bytes in its own code page "
            "and shows each such character as two; save the file in the game's code page "
            "(for example windows-1252) with a matching encoding in its XML declaration",
        kind.module, std::string(), list.path);
  }
  document.Rewind();
  list.hasRoot = document.FindElement("KORVALIN");
  document.Rewind();
  list.loads = EnterListSelector(document, kind.selector);
  list.hasSelector = list.loads;
  if (!list.hasRoot) {
    Add(&report->problems, FindingCode::ListNoRoot,
        who + "the list file " + Printable(list.path) +
            " has no KORVALIN root element: the table stays as the game has it",
        kind.module, std::string(), list.path);
    return;
  }
  if (!list.loads) {
    Add(&report->problems, FindingCode::ListNoSelector,
        who + "the list file " + Printable(list.path) + " has no " + kind.selector +
            " element under KORVALIN: the table stays as the game has it",
        kind.module, std::string(), list.path);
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
        const uint32_t stored = ReadLe32(&real[base + field.offset]);
        const uint32_t wanted = ReadLe32(&roomy[base + field.offset]);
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
          Add(&report->problems, FindingCode::ListCut,
              who + kind.element + " " + std::to_string(entry.element + 1) + ": name cut to " +
                  std::to_string(length) + " bytes; shorten it",
              kind.module, std::string(), list.path);
        }
      }
    } else {
      entry.cut.push_back("not read: the table has " + std::to_string(kind.recordCount) + " records");
    }
    list.entries.push_back(entry);
  }
  if (list.elements > list.filled) {
    Add(&report->problems, FindingCode::ListCut,
        who + std::to_string(list.elements) + " " + kind.element + " elements, the table has " +
            std::to_string(kind.recordCount) + " records: elements " + std::to_string(list.filled + 1) +
            " to " + std::to_string(list.elements) + " are not read",
        kind.module, std::string(), list.path);
  }
  if (dropped > 0) {
    Add(&report->problems, FindingCode::ListCut,
        who + "the texts need " + std::to_string(list.areaNeeded) + " bytes, the string area holds " +
            std::to_string(kStringAreaSize) + ": " + std::to_string(dropped) +
            " texts are not stored; shorten the texts",
        kind.module, std::string(), list.path);
  }
  if (list.elements == 0) {
    Add(&report->warnings, FindingCode::ListEmpty,
        who + "no " + kind.element + " elements: the table stays as the game has it", kind.module,
        std::string(), list.path);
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
    file.notInCodePage = current != nullptr && current->notInCodePage;
    file.outcome = outcome;
    std::string& detail = file.detail;
    switch (outcome) {
      case PatchFileOutcome::Registered:
        file.archiveSize = archive->EntrySize(index);
        break;
      case PatchFileOutcome::BadName:
        detail = BadNameDetail(file.name);
        break;
      case PatchFileOutcome::IndexOutOfRange:
        detail = "the archive has " + std::to_string(archive->EntryCount()) + " entries";
        if (archive->EntryCount() > 0) {
          detail += ", 0 to " + std::to_string(archive->EntryCount() - 1);
        }
        break;
      case PatchFileOutcome::ShadowedByEarlierFolder:
      case PatchFileOutcome::ShadowedInSameFolder:
        detail = "the entry comes from " + Printable(archive->PatchPath(index));
        break;
      case PatchFileOutcome::PathTooLong:
        detail = "folder and name pass the 259 characters of a path the game sees";
        break;
      case PatchFileOutcome::NotAFile:
        detail = "a folder, not a patch file";
        break;
      case PatchFileOutcome::NotOpened:
        break;
    }
    file.hasEntry = outcome != PatchFileOutcome::BadName && outcome != PatchFileOutcome::NotOpened;
    file.entry = file.hasEntry ? index : -1;
    check->files.push_back(file);
  }
};

// A patch file whose name is another entry's name in the archive's name
// table (or that name without its extension, before _<n>) most likely meant
// that other entry: names in many games start at _01 for entry 0.
void CheckNameConfusion(const ArchiveCheck& check, const PatchFile& f, const std::string& where,
                        Report* report) {
  if (!check.hasNames || !f.hasEntry || f.entry < 0 ||
      static_cast<uint32_t>(f.entry) >= check.names.size()) {
    return;
  }
  const std::string stemBeforeNumber = f.name.substr(0, f.name.rfind('_'));
  const std::string& own = check.names[static_cast<std::size_t>(f.entry)];
  for (std::size_t k = 0; k < check.names.size(); ++k) {
    if (static_cast<int32_t>(k) == f.entry || check.names[k].empty()) continue;
    const std::string& other = check.names[k];
    std::string message;
    if (SameNoCase(f.name, other)) {
      message = Printable(f.name) + " replaces entry " + std::to_string(f.entry) + " (" + Printable(own) +
                "), but it is the name of entry " + std::to_string(k);
    } else if (SameNoCase(stemBeforeNumber, AfsNameStem(other)) &&
               !SameNoCase(stemBeforeNumber, AfsNameStem(own))) {
      message = Printable(f.name) + " replaces entry " + std::to_string(f.entry) + " (" + Printable(own) +
                "), but " + Printable(stemBeforeNumber) + " is the name of entry " + std::to_string(k) +
                " (" + Printable(other) + ")";
    } else {
      continue;
    }
    message += "; for entry " + std::to_string(k) + " name it " +
               AfsPatchFileName(AfsNameStem(other), static_cast<uint32_t>(k), AfsNameIsAdx(other), nullptr) +
               " (korvalin-afs extract writes such names)";
    Add(&report->warnings, FindingCode::PatchFileNameConfusion, "img " + Printable(check.file) + ": " + message,
        "AFSPatch", check.file, where);
    return;
  }
}

void CheckArchive(const std::string& path, const std::string& file, const ModuleCheck& afs,
                  Report* report) {
  report->archives.emplace_back();
  ArchiveCheck& check = report->archives.back();
  check.file = file;
  check.path = path;
  const std::string who = "img " + Printable(file) + ": ";

  AfsArchive archive;
  AfsTableResult result = AfsTableResult::NotOpened;
  check.pathTooLong = GameSeenPath(path).size() + 1 > kAfsPathSlotBytes;
  std::FILE* stream = check.pathTooLong ? nullptr : std::fopen(path.c_str(), "rb");
  uint64_t fileSize = 0;
  KindOf(path, &fileSize);
  if (stream != nullptr) {
    AfsFileSource source(stream);
    uint8_t header[8];
    if (source.ReadAt(0, header, sizeof(header)) == sizeof(header) && ReadLe32(header) == kAfsMagic) {
      check.entryCount = ReadLe32(header + 4);
    }
    uint32_t tableBytes = 0;
    // In the game's order: a count too large for 32 bits, a file too short
    // for its table, then the allocation a 32-bit game cannot make.
    if (check.entryCount <= kAfsMaxEntries && AfsTableBytes(check.entryCount, &tableBytes) &&
        AfsTableMemoryBytes(check.entryCount) >= kAfs32BitAddressSpace) {
      result = fileSize < tableBytes ? AfsTableResult::TableBeyondFile : AfsTableResult::NoMemory;
      check.tooLargeFor32Bit = result == AfsTableResult::NoMemory;
    } else {
      result = archive.LoadTable(source);
    }
    if (result == AfsTableResult::Ok) {
      std::vector<AfsNameRecord> names;
      if (ReadAfsNameTable(source, fileSize, archive.EntryCount(), &names) == AfsNameTableResult::Found) {
        check.hasNames = true;
        for (const AfsNameRecord& record : names) check.names.push_back(record.name);
      }
    }
    std::fclose(stream);
  }
  check.table = result;
  if (result != AfsTableResult::Ok) {
    std::string line = who + "the library refuses this archive";
    if (check.entryCount > 0) line += " of " + std::to_string(check.entryCount) + " entries";
    line += ": ";
    line += check.pathTooLong
                ? "the game sees its path with more than the 259 characters the plug-in takes; move the game "
                  "to a shorter folder"
                : check.tooLargeFor32Bit
                ? "its table needs " + std::to_string(AfsTableMemoryBytes(check.entryCount)) +
                      " bytes of memory, more than a 32-bit game can hold (the game refuses it as out of memory)"
                : std::string(TableResultText(result));
    line += afs.enabled ? "; its patch files are not used" : "";
    line += "; the game itself may not read it either: get the archive again";
    Add(afs.enabled ? &report->problems : &report->warnings, FindingCode::ArchiveRefused, line, "AFSPatch",
        file, path);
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
      scan.outcome = configured.tooLong ? FolderOutcome::PathTooLong : FolderOutcome::Unresolvable;
      check.folders.push_back(scan);
      continue;
    }
    const Joined joined = JoinName(configured.path, file);
    // The library forms no folder path of 260 characters or more, measured
    // on the path the game sees.
    if (joined.status != Joined::Status::Ok || GameSeenPath(joined.path).size() + 1 >= kAfsPathSlotBytes) {
      scan.outcome = FolderOutcome::PathTooLong;
      check.folders.push_back(scan);
      Add(&report->problems, FindingCode::PatchFolderPath,
          who + "patch folder " + Quoted(configured.configured) +
              ": the folder for this archive would pass 259 characters; not scanned: use a shorter folder",
          "AFSPatch", file);
      continue;
    }
    scan.folder = OnDisk(joined.path);
    std::vector<Listed> listing;
    const PathKind kind = KindOf(scan.folder);
    if (kind == PathKind::None) {
      scan.outcome = FolderOutcome::Missing;
      check.folders.push_back(scan);
      continue;
    }
    if (kind != PathKind::Folder || !ListFolder(scan.folder, &listing)) {
      scan.outcome = FolderOutcome::NotEntered;
      check.folders.push_back(scan);
      Add(&report->problems, FindingCode::PatchFolderNotListed,
          who + Printable(scan.folder) + " cannot be listed as a folder; make it a folder the game can read",
          "AFSPatch", file, scan.folder);
      continue;
    }
    scan.outcome = FolderOutcome::Scanned;
    scan.firstFile = check.files.size();
    check.folders.push_back(scan);
    // The folder as the game sees it, with a separator at its end, so that
    // the archive's join measures the game's path and puts nothing else
    // between it and a name.
    std::string folderText = GameSeenPath(scan.folder);
    if (folderText.back() != '\\' && folderText.back() != '/') folderText += '\\';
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
    const std::string shown = Printable(where);
    if (f.notInCodePage && f.outcome != PatchFileOutcome::BadName && f.outcome != PatchFileOutcome::NotAFile) {
      Add(&report->problems, FindingCode::PatchFileNotInCodePage,
          who + shown +
              ": the game cannot open this name, it has characters that the game's code page or Windows "
              "names cannot hold"
#ifdef _WIN32
          " (the game sees " + Printable(f.name) + ")"
#endif
          "; rename it with plain ASCII letters, for example " +
              AfsPatchFileName("entry", static_cast<uint32_t>(f.entry < 0 ? 0 : f.entry),
                               AfsNameIsAdx(f.name), nullptr),
          "AFSPatch", file, where);
    }
    if (f.outcome == PatchFileOutcome::ShadowedByEarlierFolder ||
        f.outcome == PatchFileOutcome::ShadowedInSameFolder) {
      Add(&report->notes, FindingCode::PatchFileShadowed,
          who + shown + " is not used: " + PatchFileOutcomeText(f.outcome) + " (" + f.detail + ")", "AFSPatch",
          file, where);
    } else if (f.outcome != PatchFileOutcome::Registered) {
      std::string line = who + shown + " is ignored: " + PatchFileOutcomeText(f.outcome);
      if (!f.detail.empty()) line += " (" + f.detail + ")";
      if (f.outcome == PatchFileOutcome::BadName) line += "; name it <anything>_<entry>.bin or .adx";
      if (f.outcome == PatchFileOutcome::IndexOutOfRange) {
        line += "; the number after the last _ must be an entry of this archive (korvalin-afs list shows them)";
      }
      if (f.outcome == PatchFileOutcome::PathTooLong) line += "; use a shorter folder or name";
      if (f.outcome == PatchFileOutcome::NotAFile) line += "; move it out of the patch folder";
      Add(&report->problems, FindingCode::PatchFileIgnored, line, "AFSPatch", file, where);
    } else if (f.size > 0xFFFFFFFFu) {
      Add(&report->problems, FindingCode::PatchFileTooLarge,
          who + shown + " is larger than 4 GiB: the game would be given " +
              std::to_string(static_cast<uint32_t>(f.size)) + " bytes of it",
          "AFSPatch", file, where);
    } else if (f.size == 0) {
      Add(&report->warnings, FindingCode::PatchFileEmpty,
          who + shown + " is empty: the game gets an entry of 0 bytes; copy the entry's data into it",
          "AFSPatch", file, where);
    }
    // A file that is not used (shadowed, ignored, or one the game cannot
    // open) replaces no entry: its name misleads nobody.
    if (f.outcome == PatchFileOutcome::Registered && !f.notInCodePage) {
      CheckNameConfusion(check, f, where, report);
    }
  }
}

// ------------------------------------------------------- configuration

void CheckModuleElements(XmlDocument& document, Report* report) {
  document.Rewind();
  const char* path[] = {"KORVALIN", "Configuration", "Modules"};
  for (const char* name : path) {
    if (!document.FindElement(name)) {
      Add(&report->warnings, FindingCode::NoModules,
          "korvalin.xml: no Modules element under Configuration: every module is off");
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
      Add(&report->warnings, FindingCode::ModuleUnknown, line + "; it is ignored", name);
      continue;
    }
    if (!enable.empty() && enable != "1" && enable != "0") {
      Add(&report->warnings, FindingCode::ModuleEnable, "korvalin.xml: Module " + name + " has enable=" + Quoted(enable) +
                                 ", which is not \"1\": this element does not switch it on; write enable=\"1\"", name);
    }
    for (const std::string& earlier : seen) {
      if (earlier == name) {
        Add(&report->warnings, FindingCode::ModuleRepeated,
            "korvalin.xml: more than one Module " + name + ": the settings are taken from the first",
            name);
        break;
      }
    }
    seen.push_back(name);
  }
}

// Whether a file holds `text` among its first 16 MiB.
bool FileHolds(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string bytes(1 << 16, '\0');
  std::string carry;
  bool found = false;
  for (std::size_t total = 0; !found && total < (16u << 20);) {
    const std::size_t n = std::fread(&bytes[0], 1, bytes.size(), file);
    if (n == 0) break;
    total += n;
    const std::string window = carry + bytes.substr(0, n);
    found = window.find(text) != std::string::npos;
    carry = window.substr(window.size() > text.size() ? window.size() - text.size() : 0);
  }
  std::fclose(file);
  return found;
}

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return lines;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && text.size() < (1u << 20)) {
    text.append(buffer, n);
  }
  std::fclose(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// korvalin's proxy `proxy`: its export table, and each game executable's
// imports from its name. A function that the game imports and the proxy does
// not export stops the game at its start, before korvalin could say anything.
void CheckProxyExports(const GameBuildCheck& gameBuild, ProxyCheck* proxy, Report* report) {
  std::string bytes;
  PeImage image;
  if (!ReadWholeFile(proxy->path, &bytes)) {
    proxy->exportsUnreadable = "it cannot be read";
  } else if (image.Parse(std::move(bytes), &proxy->exportsUnreadable)) {
    image.Exports(&proxy->exports, &proxy->exportsUnreadable);
  }
  if (!proxy->exportsUnreadable.empty()) {
    Add(&report->problems, FindingCode::ProxyExportsUnreadable,
        proxy->name + " (korvalin's proxy): its export table cannot be read (" + proxy->exportsUnreadable +
            "): the game may not start with it; put the " + proxy->name + " of korvalin's release here again",
        std::string(), std::string(), proxy->path);
  }
  std::set<std::string> names;
  std::set<uint32_t> ordinals;
  for (const PeExport& e : proxy->exports) {
    ordinals.insert(e.ordinal);
    if (!e.name.empty()) names.insert(e.name);
  }
  for (const ExecutableCheck& exe : gameBuild.executables) {
    if (!exe.unreadable.empty()) continue;
    ProxyCoverage game;
    game.file = exe.file;
    game.path = exe.path;
    game.unreadable = exe.importsUnreadable;
    if (!game.unreadable.empty()) {
      Add(&report->warnings, FindingCode::GameImportsUnreadable,
          exe.file + ": its import table cannot be read (" + game.unreadable + "): whether it imports from " +
              proxy->name + " and korvalin's proxy covers that is not known",
          std::string(), std::string(), exe.path);
      proxy->games.push_back(game);
      continue;
    }
    for (const PeImport& function : exe.imports) {
      if (!SameLibrary(function.library, proxy->name)) continue;
      ++game.imported;
      if (!proxy->exportsUnreadable.empty()) continue;
      const bool covered = function.byOrdinal ? ordinals.count(function.ordinal) != 0
                                              : names.count(function.name) != 0;
      if (covered) {
        ++game.covered;
        continue;
      }
      game.missing.push_back(function);
      Add(&report->problems, FindingCode::ProxyLacksImport,
          exe.file + " imports " + ImportText(function) + " from " + proxy->name + ", which korvalin's " +
              proxy->name + " does not export: the game would not start with this proxy; try another name, "
              "or the launcher",
          std::string(), std::string(), exe.path);
    }
    if (game.imported > 0) proxy->games.push_back(game);
  }
}

// The launcher, korvalin.dll and the proxy DLLs in the game folder.
void CheckLoading(const std::string& gameFolder, const std::string& productFolder, Report* report) {
  LoadingCheck& loading = report->loading;
  auto fileHere = [&](const std::string& name) -> std::string {
    const Joined path = JoinName(gameFolder, name);
    if (path.status != Joined::Status::Ok) return std::string();
    const std::string onDisk = OnDisk(path.path);
    return KindOf(onDisk) == PathKind::File ? onDisk : std::string();
  };
  loading.plugIn = !fileHere("korvalin.dll").empty();
  loading.launcher = !fileHere("korvalin-launch.exe").empty();
  for (const char* base : kProxyNames) {
    ProxyCheck proxy;
    proxy.name = std::string(base) + ".dll";
    proxy.path = fileHere(proxy.name);
    proxy.chainPath = fileHere(std::string(base) + ".chain.dll");
    if (proxy.path.empty() && proxy.chainPath.empty()) continue;
    proxy.korvalins = !proxy.path.empty() && FileHolds(proxy.path, "korvalin-proxy ");
    const Joined reportPath = JoinName(productFolder, "proxy-" + std::string(base) + ".txt");
    if (reportPath.status == Joined::Status::Ok) {
      proxy.reportPath = OnDisk(reportPath.path);
      proxy.lastStart = FileLines(proxy.reportPath);
    }
    if (proxy.korvalins && !loading.plugIn) {
      Add(&report->problems, FindingCode::ProxyWithoutPlugIn,
          proxy.name + " (korvalin's proxy) finds no korvalin.dll beside it: the game runs without korvalin; "
          "put korvalin.dll beside it",
          std::string(), std::string(), proxy.path);
    }
    if (proxy.korvalins) CheckProxyExports(report->gameBuild, &proxy, report);
    if (!proxy.chainPath.empty() && !proxy.korvalins) {
      Add(&report->warnings, FindingCode::ChainWithoutProxy,
          std::string(base) + ".chain.dll is used only by korvalin's " + proxy.name + ", which is not here",
          std::string(), std::string(), proxy.chainPath);
    }
    loading.proxies.push_back(proxy);
  }
}

}  // namespace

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

void ScanArchive(const std::string& path, const std::string& file, const ModuleCheck& afs, Report* report) {
  CheckArchive(path, file, afs, report);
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

bool RunCheck(const std::string& gameFolderArgument, Report* report, std::string* error) {
  *report = Report();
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

  // The plug-in forms no path longer than 259 characters, as the game sees it.
  const std::size_t seenLength = GameSeenPath(report->configPath).size();
  const bool configTooLong = seenLength + 1 > kAfsPathSlotBytes;
  XmlDocument document;
  const bool loaded = !configTooLong && document.LoadFile(report->configPath.c_str());
  report->config = StatusOf(document, loaded);
  if (configTooLong) report->config.message = "its path is too long";
  if (!loaded) {
    std::string what = "korvalin.xml cannot be loaded: " + report->config.message + PlaceText(report->config) +
                       "; no module is started. ";
    if (configTooLong) {
      what += "The game sees its path with " + std::to_string(seenLength) +
              " characters, more than the 259 the plug-in takes: move the game to a shorter folder";
    } else if (KindOf(report->configPath) == PathKind::None) {
      const Joined defaults = JoinName(JoinName(report->productFolder, "default").path, "korvalin.xml");
      if (defaults.status == Joined::Status::Ok && KindOf(OnDisk(defaults.path)) == PathKind::File) {
        // A fresh unpack: the defaults ship in korvalin\default\ so that a
        // newer package never replaces the player's own files.
        what += "The package's defaults are in " + Printable(OnDisk(JoinName(report->productFolder, "default").path)) +
                ": copy korvalin\\default\\*.xml into korvalin\\ (" + Printable(report->productFolder) +
                ") and edit them there";
      } else {
        what += "Put korvalin.xml into " + Printable(report->productFolder) +
                " (the korvalin folder beside the game's program)";
      }
    } else if (report->config.hasPosition) {
      what += "Open " + Printable(report->configPath) + " in a text editor and mend the XML at line " +
              std::to_string(report->config.position.line) + ", column " +
              std::to_string(report->config.position.column) + " (or just before it)";
    } else {
      what += "Open " + Printable(report->configPath) + " in a text editor and check that it is well-formed XML";
    }
    Add(&report->problems, FindingCode::ConfigNotLoaded, what, std::string(), std::string(),
        report->configPath);
  } else {
    document.Rewind();
    report->configStructure = document.FindElement("KORVALIN") && document.EnterElement() &&
                              document.FindElement("Configuration");
    if (!report->configStructure) {
      Add(&report->problems, FindingCode::ConfigNoRoot,
          "korvalin.xml has no KORVALIN root element with a Configuration element in it: "
          "every module is off; the file must start <KORVALIN><Configuration>",
          std::string(), std::string(), report->configPath);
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
        speed.accepted = speed.installed && AcceptsSpeedRatio(static_cast<float>(speed.value),
                                                                 kCommonCounterFrequency);
        speed.used = speed.accepted ? static_cast<double>(static_cast<float>(speed.value)) : 1.0;
        if (speed.installed && !speed.accepted) {
          const bool outOfRange = IsSpeedRatioOutOfRange(static_cast<float>(speed.value),
                                                         kCommonCounterFrequency);
          Add(&report->problems, FindingCode::SpeedRatioRefused,
              who + "ratio " + Quoted(speed.ratioText) + " is refused by the library" +
                  (outOfRange ? " (so large it would stop the game's clock)" : "") +
                  ": the clock keeps its speed; write a number such as 1.25",
              name);
        }
        char* end = nullptr;
        const char* text = speed.ratioText.c_str();
        std::strtod(text, &end);
        while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
        if (end != nullptr && *end != '\0' && end != text) {
          Add(&report->warnings, FindingCode::SpeedRatioText,
              who + "ratio " + Quoted(speed.ratioText) + ": only the number at its start is read", name);
        }
      }
    } else {
      module.watchText = config::GetModuleAttribute(document, name, "watch");
      module.watch = module.watchText == "1";
      if (!module.watchText.empty() && !module.watch && module.watchText != "0") {
        Add(&report->warnings, FindingCode::ModuleWatch,
            who + "watch=" + Quoted(module.watchText) + ", which is not \"1\": the patch folders are not watched",
            name);
      }
      for (const std::string& text : folders) {
        PatchFolderConfig folder;
        folder.configured = text;
        const Joined joined = JoinConfigured(report->productFolder, text);
        if (joined.status == Joined::Status::TooLong) {
          folder.problem = "the path is longer than the 259 characters the library takes";
          folder.tooLong = true;
        } else if (joined.status == Joined::Status::Unresolvable) {
          folder.problem = UnresolvableText(text, "korvalin-check.exe");
        } else {
          folder.path = OnDisk(joined.path);
          folder.exists = KindOf(folder.path) == PathKind::Folder;
        }
        if (module.enabled) {
          if (!folder.problem.empty()) {
            Add(&report->problems, FindingCode::PatchFolderPath,
                who + "patch folder " + Quoted(text) + ": " + folder.problem, name);
          } else if (!folder.exists) {
            Add(&report->warnings, FindingCode::PatchFolderMissing,
                who + "patch folder " + Quoted(text) + " (" + Printable(folder.path) + ") does not exist",
                name, std::string(), folder.path);
          }
          if (text.empty()) {
            Add(&report->warnings, FindingCode::PatchFolderEmpty,
                who + "an empty PatchFolder stands for the korvalin folder itself", name);
          }
        }
        module.patchFolders.push_back(folder);
      }
      if (module.enabled && folders.empty()) {
        Add(&report->warnings, FindingCode::NoPatchFolder,
            who + "no PatchFolder: no archive entry can be replaced; add <PatchFolder>patch</PatchFolder>",
            name);
      }
    }
  }
  if (loaded && report->configStructure && !anyEnabled) {
    Add(&report->warnings, FindingCode::NoModules, "korvalin.xml: no module is enabled");
  }

  const ModuleCheck& afs = report->modules.back();
  const Joined img = JoinName(gameFolder, "img");
  report->imgFolder = img.status == Joined::Status::Ok ? OnDisk(img.path) : std::string();
  std::vector<Listed> listing;
  report->imgExists = !report->imgFolder.empty() && KindOf(report->imgFolder) == PathKind::Folder &&
                      ListFolder(report->imgFolder, &listing);
  if (!report->imgExists) {
    // Nothing fails to load, but nothing can be patched either: most likely
    // not the game's own folder.
    if (afs.enabled) {
      Add(&report->warnings, FindingCode::NoImg,
          "AFSPatch: there is no img folder here, so no archive can be read: is this the game's folder?",
          "AFSPatch");
    }
  } else {
    for (const Listed& listed : listing) {
      if (listed.folder || !EndsWithNoCase(listed.name, ".afs")) continue;
      const Joined path = JoinName(report->imgFolder, listed.name);
      if (path.status != Joined::Status::Ok) continue;
      CheckArchive(path.path, listed.name, afs, report);
    }
    if (afs.enabled && report->archives.empty()) {
      Add(&report->warnings, FindingCode::NoArchives, "AFSPatch: the img folder holds no .afs archive",
          "AFSPatch");
    }
  }
  CheckLoading(gameFolder, report->productFolder, report);
  return true;
}

}  // namespace check
