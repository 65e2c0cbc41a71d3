// The patch primitives that ApplyFixedPatches uses, for the i386 check
// program: the game's range is mapped read-write-execute there, so they write
// straight away where korvalin.dll's (patch_win.cpp) first make the range
// writable. What they write is the same: the jump is E9 with
// RelativeDisplacement from patch.h, then 0x90 to the end of the range.
#include <cstring>

#include "patch/patch.h"

int PatchByte(uintptr_t address, uint8_t value) {
  *reinterpret_cast<volatile uint8_t*>(address) = value;
  return 1;
}

int PatchDword(uintptr_t address, uint32_t value) {
  std::memcpy(reinterpret_cast<void*>(address), &value, 4);
  return 1;
}

void WriteJump(uintptr_t instruction, uintptr_t target, uintptr_t writeAt) {
  uint8_t bytes[5] = {kOpJump};
  uint32_t displacement = RelativeDisplacement(instruction, target);
  std::memcpy(bytes + 1, &displacement, sizeof(displacement));
  std::memcpy(reinterpret_cast<void*>(writeAt), bytes, sizeof(bytes));
}

int PatchJump(uintptr_t start, uintptr_t detour, uint32_t length) {
  if (length < 5) return 0;
  std::memset(reinterpret_cast<void*>(start), kOpNop, length);
  WriteJump(start, detour, start);
  return 1;
}
