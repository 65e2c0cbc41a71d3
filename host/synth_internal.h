#pragma once
// Pieces of synthhost.exe shared between its source files.
#include <cstdint>
#include <string>

namespace synth {

// One code site the runner can enter: the game's bytes at `start`, `length`
// long, with a capture point at `continuation`.
struct Site {
  const char* name;
  uintptr_t start;
  uint32_t length;
  uintptr_t continuation;
};
// Sites 1..10 are the archive sites in the game's order, 11 the name lookup.
constexpr int kSiteCount = 11;
const Site& SiteByNumber(int number);  // 1..kSiteCount

// Makes the game's address range writable and executable and lays out the
// game's bytes, tables and routines. Answers false (with a message) when the
// program's memory does not cover the range.
bool BuildHostImage(std::string* error);

// The registers a run starts with, and the stack arguments pushed before the
// site is entered (args[0] first, so the last one is on top).
struct RunInput {
  uint32_t eax, ecx, edx, ebx, ebp, esi, edi, eflags;
  uint32_t args[64];
  uint32_t argCount;
};
// Enters code at `address` with the given registers and stack; returns once a
// capture point is reached. The captured registers are at kCapture.
void RunAt(uintptr_t address, const RunInput& input);

// The address of the capture routine that every capture point jumps to.
uintptr_t CaptureRoutine();

}  // namespace synth
