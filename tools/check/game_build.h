#pragma once
// The checker's game-build check: the library's comparison of the code
// sites, made on the executable files of the game folder instead of the
// running game.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "patch/game_check.h"
#include "tools/check/pe_image.h"

namespace check {

struct ExecutableCheck {
  std::string file;        // the name in the game folder
  std::string path;
  std::string unreadable;  // why it could not be read as a 32-bit program; empty when read
  GameBuild build = GameBuild::Unknown;
  GameCheckResult sites;
  // Read: the functions it imports (for the proxies' check), or why its
  // import table could not be read.
  std::vector<PeImport> imports;
  std::string importsUnreadable;
};

struct GameBuildCheck {
  bool gameCheck = true;  // <Debug><GameCheck> is not "0"
  std::vector<ExecutableCheck> executables;  // every .exe but korvalin's own tools
};

// Reads a Portable Executable file's bytes by their address in the process
// that the file would be mapped into at its preferred base (PeImage places
// headers and sections).
class ExecutableFile : public GameBytes {
 public:
  // False when `bytes` is no 32-bit Portable Executable; `*fault` says why.
  bool Parse(std::string bytes, PeFault* fault) { return image_.Parse(std::move(bytes), fault); }
  uintptr_t ImageBase() const { return image_.ImageBase(); }
  const PeImage& Image() const { return image_; }
  bool Read(uintptr_t address, uint8_t* out, size_t size) const override;

 private:
  PeImage image_;
};

// The whole of the file at `path` into `*bytes`; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes);

// Checks every executable file directly in `gameFolder`; adds what the
// library would leave out to the report's problems and warnings.
struct Report;
void CheckGameBuild(const std::string& gameFolder, bool gameCheck, Report* report);

}  // namespace check
