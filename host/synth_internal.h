#pragma once
// Pieces of synthhost.exe shared between its source files. Nothing here needs
// Windows: the site runner and the game's bytes are also built into the
// freestanding i386 check program (tests/i386/).
#include <cstdint>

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

// What the game's bytes lead to outside themselves, which each program that
// lays them out provides in its own way.
struct HostLinks {
  uintptr_t fileReadJob;      // jumped to from the file-read job routine (0x4D1A20)
  uintptr_t closeFunction;    // jumped to from kCloseFunction
  uintptr_t createEventSlot;  // the import slot that site 4 calls through
};

// Lays out the game's bytes in [kHostFirst, kHostEnd), which must already be
// writable and executable memory: int3 over the code pages, the capture point
// and the routines, the tables, then the original instructions of every site
// with a capture point at its continuation. Answers nullptr, or the name of a
// site whose bytes do not match its range (nothing after it is laid out).
const char* LayOutHost(const HostLinks& links);

// The registers a run starts with, and the stack arguments pushed before the
// site is entered (args[0] first, so the last one is on top).
struct RunInput {
  uint32_t eax, ecx, edx, ebx, ebp, esi, edi, eflags;
  uint32_t args[64];
  uint32_t argCount;
};
// The registers of synth_layout.h's defaults, the flags 0, no stack arguments.
RunInput DefaultRunInput();
// Enters code at `address` with the given registers and stack; returns once a
// capture point is reached. The captured registers are at kCapture.
void RunAt(uintptr_t address, const RunInput& input);

// Makes the 5-byte relative call at `call` (0xE8, in any module) go through
// the call probe, which stores the flags it finds at kProbeFlags, adds 1 to
// kProbeCount without touching the flags or a register, and goes on to the
// call's own target. A call probed before is given back its own target first;
// 0 probes nothing. Answers false (nothing changed) when there is no 0xE8 at
// `call`.
bool ProbeCall(uintptr_t call);

// The address of the capture routine that every capture point jumps to.
uintptr_t CaptureRoutine();
// Where the capture routine goes on: `routine`, or (0) the one of RunAt.
void SetCaptureTarget(uintptr_t routine);

}  // namespace synth
