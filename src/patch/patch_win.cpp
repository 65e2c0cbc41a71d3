#include "patch/patch.h"

#include <windows.h>

#include <cstring>

namespace {

void WriteRelative(uint8_t opcode, uintptr_t instruction, uintptr_t target, uintptr_t writeAt) {
  uint8_t bytes[5];
  bytes[0] = opcode;
  uint32_t displacement = RelativeDisplacement(instruction, target);
  std::memcpy(bytes + 1, &displacement, sizeof(displacement));  // little-endian host
  std::memcpy(reinterpret_cast<void*>(writeAt), bytes, sizeof(bytes));
}

// Makes [address, address + size) PAGE_READWRITE, runs `write`, and restores
// the protection it had. When the range cannot be made writable nothing is
// written and the answer is 0.
template <class Write>
int WithWritable(uintptr_t address, size_t size, Write write) {
  DWORD kept = 0;
  if (!VirtualProtect(reinterpret_cast<void*>(address), size, PAGE_READWRITE, &kept)) return 0;
  write();
  DWORD ignored = 0;
  VirtualProtect(reinterpret_cast<void*>(address), size, kept, &ignored);
  return 1;
}

}  // namespace

void WriteJump(uintptr_t instruction, uintptr_t target, uintptr_t writeAt) {
  WriteRelative(kOpJump, instruction, target, writeAt);
}

void WriteCall(uintptr_t instruction, uintptr_t target, uintptr_t writeAt) {
  WriteRelative(kOpCall, instruction, target, writeAt);
}

int PatchByte(uintptr_t address, uint8_t value) {
  return WithWritable(address, 1, [&] { *reinterpret_cast<volatile uint8_t*>(address) = value; });
}

int PatchDword(uintptr_t address, uint32_t value) {
  return WithWritable(address, 4,
                      [&] { std::memcpy(reinterpret_cast<void*>(address), &value, 4); });
}

int PatchJump(uintptr_t start, uintptr_t detour, uint32_t length) {
  if (length < 5) return 0;
  return WithWritable(start, length, [&] {
    std::memset(reinterpret_cast<void*>(start), kOpNop, length);
    WriteJump(start, detour, start);
  });
}

int PatchCall(uintptr_t start, uintptr_t detour, uintptr_t end) {
  if (end < start || end - start < 10) return 0;
  size_t size = end - start;
  return WithWritable(start, size, [&] {
    std::memset(reinterpret_cast<void*>(start), kOpNop, size);
    WriteCall(start, detour, start);
    WriteJump(start + 5, end, start + 5);
  });
}
