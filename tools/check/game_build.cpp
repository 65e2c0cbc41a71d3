#include "tools/check/game_build.h"

#include <cstdio>
#include <utility>

#include "common/ascii_case.h"
#include "tools/check/check_fs.h"
#include "tools/check/checker.h"
#include "tools/check/report_words.h"

namespace check {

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

bool ExecutableFile::Read(uintptr_t address, uint8_t* out, size_t size) const {
  return address >= image_.ImageBase() && image_.ReadRva(uint64_t{address} - image_.ImageBase(), out, size);
}

void CheckGameBuild(const std::string& gameFolder, bool gameCheck, Report* report) {
  GameBuildCheck& check = report->gameBuild;
  check.gameCheck = gameCheck;
  std::vector<Listed> listing;
  if (!ListFolder(gameFolder, &listing)) return;
  for (const Listed& listed : listing) {
    if (listed.folder || !EndsWithNoCase(listed.name, ".exe") ||
        StartsWithNoCase(listed.name, "korvalin-")) {
      continue;
    }
    const Joined path = JoinName(gameFolder, listed.name);
    if (path.status != Joined::Status::Ok) continue;
    ExecutableCheck exe;
    exe.file = listed.name;
    exe.path = path.path;
    std::string bytes;
    ExecutableFile file;
    if (!ReadWholeFile(path.path, &bytes)) {
      exe.unreadable = "cannot be read";
    } else {
      PeFault fault;
      if (file.Parse(std::move(bytes), &fault)) {
        exe.sites = CheckGameCode(file, file.ImageBase());
        PeFault importFault;
        file.Image().Imports(&exe.imports, &importFault);
        exe.importsUnreadable = PeFaultText(importFault);
        exe.build = exe.sites.Build();
      }
      exe.unreadable = PeFaultText(fault);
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
          lead + Hex8(archive) +
              (gameCheck ? " is not as expected; Module(AFSPatch) is not started" : anyway),
          "AFSPatch", std::string(), best->path);
    }
    if (!best->sites.NameLookupMatches()) {
      Add(&report->problems, FindingCode::GameCodeChanged,
          lead + Hex8(host::kNameLookupSite) +
              (gameCheck ? " is not as expected; the fixed patches are not written" : anyway),
          std::string(), std::string(), best->path);
    }
  }
}

}  // namespace check
