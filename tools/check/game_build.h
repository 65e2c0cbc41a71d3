#pragma once
// The checker's game-build check: the library's comparison of the code
// sites, made on the executable files of the game folder instead of the
// running game.
#include <cstdint>
#include <string>
#include <vector>

#include "patch/game_check.h"

namespace check {

struct ExecutableCheck {
  std::string file;        // the name in the game folder
  std::string path;
  std::string unreadable;  // why it could not be read as a 32-bit program; empty when read
  GameBuild build = GameBuild::Unknown;
  GameCheckResult sites;
};

struct GameBuildCheck {
  bool gameCheck = true;  // <Debug><GameCheck> is not "0"
  std::vector<ExecutableCheck> executables;  // every .exe but korvalin's own tools
};

// Reads a Portable Executable file's bytes by their address in the process
// that the file would be mapped into at its preferred base: headers and
// sections placed by the section headers, the part of a section past its
// file data read as zeros.
class ExecutableFile : public GameBytes {
 public:
  // False when `bytes` is no 32-bit Portable Executable; `*why` says why.
  bool Parse(std::string bytes, std::string* why);
  uintptr_t ImageBase() const { return imageBase_; }
  bool Read(uintptr_t address, uint8_t* out, size_t size) const override;

 private:
  struct Section {
    uint32_t address, size, fileOffset, fileSize;
  };
  bool ReadByte(uint32_t rva, uint8_t* out) const;
  std::string bytes_;
  uintptr_t imageBase_ = 0;
  uint32_t headerSize_ = 0;
  std::vector<Section> sections_;
};

// Checks every executable file directly in `gameFolder`; adds what the
// library would leave out to the report's problems and warnings.
struct Report;
void CheckGameBuild(const std::string& gameFolder, bool gameCheck, Report* report);

}  // namespace check
