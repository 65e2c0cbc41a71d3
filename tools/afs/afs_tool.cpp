#include "tools/afs/afs_tool.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "afs/afs_format.h"
#include "common/ascii_case.h"
#include "common/little_endian.h"
#include "startup/config_query.h"
#include "tools/check/check_fs.h"
#include "tools/check/checker.h"
#include "tools/common/json_writer.h"
#include "xml/xml_document.h"

namespace afstool {

namespace {

using check::Printable;

// Bytes read from the start of each entry to recognise ADX sound.
constexpr std::size_t kSniffBytes = 2048;
constexpr std::size_t kCopyBytes = 1 << 16;
// Progress is shown for extractions of more entries or bytes than these.
constexpr std::size_t kProgressEntries = 50;
constexpr uint64_t kProgressBytes = uint64_t{32} << 20;
// The name and version of list --json's format, also in its error object.
constexpr char kJsonFormat[] = "korvalin-afs 1";

bool Seek(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Date(const AfsNameRecord& r) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", r.year, r.month, r.day, r.hour,
                r.minute, r.second);
  return text;
}

// `bytes` in the unit that suits `scale`, with one decimal beyond bytes.
std::string InUnit(uint64_t bytes, uint64_t scale) {
  char text[48];
  if (scale < 1024) {
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(bytes));
  } else {
    const double unit = scale < (uint64_t{1} << 20) ? 1024.0 : 1048576.0;
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / unit);
  }
  return text;
}

const char* UnitOf(uint64_t scale) {
  return scale < 1024 ? "bytes" : scale < (uint64_t{1} << 20) ? "KiB" : "MiB";
}

const char* NamesText(AfsNameTableResult result) {
  switch (result) {
    case AfsNameTableResult::Found: return "found";
    case AfsNameTableResult::Absent: return "none";
    case AfsNameTableResult::BeforeTable: return "its position points into the entry table: not used";
    case AfsNameTableResult::BeyondFile: return "it would pass the end of the file: not used";
    case AfsNameTableResult::TooSmall: return "its size is too small for every entry: not used";
    case AfsNameTableResult::Unreadable: return "it cannot be read: not used";
  }
  return "unknown";
}

}  // namespace

ReadResult ReadArchive(const std::string& path, Archive* archive) {
  *archive = Archive();
  archive->path = path;
  archive->file = FileNameOf(path);
  const check::PathKind kind = check::KindOf(path, &archive->fileSize);
  if (kind == check::PathKind::None) return ReadResult::NoSuchFile;
  if (kind == check::PathKind::Folder) return ReadResult::Folder;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    archive->openError = errno;
    return ReadResult::NotOpened;
  }
  AfsFileSource source(file);
  AfsArchive table;
  archive->table = LoadTableAsGame(source, archive->fileSize, &table);
  if (archive->table.result != AfsTableResult::Ok) {
    std::fclose(file);
    return ReadResult::Refused;
  }
  archive->entryCount = table.EntryCount();
  archive->blockSize = table.BlockSize();

  std::vector<AfsNameRecord> names;
  AfsNameTableSlot slot;
  archive->names = ReadAfsNameTable(source, archive->fileSize, archive->entryCount, &names, &slot);
  archive->namesPosition = slot.position;
  archive->namesSize = slot.size;
  std::string stem = AfsNameStem(archive->file);
  std::vector<uint8_t> sniff(kSniffBytes);
  archive->entries.reserve(archive->entryCount);
  for (uint32_t i = 0; i < archive->entryCount; ++i) {
    Entry entry;
    entry.index = i;
    entry.position = table.EntryPosition(static_cast<int32_t>(i));
    entry.size = table.EntrySize(static_cast<int32_t>(i));
    entry.beyondFile = static_cast<uint64_t>(entry.position) + entry.size > archive->fileSize;
    if (archive->names == AfsNameTableResult::Found) {
      entry.hasName = true;
      entry.name = names[i];
    }
    entry.adx = entry.hasName && AfsNameIsAdx(entry.name.name);
    if (!entry.adx && !entry.beyondFile && entry.size >= 4) {
      const std::size_t want = entry.size < kSniffBytes ? entry.size : kSniffBytes;
      std::size_t got = 0;
      if (Seek(file, entry.position)) got = std::fread(sniff.data(), 1, want, file);
      entry.adx = AfsBytesAreAdx(sniff.data(), got);
    }
    const std::string base = entry.hasName ? AfsNameStem(entry.name.name) : stem;
    entry.patchFile = AfsPatchFileName(base, i, entry.adx, &entry.sanitised);
    archive->entries.push_back(entry);
  }
  std::fclose(file);
  return ReadResult::Ok;
}

std::string ReadFailureText(const Archive& archive, ReadResult result) {
  const std::string who = Printable(archive.path) + ": ";
  switch (result) {
    case ReadResult::Ok: return std::string();
    case ReadResult::NoSuchFile: return who + "cannot be opened: no such file";
    case ReadResult::Folder: return who + "a folder, not an archive";
    case ReadResult::NotOpened:
      return who + "cannot be opened" +
             (archive.openError != 0 ? std::string(": ") + std::strerror(archive.openError) : std::string());
    case ReadResult::Refused: break;
  }
  std::string line = who + "the plug-in refuses this archive";
  if (archive.table.headerCount > 0) line += " of " + std::to_string(archive.table.headerCount) + " entries";
  line += ": ";
  line += archive.table.tooLargeFor32Bit ? "its table is more than a 32-bit game can hold"
                                         : check::TableResultText(archive.table.result);
  return line + "; patch files for it are never used";
}

std::string ListText(const Archive& archive) {
  std::string out = Printable(archive.file) + ": " + std::to_string(archive.entryCount) + " entries, " +
                    std::to_string(archive.fileSize) + " bytes; name table: ";
  if (archive.names == AfsNameTableResult::Found) {
    out += "at " + std::to_string(archive.namesPosition) + ", " +
           (archive.namesSize != 0 ? std::to_string(archive.namesSize) + " bytes"
                                   : std::string("no size given"));
  } else {
    out += NamesText(archive.names);
  }
  out += "\n";
  if (archive.entries.empty()) return out + "the archive has no entries\n";
  char line[256];
  std::snprintf(line, sizeof(line), "%6s %10s %10s  %-19s  %-32s  %s\n", "entry", "position", "size",
                "date", "name", "patch file");
  out += line;
  for (const Entry& e : archive.entries) {
    const std::string date = e.hasName && e.name.hasDate ? Date(e.name) : "-";
    const std::string name = e.hasName ? Printable(e.name.name) : "-";
    std::snprintf(line, sizeof(line), "%6u %10u %10u  %-19s  %-32s  ", e.index, e.position, e.size,
                  date.c_str(), name.c_str());
    out += line;
    out += e.patchFile;
    if (e.sanitised) out += " (name sanitised)";
    if (e.beyondFile) out += " (lies past the end of the file)";
    out += "\n";
  }
  return out;
}

std::string ListJson(const Archive& archive) {
  json::Writer j;
  j.Open('{');
  j.Key("format");
  j.String(kJsonFormat);
  j.Key("archive");
  j.String(archive.path);
  j.Key("file");
  j.String(archive.file);
  j.Key("fileSize");
  j.Int(static_cast<int64_t>(archive.fileSize));
  j.Key("entryCount");
  j.Int(archive.entryCount);
  j.Key("blockSize");
  j.Int(archive.blockSize);
  j.Key("nameTable");
  if (archive.names == AfsNameTableResult::Found) {
    j.Open('{');
    j.Key("position");
    j.Int(archive.namesPosition);
    j.Key("size");
    j.Int(archive.namesSize);
    j.Close('}');
  } else {
    j.Null();
  }
  j.Key("entries");
  j.Open('[');
  for (const Entry& e : archive.entries) {
    j.Open('{');
    j.Key("entry");
    j.Int(e.index);
    j.Key("position");
    j.Int(e.position);
    j.Key("size");
    j.Int(e.size);
    j.Key("name");
    if (e.hasName) j.String(e.name.name); else j.Null();
    j.Key("date");
    if (e.hasName && e.name.hasDate) j.String(Date(e.name)); else j.Null();
    j.Key("patchFile");
    j.String(e.patchFile);
    j.Key("sanitised");
    j.Bool(e.sanitised);
    j.Key("adx");
    j.Bool(e.adx);
    j.Key("beyondFile");
    j.Bool(e.beyondFile);
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  return j.Text() + "\n";
}

std::string ErrorJson(const std::string& message) { return json::ErrorObject(kJsonFormat, message); }

bool TargetFolder(const std::string& to, const std::string& archiveFile, std::string* folder,
                  bool* gameFolder, std::string* error) {
  *gameFolder = false;
  const std::string base = check::AbsoluteFolder(to.empty() ? "." : to);
  if (base.empty()) {
    *error = "cannot form a folder path from " + Printable(to);
    return false;
  }
  for (const char* marker : {"img", "korvalin"}) {
    const check::Joined joined = check::JoinName(base, marker);
    if (joined.status == check::Joined::Status::Ok && check::KindOf(check::OnDisk(joined.path)) == check::PathKind::Folder) {
      *gameFolder = true;
    }
  }
  if (!*gameFolder) {
    *folder = base;
    return true;
  }
  const std::string product = check::OnDisk(check::JoinName(base, "korvalin").path);
  const std::string config = check::OnDisk(check::JoinName(product, "korvalin.xml").path);
  const std::string orOther = ", or give --to a folder that is not a game folder";
  XmlDocument document;
  std::vector<std::string> folders;
  if (!document.LoadFile(config.c_str())) {
    XmlTextPosition at;
    if (check::KindOf(config) == check::PathKind::None) {
      const std::string defaults = check::OnDisk(check::JoinName(product, "default").path);
      const check::Joined defaultConfig = check::JoinName(defaults, "korvalin.xml");
      *error = Printable(base) + " is a game folder, but it has no " + Printable(config) + ": " +
               (defaultConfig.status == check::Joined::Status::Ok &&
                        check::KindOf(check::OnDisk(defaultConfig.path)) == check::PathKind::File
                    ? "copy korvalin\\default\\*.xml into korvalin\\ (the package's defaults)"
                    : std::string("put korvalin.xml there, with <PatchFolder>patch</PatchFolder> in its "
                                  "AFSPatch module")) +
               orOther;
    } else if (document.FailurePosition(&at)) {
      *error = Printable(base) + " is a game folder, but its " + Printable(config) + " does not parse: " +
               document.Status() + " (line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
               "): mend the XML there" + orOther;
    } else {
      *error = Printable(base) + " is a game folder, but its " + Printable(config) + " cannot be read: " +
               document.Status() + orOther;
    }
    return false;
  }
  config::GetModuleChildTexts(document, "AFSPatch", "PatchFolder", folders);
  if (folders.empty()) {
    *error = Printable(base) + " is a game folder, but " + Printable(config) +
             " names no PatchFolder of the AFSPatch module: add <PatchFolder>patch</PatchFolder> to it" +
             orOther;
    return false;
  }
  const check::Joined patch = check::JoinConfigured(product, folders.front());
  if (patch.status != check::Joined::Status::Ok) {
    *error = "the first PatchFolder " + Printable(folders.front()) + " of " + Printable(config) +
             (patch.status == check::Joined::Status::TooLong
                  ? " makes a path too long for the game"
                  : " is " + check::UnresolvableText(folders.front(), "korvalin-afs.exe"));
    return false;
  }
  const check::Joined target = check::JoinName(check::OnDisk(patch.path), archiveFile);
  if (target.status != check::Joined::Status::Ok) {
    *error = "the patch folder for " + Printable(archiveFile) + " makes a path too long for the game";
    return false;
  }
  *folder = check::OnDisk(target.path);
  return true;
}

std::string SizeText(uint64_t bytes) {
  return InUnit(bytes, bytes) + " " + UnitOf(bytes);
}

namespace {

// Progress of one extraction on standard error, at most twice a second.
class Progress {
 public:
  Progress(std::FILE* to, std::size_t entries, uint64_t bytes)
      : to_(to), entries_(entries), bytes_(bytes),
        shown_(to != nullptr && (entries > kProgressEntries || bytes > kProgressBytes)) {}

  void Done(uint64_t bytes) {
    ++doneEntries_;
    doneBytes_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ || (now - last_ <= std::chrono::milliseconds(500) && doneEntries_ != entries_)) return;
    last_ = now;
    std::fprintf(to_, "korvalin-afs: %zu of %zu entries, %s of %s %s\n", doneEntries_, entries_,
                 InUnit(doneBytes_, bytes_).c_str(), InUnit(bytes_, bytes_).c_str(), UnitOf(bytes_));
    std::fflush(to_);
  }

 private:
  std::FILE* to_;
  std::size_t entries_;
  uint64_t bytes_;
  bool shown_;
  std::size_t doneEntries_ = 0;
  uint64_t doneBytes_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Says on `errors` which chosen entries the archive lacks. Answers whether
// any chosen entry is there to be written.
bool AnyInRange(const Archive& archive, const std::vector<uint32_t>& chosen, std::FILE* errors) {
  bool any = false;
  for (const uint32_t i : chosen) {
    if (i < archive.entryCount) {
      any = true;
    } else if (archive.entryCount == 0) {
      std::fprintf(errors, "entry %u: the archive has no entries; nothing written\n", i);
    } else {
      std::fprintf(errors, "entry %u: the archive has %u entries (0 to %u); nothing written\n", i,
                   archive.entryCount, archive.entryCount - 1);
    }
  }
  return any;
}

// Copies entry `e` of `source` into the new file `temporary`. False, with
// `*reason`, when the entry cannot be read or the file written.
bool CopyEntry(std::FILE* source, const Entry& e, const std::string& temporary, std::vector<char>* buffer,
               std::string* reason) {
  errno = 0;
  std::FILE* sink = std::fopen(temporary.c_str(), "wb");
  if (sink == nullptr) {
    *reason = std::strerror(errno);
    return false;
  }
  bool ok = Seek(source, e.position);
  if (!ok) *reason = "the archive cannot be read at the entry's position";
  for (uint64_t left = e.size; ok && left > 0;) {
    const std::size_t piece = left < buffer->size() ? static_cast<std::size_t>(left) : buffer->size();
    errno = 0;
    if (std::fread(buffer->data(), 1, piece, source) != piece) {
      *reason = "the archive ends or cannot be read inside the entry";
      ok = false;
    } else if (std::fwrite(buffer->data(), 1, piece, sink) != piece) {
      *reason = std::strerror(errno);
      ok = false;
    }
    left -= piece;
  }
  errno = 0;
  if (std::fclose(sink) != 0 && ok) {
    *reason = std::strerror(errno);
    ok = false;
  }
  return ok;
}

// Writes entry `i` into `folder` under its patch file name, or says on
// `errors` why not. True when the file was written.
bool WriteEntry(std::FILE* source, const Archive& archive, uint32_t i, const std::string& folder, bool force,
                std::vector<char>* buffer, std::FILE* out, std::FILE* errors) {
  const Entry& e = archive.entries[i];
  const check::Joined target = check::JoinName(folder, e.patchFile);
  const std::string shown = Printable(target.path);
  // The game takes a path of one slot, terminator included.
  if (target.status != check::Joined::Status::Ok ||
      check::GameSeenPath(target.path).size() + 1 > kAfsPathSlotBytes) {
    std::fprintf(errors, "entry %u: %s: the path would pass the 259 characters the game takes; not written\n", i,
                 Printable(e.patchFile).c_str());
    return false;
  }
  if (e.beyondFile) {
    std::fprintf(errors, "entry %u: it lies past the end of the archive; not written\n", i);
    return false;
  }
  if (check::KindOf(target.path) != check::PathKind::None && !force) {
    std::fprintf(errors, "entry %u: %s exists; kept (--force replaces it)\n", i, shown.c_str());
    return false;
  }
  // A leftover temporary name ends in ".part": the plug-in never takes it.
  const std::string temporary = target.path + ".part";
  std::string reason;
  if (!CopyEntry(source, e, temporary, buffer, &reason) || !check::MoveOver(temporary, target.path, &reason)) {
    check::RemoveFile(temporary);
    std::fprintf(errors, "entry %u: %s could not be written: %s; nothing left under that name\n", i,
                 shown.c_str(), reason.empty() ? "the system gives no reason" : reason.c_str());
    return false;
  }
  std::fprintf(out, "entry %u -> %s (%u bytes)%s\n", i, shown.c_str(), e.size,
               e.sanitised ? " (characters of the entry's name that the game or Windows would trip on "
                             "are written as _)"
                           : "");
  return true;
}

}  // namespace

int Extract(const Archive& archive, const ExtractOptions& options, const std::string& folder,
            std::FILE* out, std::FILE* errors, std::FILE* progress, std::vector<uint32_t>* written) {
  std::vector<uint32_t> chosen = options.entries;
  if (chosen.empty()) {
    for (uint32_t i = 0; i < archive.entryCount; ++i) chosen.push_back(i);
  }
  int status = 0;
  for (const uint32_t i : chosen) status = i >= archive.entryCount ? 1 : status;
  // Nothing to write: no folder is made.
  if (!AnyInRange(archive, chosen, errors)) return status;
  if (!check::MakeFolders(folder)) {
    std::fprintf(errors, "cannot make the folder %s\n", Printable(folder).c_str());
    return 1;
  }
  uint64_t total = 0;
  for (const uint32_t i : chosen) total += i < archive.entryCount ? archive.entries[i].size : 0;
  errno = 0;
  std::FILE* source = std::fopen(archive.path.c_str(), "rb");
  if (source == nullptr) {
    std::fprintf(errors, "cannot open %s: %s\n", Printable(archive.path).c_str(),
                 errno != 0 ? std::strerror(errno) : "the system gives no reason");
    return 1;
  }
  Progress shown(progress, chosen.size(), total);
  std::vector<char> buffer(kCopyBytes);
  for (const uint32_t i : chosen) {
    if (i >= archive.entryCount) {
      shown.Done(0);
      continue;
    }
    if (WriteEntry(source, archive, i, folder, options.force, &buffer, out, errors)) {
      if (written != nullptr) written->push_back(i);
    } else {
      status = 1;
    }
    shown.Done(archive.entries[i].size);
  }
  std::fclose(source);
  return status;
}

int ReportServing(const Archive& archive, const std::string& gameFolder, const std::string& folder,
                  const std::vector<uint32_t>& written, std::FILE* out, std::FILE* errors) {
  if (written.empty()) return 0;
  // The checker's own reading of the configuration and its scan of the
  // archive's patch folders, with the archive the entries came from.
  check::Report report;
  std::string error;
  if (!check::RunCheck(gameFolder, &report, &error)) {
    std::fprintf(errors, "warning: the patch folders cannot be scanned: %s\n", error.c_str());
    return 0;
  }
  check::ModuleCheck afs;
  for (const check::ModuleCheck& module : report.modules) {
    if (module.name == "AFSPatch") afs = module;
  }
  int status = 0;
  if (!afs.enabled) {
    std::fprintf(errors,
                 "warning: the AFSPatch module is not enabled in %s: the plug-in serves no patch file; "
                 "set enable=\"1\" on its Module element\n",
                 Printable(report.configPath).c_str());
    status = 1;
  }
  afs.enabled = true;
  check::Report scan;
  // The path's length is measured as the game would see it: a whole path.
  const std::string whole = check::AbsoluteFolder(archive.path);
  check::CheckArchive(whole.empty() ? archive.path : whole, archive.file, afs, &scan);
  const check::ArchiveCheck* checked = scan.archives.empty() ? nullptr : &scan.archives.front();
  for (const uint32_t i : written) {
    const Entry& e = archive.entries[i];
    const std::string mine = check::JoinName(folder, e.patchFile).path;
    const check::PatchFile* self = nullptr;
    const check::PatchFile* server = nullptr;
    std::vector<const check::PatchFile*> others;
    if (checked != nullptr) {
      for (const check::PatchFile& f : checked->files) {
        const bool isMine = SameNoCase(f.folder, folder) && f.name == e.patchFile;
        if (isMine) self = &f;
        if (!f.hasEntry || f.entry != static_cast<int32_t>(i)) continue;
        if (f.outcome == PatchFileOutcome::Registered) {
          server = &f;
        } else if (!isMine && (f.outcome == PatchFileOutcome::ShadowedByEarlierFolder ||
                               f.outcome == PatchFileOutcome::ShadowedInSameFolder)) {
          others.push_back(&f);
        }
      }
    }
    const std::string shown = Printable(mine);
    if (self == nullptr) {
      std::fprintf(errors, "warning: entry %u: %s is not met by the plug-in's scan of the patch folders: "
                           "it is not used\n", i, shown.c_str());
      status = 1;
    } else if (self == server) {
      std::fprintf(out, "entry %u is served from %s\n", i, shown.c_str());
      for (const check::PatchFile* other : others) {
        std::fprintf(errors,
                     "warning: entry %u: %s shadows %s, which is no longer used; remove it if it is not "
                     "wanted\n",
                     i, shown.c_str(), Printable(check::JoinName(other->folder, other->name).path).c_str());
      }
    } else if (server != nullptr) {
      std::fprintf(errors,
                   "warning: entry %u: %s is not used: %s serves the entry (%s); remove or rename that file, "
                   "or put the new one in its place\n",
                   i, shown.c_str(), Printable(check::JoinName(server->folder, server->name).path).c_str(),
                   self->outcome == PatchFileOutcome::ShadowedByEarlierFolder
                       ? "it lies in an earlier patch folder"
                       : "it comes first in the same folder");
      status = 1;
    } else {
      std::fprintf(errors, "warning: entry %u: %s is not used: %s%s\n", i, shown.c_str(),
                   check::PatchFileOutcomeText(self->outcome),
                   self->detail.empty() ? "" : (" (" + self->detail + ")").c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace afstool
