#include "tools/afs/afs_tool.h"

#include <chrono>
#include <cstring>

#include "common/little_endian.h"
#include "startup/config_query.h"
#include "tools/check/check_fs.h"
#include "tools/check/checker.h"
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

bool ReadArchive(const std::string& path, Archive* archive, std::string* error) {
  *archive = Archive();
  archive->path = path;
  archive->file = FileNameOf(path);
  const check::PathKind kind = check::KindOf(path, &archive->fileSize);
  std::FILE* file = kind == check::PathKind::File ? std::fopen(path.c_str(), "rb") : nullptr;
  if (file == nullptr) {
    *error = Printable(path) + ": " +
             (kind == check::PathKind::Folder ? "a folder, not an archive" : "cannot be opened");
    return false;
  }
  AfsFileSource source(file);
  uint8_t header[8];
  uint32_t count = 0;
  if (source.ReadAt(0, header, sizeof(header)) == sizeof(header) && ReadLe32(header) == kAfsMagic) {
    count = ReadLe32(header + 4);
  }
  AfsArchive table;
  uint32_t tableBytes = 0;
  if (count <= kAfsMaxEntries && AfsTableBytes(count, &tableBytes) &&
      AfsTableMemoryBytes(count) >= kAfs32BitAddressSpace) {
    archive->table = archive->fileSize < tableBytes ? AfsTableResult::TableBeyondFile : AfsTableResult::NoMemory;
    archive->tooLargeFor32Bit = archive->table == AfsTableResult::NoMemory;
  } else {
    archive->table = table.LoadTable(source);
  }
  if (archive->table != AfsTableResult::Ok) {
    std::fclose(file);
    *error = Printable(path) + ": the plug-in refuses this archive";
    if (count > 0) *error += " of " + std::to_string(count) + " entries";
    *error += ": ";
    *error += archive->tooLargeFor32Bit ? "its table is more than a 32-bit game can hold"
                                        : check::TableResultText(archive->table);
    *error += "; patch files for it are never used";
    return false;
  }
  archive->entryCount = table.EntryCount();
  archive->blockSize = table.BlockSize();

  std::vector<AfsNameRecord> names;
  archive->names = ReadAfsNameTable(source, archive->fileSize, archive->entryCount, &names);
  uint8_t slot[8];
  if (source.ReadAt(8u + 8u * archive->entryCount, slot, sizeof(slot)) == sizeof(slot)) {
    archive->namesPosition = ReadLe32(slot);
    archive->namesSize = ReadLe32(slot + 4);
    // Some packers write the position only; what follows it is then no size.
    if (archive->namesSize > archive->fileSize - archive->namesPosition) archive->namesSize = 0;
  }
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
  return true;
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
  std::string j = "{\"format\":\"korvalin-afs 1\",\"archive\":" + check::JsonString(archive.path) +
                  ",\"file\":" + check::JsonString(archive.file) +
                  ",\"fileSize\":" + std::to_string(archive.fileSize) +
                  ",\"entryCount\":" + std::to_string(archive.entryCount) +
                  ",\"blockSize\":" + std::to_string(archive.blockSize) + ",\"nameTable\":";
  if (archive.names == AfsNameTableResult::Found) {
    j += "{\"position\":" + std::to_string(archive.namesPosition) +
         ",\"size\":" + std::to_string(archive.namesSize) + "}";
  } else {
    j += "null";
  }
  j += ",\"entries\":[";
  for (const Entry& e : archive.entries) {
    if (e.index > 0) j += ",";
    j += "{\"entry\":" + std::to_string(e.index) + ",\"position\":" + std::to_string(e.position) +
         ",\"size\":" + std::to_string(e.size) + ",\"name\":" +
         (e.hasName ? check::JsonString(e.name.name) : std::string("null")) + ",\"date\":" +
         (e.hasName && e.name.hasDate ? check::JsonString(Date(e.name)) : std::string("null")) +
         ",\"patchFile\":" + check::JsonString(e.patchFile) +
         ",\"sanitised\":" + (e.sanitised ? "true" : "false") +
         ",\"adx\":" + (e.adx ? "true" : "false") +
         ",\"beyondFile\":" + (e.beyondFile ? "true" : "false") + "}";
  }
  j += "]}\n";
  return j;
}

std::string ErrorJson(const std::string& message) {
  return "{\"format\":\"korvalin-afs 1\",\"exitCode\":2,\"error\":" + check::JsonString(message) + "}\n";
}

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
  XmlDocument document;
  std::vector<std::string> folders;
  if (document.LoadFile(config.c_str())) {
    config::GetModuleChildTexts(document, "AFSPatch", "PatchFolder", folders);
  }
  if (folders.empty()) {
    *error = Printable(base) + " is a game folder, but " + Printable(config) +
             " names no PatchFolder of the AFSPatch module: add <PatchFolder>patch</PatchFolder> to it, "
             "or give --to a folder that is not a game folder";
    return false;
  }
  const check::Joined patch = check::JoinConfigured(product, folders.front());
  if (patch.status != check::Joined::Status::Ok) {
    *error = "the first PatchFolder " + Printable(folders.front()) + " of " + Printable(config) +
             (patch.status == check::Joined::Status::TooLong ? " makes a path too long for the game"
                                                     : " cannot be followed on this system");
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

int Extract(const Archive& archive, const ExtractOptions& options, const std::string& folder,
            std::FILE* out, std::FILE* progress) {
  std::vector<uint32_t> chosen = options.entries;
  if (chosen.empty()) {
    for (uint32_t i = 0; i < archive.entryCount; ++i) chosen.push_back(i);
  }
  int status = 0;
  for (const uint32_t i : chosen) {
    if (i >= archive.entryCount) {
      std::fprintf(out, "entry %u: the archive has %u entries (0 to %u); nothing written\n", i,
                   archive.entryCount, archive.entryCount == 0 ? 0 : archive.entryCount - 1);
      status = 1;
    }
  }
  if (!check::MakeFolders(folder)) {
    std::fprintf(out, "cannot make the folder %s\n", Printable(folder).c_str());
    return 1;
  }
  uint64_t total = 0;
  for (const uint32_t i : chosen) {
    if (i < archive.entryCount) total += archive.entries[i].size;
  }
  const bool showProgress =
      progress != nullptr && (chosen.size() > kProgressEntries || total > kProgressBytes);
  auto last = std::chrono::steady_clock::now();

  std::FILE* source = std::fopen(archive.path.c_str(), "rb");
  if (source == nullptr) {
    std::fprintf(out, "cannot open %s\n", Printable(archive.path).c_str());
    return 1;
  }
  std::vector<char> buffer(kCopyBytes);
  std::size_t done = 0;
  uint64_t doneBytes = 0;
  for (const uint32_t i : chosen) {
    ++done;
    if (i >= archive.entryCount) continue;
    const Entry& e = archive.entries[i];
    doneBytes += e.size;
    const check::Joined target = check::JoinName(folder, e.patchFile);
    const std::string shown = Printable(target.path);
    if (target.status != check::Joined::Status::Ok || check::GameSeenPath(target.path).size() > 259) {
      std::fprintf(out, "entry %u: %s: the path would pass the 259 characters the game takes; not written\n", i,
                   e.patchFile.c_str());
      status = 1;
      continue;
    }
    if (e.beyondFile) {
      std::fprintf(out, "entry %u: it lies past the end of the archive; not written\n", i);
      status = 1;
      continue;
    }
    if (check::KindOf(target.path) != check::PathKind::None && !options.force) {
      std::fprintf(out, "entry %u: %s exists; kept (--force replaces it)\n", i, shown.c_str());
      status = 1;
      continue;
    }
    // A leftover temporary name ends in ".part": the plug-in never takes it.
    const std::string temporary = target.path + ".part";
    std::FILE* sink = std::fopen(temporary.c_str(), "wb");
    bool ok = sink != nullptr && Seek(source, e.position);
    uint64_t left = e.size;
    while (ok && left > 0) {
      const std::size_t piece = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
      ok = std::fread(buffer.data(), 1, piece, source) == piece &&
           std::fwrite(buffer.data(), 1, piece, sink) == piece;
      left -= piece;
    }
    if (sink != nullptr) ok = std::fclose(sink) == 0 && ok;
    if (ok) ok = check::MoveOver(temporary, target.path);
    if (!ok) {
      check::RemoveFile(temporary);
      std::fprintf(out, "entry %u: %s could not be written (disk full, or no right to write there); "
                        "nothing left under that name\n", i, shown.c_str());
      status = 1;
      continue;
    }
    std::fprintf(out, "entry %u -> %s (%u bytes)%s\n", i, shown.c_str(), e.size,
                 e.sanitised ? " (characters of the entry's name that the game or Windows would trip on "
                               "are written as _)"
                             : "");
    const auto now = std::chrono::steady_clock::now();
    if (showProgress && (now - last > std::chrono::milliseconds(500) || done == chosen.size())) {
      last = now;
      std::fprintf(progress, "korvalin-afs: %zu of %zu entries, %llu of %llu MiB\n", done, chosen.size(),
                   static_cast<unsigned long long>(doneBytes >> 20),
                   static_cast<unsigned long long>(total >> 20));
      std::fflush(progress);
    }
  }
  std::fclose(source);
  return status;
}

}  // namespace afstool
