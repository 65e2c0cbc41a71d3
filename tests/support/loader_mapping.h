#pragma once
// Two hand-made game executables on which a plain reading of the file and
// the system's loader differ, for the checker's game-build check: a section
// whose file offset is not a multiple of the file alignment (0x200: the
// loader rounds it down), and a section whose file data runs past its size
// in memory (the loader maps that size, rounded up to the section
// alignment, and no more).
#include <cstdint>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "support/game_exe.h"

namespace testsupport {

// The file of GameExe() holds its section table at 0x138, 40 bytes a
// section; section 1 holds the code at 0x004D0000, from file offset 0x1400.
constexpr uint32_t kGameExeCodeSection = 0x138 + 40;
// Site 7 of the game build, 0x409 bytes into that section, and site 5,
// 0x2B14 bytes into it.
constexpr uint32_t kGameExeSite7 = 0x004D0409;
constexpr uint32_t kGameExeSite5 = 0x004D2B14;

struct LoaderMappingCase {
  const char* what;
  std::string bytes;
  bool supported;     // what the loader maps is the supported game build
  uint32_t unmapped;  // an address of the code section that the loader leaves out; 0 for none
};

// GameExe() with its code section readable (code, execute, read), so that a
// mapped image can be read.
inline std::string ReadableGameExe() {
  std::string bytes = GameExe();
  WriteLe32(reinterpret_cast<uint8_t*>(&bytes[kGameExeCodeSection + 36]), 0x60000020u);
  return bytes;
}

inline std::vector<LoaderMappingCase> LoaderMappingCases() {
  std::string offset = ReadableGameExe();
  // 0x1410: the loader reads from 0x1400, where the code is.
  WriteLe32(reinterpret_cast<uint8_t*>(&offset[kGameExeCodeSection + 20]), 0x1410);
  std::string cut = ReadableGameExe();
  // 0x400 bytes in memory: one page is mapped, with site 7 in it; site 5
  // lies past it.
  WriteLe32(reinterpret_cast<uint8_t*>(&cut[kGameExeCodeSection + 8]), 0x400);
  return {{"a file offset that is not a multiple of 0x200", offset, true, 0},
          {"file data running past the size in memory", cut, false, kGameExeSite5}};
}

}  // namespace testsupport
