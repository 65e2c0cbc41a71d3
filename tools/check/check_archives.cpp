// The archives in img\ and their patch folders, scanned as the library scans
// them, with every entry's serving and shadowed files.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/afs_format.h"
#include "afs/afs_names.h"
#include "common/little_endian.h"
#include "tools/check/check_fs.h"
#include "tools/check/check_parts.h"

namespace check {
namespace {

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

// Reads the archive's header, table and name table as a 32-bit game reads
// them into `archive`, and fills what `check` says of them. The one place
// where the checker reads an archive's table.
AfsTableResult ReadArchiveTable(const std::string& path, ArchiveCheck& check, AfsArchive& archive) {
  AfsTableResult result = AfsTableResult::NotOpened;
  check.pathTooLong = GameSeenPath(path).size() + 1 > kAfsPathSlotBytes;
  std::FILE* stream = check.pathTooLong ? nullptr : std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return result;
  uint64_t fileSize = 0;
  KindOf(path, &fileSize);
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
  return result;
}

void ReportRefused(const ArchiveCheck& check, const ModuleCheck& afs, Report* report) {
  std::string line = "img " + Printable(check.file) + ": the library refuses this archive";
  if (check.entryCount > 0) line += " of " + std::to_string(check.entryCount) + " entries";
  line += ": ";
  line += check.pathTooLong
              ? "the game sees its path with more than the 259 characters the plug-in takes; move the game "
                "to a shorter folder"
          : check.tooLargeFor32Bit
              ? "its table needs " + std::to_string(AfsTableMemoryBytes(check.entryCount)) +
                    " bytes of memory, more than a 32-bit game can hold (the game refuses it as out of memory)"
              : std::string(TableResultText(check.table));
  line += afs.enabled ? "; its patch files are not used" : "";
  line += "; the game itself may not read it either: get the archive again";
  Add(afs.enabled ? &report->problems : &report->warnings, FindingCode::ArchiveRefused, line, "AFSPatch",
      check.file, check.path);
}

// The per-archive folder of one configured patch folder; scan.outcome says
// whether it can be listed (then `listing` holds its names).
void FindFolder(const PatchFolderConfig& configured, ArchiveCheck& check, FolderScan& scan,
                std::vector<Listed>& listing, Report* report) {
  const std::string who = "img " + Printable(check.file) + ": ";
  if (configured.path.empty()) {
    // Reported with the module.
    scan.outcome = configured.tooLong ? FolderOutcome::PathTooLong : FolderOutcome::Unresolvable;
    return;
  }
  const Joined joined = JoinName(configured.path, check.file);
  // The library forms no folder path of 260 characters or more, measured
  // on the path the game sees.
  if (joined.status != Joined::Status::Ok || GameSeenPath(joined.path).size() + 1 >= kAfsPathSlotBytes) {
    scan.outcome = FolderOutcome::PathTooLong;
    Add(&report->problems, FindingCode::PatchFolderPath,
        who + "patch folder " + Quoted(configured.configured) +
            ": the folder for this archive would pass 259 characters; not scanned: use a shorter folder",
        "AFSPatch", check.file);
    return;
  }
  scan.folder = OnDisk(joined.path);
  const PathKind kind = KindOf(scan.folder);
  if (kind == PathKind::None) {
    scan.outcome = FolderOutcome::Missing;
  } else if (kind != PathKind::Folder || !ListFolder(scan.folder, &listing)) {
    scan.outcome = FolderOutcome::NotEntered;
    Add(&report->problems, FindingCode::PatchFolderNotListed,
        who + Printable(scan.folder) + " cannot be listed as a folder; make it a folder the game can read",
        "AFSPatch", check.file, scan.folder);
  } else {
    scan.outcome = FolderOutcome::Scanned;
  }
}

// Offers every configured folder's files to the archive as the library does.
void ScanPatchFolders(AfsArchive& archive, ArchiveCheck& check, const ModuleCheck& afs, Report* report) {
  ScanRecorder recorder;
  recorder.archive = &archive;
  recorder.check = &check;
  archive.SetObserver(&recorder);
  for (const PatchFolderConfig& configured : afs.patchFolders) {
    FolderScan scan;
    scan.configured = configured.configured;
    std::vector<Listed> listing;
    FindFolder(configured, check, scan, listing, report);
    scan.firstFile = check.files.size();
    check.folders.push_back(scan);
    if (scan.outcome != FolderOutcome::Scanned) continue;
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
}

void ReportNotInCodePage(const ArchiveCheck& check, const PatchFile& f, const std::string& where,
                         Report* report) {
  Add(&report->problems, FindingCode::PatchFileNotInCodePage,
      "img " + Printable(check.file) + ": " + Printable(where) +
          ": the game cannot open this name, it has characters that the game's code page or Windows "
          "names cannot hold"
#ifdef _WIN32
          " (the game sees " + Printable(f.name) + ")"
#endif
          "; rename it with plain ASCII letters, for example " +
          AfsPatchFileName("entry", static_cast<uint32_t>(f.entry < 0 ? 0 : f.entry), AfsNameIsAdx(f.name),
                           nullptr),
      "AFSPatch", check.file, where);
}

void ReportIgnored(const ArchiveCheck& check, const PatchFile& f, const std::string& where, Report* report) {
  std::string line = "img " + Printable(check.file) + ": " + Printable(where) +
                     " is ignored: " + PatchFileOutcomeText(f.outcome);
  if (!f.detail.empty()) line += " (" + f.detail + ")";
  if (f.outcome == PatchFileOutcome::BadName) line += "; name it <anything>_<entry>.bin or .adx";
  if (f.outcome == PatchFileOutcome::IndexOutOfRange) {
    line += "; the number after the last _ must be an entry of this archive (korvalin-afs list shows them)";
  }
  if (f.outcome == PatchFileOutcome::PathTooLong) line += "; use a shorter folder or name";
  if (f.outcome == PatchFileOutcome::NotAFile) line += "; move it out of the patch folder";
  Add(&report->problems, FindingCode::PatchFileIgnored, line, "AFSPatch", check.file, where);
}

// The findings of every file the scan met.
void ReportPatchFiles(const ArchiveCheck& check, Report* report) {
  const std::string who = "img " + Printable(check.file) + ": ";
  for (const PatchFile& f : check.files) {
    const std::string where = JoinName(f.folder, f.name).path;
    const std::string shown = Printable(where);
    if (f.notInCodePage && f.outcome != PatchFileOutcome::BadName && f.outcome != PatchFileOutcome::NotAFile) {
      ReportNotInCodePage(check, f, where, report);
    }
    if (f.outcome == PatchFileOutcome::ShadowedByEarlierFolder ||
        f.outcome == PatchFileOutcome::ShadowedInSameFolder) {
      Add(&report->notes, FindingCode::PatchFileShadowed,
          who + shown + " is not used: " + PatchFileOutcomeText(f.outcome) + " (" + f.detail + ")", "AFSPatch",
          check.file, where);
    } else if (f.outcome != PatchFileOutcome::Registered) {
      ReportIgnored(check, f, where, report);
    } else if (f.size > 0xFFFFFFFFu) {
      Add(&report->problems, FindingCode::PatchFileTooLarge,
          who + shown + " is larger than 4 GiB: the game would be given " +
              std::to_string(static_cast<uint32_t>(f.size)) + " bytes of it",
          "AFSPatch", check.file, where);
    } else if (f.size == 0) {
      Add(&report->warnings, FindingCode::PatchFileEmpty,
          who + shown + " is empty: the game gets an entry of 0 bytes; copy the entry's data into it",
          "AFSPatch", check.file, where);
    }
    // A file that is not used (shadowed, ignored, or one the game cannot
    // open) replaces no entry: its name misleads nobody.
    if (f.outcome == PatchFileOutcome::Registered && !f.notInCodePage) {
      CheckNameConfusion(check, f, where, report);
    }
  }
}

}  // namespace

void CheckArchive(const std::string& path, const std::string& file, const ModuleCheck& afs, Report* report) {
  report->archives.emplace_back();
  ArchiveCheck& check = report->archives.back();
  check.file = file;
  check.path = path;
  AfsArchive archive;
  check.table = ReadArchiveTable(path, check, archive);
  if (check.table != AfsTableResult::Ok) {
    ReportRefused(check, afs, report);
    return;
  }
  check.entryCount = archive.EntryCount();
  check.blockSize = archive.BlockSize();
  check.entrySizes.reserve(check.entryCount);
  for (uint32_t i = 0; i < check.entryCount; ++i) check.entrySizes.push_back(archive.EntrySize(static_cast<int32_t>(i)));
  if (!afs.enabled) return;
  check.scanned = true;
  ScanPatchFolders(archive, check, afs, report);
  ReportPatchFiles(check, report);
}

void CheckArchives(const std::string& gameFolder, Report* report) {
  const ModuleCheck& afs = report->modules.back();
  const Joined img = JoinName(gameFolder, "img");
  report->imgFolder = img.status == Joined::Status::Ok ? OnDisk(img.path) : std::string();
  std::vector<Listed> listing;
  report->imgExists = !report->imgFolder.empty() && KindOf(report->imgFolder) == PathKind::Folder &&
                      ListFolder(report->imgFolder, &listing);
  if (!report->imgExists) {
    // Nothing fails to load, but nothing can be patched either.
    if (afs.enabled) {
      Add(&report->warnings, FindingCode::NoImg,
          "AFSPatch: there is no img folder here, so no archive can be read: is this the game's folder?",
          "AFSPatch");
    }
    return;
  }
  for (const Listed& listed : listing) {
    if (listed.folder || !EndsWithNoCase(listed.name, ".afs")) continue;
    const Joined path = JoinName(report->imgFolder, listed.name);
    if (path.status != Joined::Status::Ok) continue;
    CheckArchive(path.path, listed.name, afs, report);
  }
  if (afs.enabled && report->archives.empty()) {
    Add(&report->warnings, FindingCode::NoArchives, "AFSPatch: the img folder holds no .afs archive", "AFSPatch");
  }
}

}  // namespace check
