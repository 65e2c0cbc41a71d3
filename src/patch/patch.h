#pragma once
// Writes into the host's code and data: single values, and detours that turn
// a range of host code into a relative jump or call.
//
// Addresses are absolute addresses in the host's 32-bit process.
#include <cstdint>

// Instruction bytes written by the primitives.
constexpr uint8_t kOpJump = 0xE9;  // jmp rel32
constexpr uint8_t kOpCall = 0xE8;  // call rel32
constexpr uint8_t kOpNop = 0x90;   // filler

// The 32-bit displacement of a 5-byte relative jump or call at `instruction`
// that reaches `target`, with 32-bit wrap-around.
inline uint32_t RelativeDisplacement(uintptr_t instruction, uintptr_t target) {
  return static_cast<uint32_t>(target) - static_cast<uint32_t>(instruction + 5);
}

// Each of the four patch primitives makes the pages of its range writable
// (executable pages stay executable meanwhile), writes, and gives each page
// back the protection it had. Code is written so that a host thread that
// arrives at the range's first byte meanwhile runs either the old code or
// the new, never a mix; a thread already inside the range is not covered, so
// this holds only while no host thread runs there (see PublishCode in
// patch/writable_win.h). A 32-bit value is stored in one piece. They answer 1;
// when the range cannot be made writable (or a range is shorter than the
// instruction it must hold) they write nothing and answer 0.
int PatchByte(uintptr_t address, uint8_t value);
int PatchDword(uintptr_t address, uint32_t value);
// Range [start, start + length): jmp detour, then 0x90 to the end. length >= 5.
int PatchJump(uintptr_t start, uintptr_t detour, uint32_t length);
// Range [start, end): call detour, jmp end, then 0x90. end - start >= 10.
int PatchCall(uintptr_t start, uintptr_t detour, uintptr_t end);

// Store E9/E8 and the displacement from `instruction` to `target` at
// `writeAt`, which the caller has already made writable. The patch
// primitives assemble their bytes aside this way before putting them in
// place.
void WriteJump(uintptr_t instruction, uintptr_t target, uintptr_t writeAt);
void WriteCall(uintptr_t instruction, uintptr_t target, uintptr_t writeAt);
