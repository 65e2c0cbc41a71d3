#include "game_build.h"

#include <cstdio>
#include <utility>

#include "check_fs.h"
#include "checker.h"

namespace check {
namespace {

uint32_t Le(const std::string& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes->append(buffer, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool LowerEndsWith(const std::string& name, const std::string& tail) {
  if (name.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = name[name.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

bool LowerStartsWith(const std::string& name, const std::string& head) {
  if (name.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != head[i]) return false;
  }
  return true;
}

std::string Address(uintptr_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(address));
  return text;
}

}  // namespace

bool ExecutableFile::Parse(std::string bytes, std::string* why) {
  bytes_ = std::move(bytes);
  sections_.clear();
  if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z') {
    *why = "not a Windows program";
    return false;
  }
  const uint32_t nt = Le(bytes_, 0x3C, 4);
  if (nt > bytes_.size() || bytes_.size() - nt < 24 + 96 || Le(bytes_, nt, 4) != 0x00004550) {
    *why = "not a Windows program";
    return false;
  }
  const uint32_t sectionCount = Le(bytes_, nt + 6, 2);
  const uint32_t optionalSize = Le(bytes_, nt + 20, 2);
  const uint32_t optional = nt + 24;
  if (Le(bytes_, optional, 2) != 0x10B) {
    *why = "not a 32-bit program";
    return false;
  }
  imageBase_ = Le(bytes_, optional + 28, 4);
  headerSize_ = Le(bytes_, optional + 60, 4);
  const size_t table = size_t{optional} + optionalSize;
  if (table + size_t{40} * sectionCount > bytes_.size()) {
    *why = "its section table is cut short";
    return false;
  }
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const size_t at = table + 40 * size_t{i};
    sections_.push_back(
        {Le(bytes_, at + 12, 4), Le(bytes_, at + 8, 4), Le(bytes_, at + 20, 4), Le(bytes_, at + 16, 4)});
  }
  return true;
}

bool ExecutableFile::ReadByte(uint32_t rva, uint8_t* out) const {
  if (rva < headerSize_) {
    if (rva >= bytes_.size()) return false;
    *out = static_cast<uint8_t>(bytes_[rva]);
    return true;
  }
  for (const Section& s : sections_) {
    const uint32_t span = s.size > s.fileSize ? s.size : s.fileSize;
    if (rva < s.address || rva - s.address >= span) continue;
    const uint32_t within = rva - s.address;
    if (within >= s.fileSize) {
      *out = 0;  // past the file data: zeros in the mapped image
      return true;
    }
    const size_t at = size_t{s.fileOffset} + within;
    if (at >= bytes_.size()) return false;
    *out = static_cast<uint8_t>(bytes_[at]);
    return true;
  }
  return false;
}

bool ExecutableFile::Read(uintptr_t address, uint8_t* out, size_t size) const {
  for (size_t i = 0; i < size; ++i) {
    if (address + i < imageBase_) return false;
    if (!ReadByte(static_cast<uint32_t>(address + i - imageBase_), out + i)) return false;
  }
  return true;
}

void CheckGameBuild(const std::string& gameFolder, bool gameCheck, Report* report) {
  GameBuildCheck& check = report->gameBuild;
  check.gameCheck = gameCheck;
  std::vector<Listed> listing;
  if (!ListFolder(gameFolder, &listing)) return;
  for (const Listed& listed : listing) {
    if (listed.folder || !LowerEndsWith(listed.name, ".exe") ||
        LowerStartsWith(listed.name, "korvalin-")) {
      continue;
    }
    const Joined path = JoinName(gameFolder, listed.name);
    if (path.status != Joined::Ok) continue;
    ExecutableCheck exe;
    exe.file = listed.name;
    exe.path = path.path;
    std::string bytes;
    ExecutableFile file;
    if (!ReadWholeFile(path.path, &bytes)) {
      exe.unreadable = "cannot be read";
    } else if (file.Parse(std::move(bytes), &exe.unreadable)) {
      exe.sites = CheckGameCode(file, file.ImageBase());
      exe.build = exe.sites.Build();
    }
    check.executables.push_back(exe);
  }

  // No executable: most likely not the game's folder, which the img folder's
  // warning already says; the text output says that nothing was compared.
  if (check.executables.empty()) return;
  const ExecutableCheck* best = nullptr;
  for (const ExecutableCheck& exe : check.executables) {
    if (!exe.unreadable.empty()) continue;
    if (best == nullptr || (exe.build != GameBuild::Unknown && best->build == GameBuild::Unknown) ||
        exe.build == GameBuild::Supported) {
      best = &exe;
    }
    if (exe.build == GameBuild::Supported) break;
  }
  if (best == nullptr || best->build == GameBuild::Unknown) {
    Add(&report->problems, FindingCode::GameBuildUnknown,
        gameCheck ? "no executable in the game folder is the game build korvalin supports: "
                    "korvalin changes nothing in another build"
                  : "no executable in the game folder is the game build korvalin supports, and "
                    "GameCheck is 0: korvalin writes into it all the same");
  } else if (best->build == GameBuild::Changed) {
    const uintptr_t archive = best->sites.FirstArchiveMismatch();
    const std::string lead = Printable(best->file) + ": the code at ";
    const std::string anyway = " is not as expected, and GameCheck is 0: korvalin writes over it all the same";
    if (archive != 0) {
      Add(&report->problems, FindingCode::GameCodeChanged,
          lead + Address(archive) +
              (gameCheck ? " is not as expected; Module(AFSPatch) is not started" : anyway),
          "AFSPatch", std::string(), best->path);
    }
    if (!best->sites.NameLookupMatches()) {
      Add(&report->problems, FindingCode::GameCodeChanged,
          lead + Address(host::kNameLookupSite) +
              (gameCheck ? " is not as expected; the fixed patches are not written" : anyway),
          std::string(), std::string(), best->path);
    }
  }
}

}  // namespace check
