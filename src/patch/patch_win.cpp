#include "patch/patch.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "patch/writable_win.h"

namespace {

void WriteRelative(uint8_t opcode, uintptr_t instruction, uintptr_t target, uintptr_t writeAt) {
  uint8_t bytes[5];
  bytes[0] = opcode;
  uint32_t displacement = RelativeDisplacement(instruction, target);
  std::memcpy(bytes + 1, &displacement, sizeof(displacement));  // little-endian host
  std::memcpy(reinterpret_cast<void*>(writeAt), bytes, sizeof(bytes));
}

// Puts `bytes` over the host code at `start`: the pages stay executable
// during the write, and the bytes go in the order that never lets a thread
// arriving at `start` run a mix of old and new code (PublishCode says what
// that does not cover). 0 when the range cannot be made writable; nothing is
// written then.
int PatchCode(uintptr_t start, const std::vector<uint8_t>& bytes) {
  WritableSpan span(start, bytes.size());
  if (!span.Writable()) return 0;
  PublishCode(start, bytes.data(), bytes.size());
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
  WritableSpan span(address, 1);
  if (!span.Writable()) return 0;
  *reinterpret_cast<volatile uint8_t*>(address) = value;
  return 1;
}

int PatchDword(uintptr_t address, uint32_t value) {
  WritableSpan span(address, 4);
  if (!span.Writable()) return 0;
  // The value may be an operand inside host code: stored in one piece.
  StoreIndivisibly(address, &value, 4);
  return 1;
}

int PatchJump(uintptr_t start, uintptr_t detour, uint32_t length) {
  if (length < 5) return 0;
  // The new bytes are assembled aside, for the instruction at `start`.
  std::vector<uint8_t> bytes(length, kOpNop);
  WriteJump(start, detour, reinterpret_cast<uintptr_t>(bytes.data()));
  return PatchCode(start, bytes);
}

int PatchCall(uintptr_t start, uintptr_t detour, uintptr_t end) {
  if (end < start || end - start < 10) return 0;
  std::vector<uint8_t> bytes(end - start, kOpNop);
  WriteCall(start, detour, reinterpret_cast<uintptr_t>(bytes.data()));
  WriteJump(start + 5, end, reinterpret_cast<uintptr_t>(bytes.data()) + 5);
  return PatchCode(start, bytes);
}
