#pragma once
// The synthetic host's own layout: what synthhost.exe puts into the game's
// address range besides the game's code sites and tables, so that tests can
// drive the sites and read back what happened. The game's addresses are in
// src/patch/host_addresses.h; everything here exists only in synthhost.exe.
//
// The whole range [kHostFirst, kHostEnd) is read-write-execute memory.
#include <cstdint>

namespace synth {

constexpr uintptr_t kHostFirst = 0x004D0000;
constexpr uintptr_t kHostEnd = 0x01A00000;

// ---- Code -----------------------------------------------------------------
// A capture point: reaching it (by jump, call or return) ends the current run
// and records the registers, like every site's continuation address does.
// Push it as a return address to run a routine as if called:
//   run @0x4D1A20 push=<request> push=0x4D0000
constexpr uintptr_t kCapturePoint = 0x004D0000;
// A job routine that is no file read (cdecl, one argument): stores its
// argument at kOtherJobArgument and returns kOtherJobResult.
constexpr uintptr_t kOtherJobRoutine = 0x004D1C00;
constexpr uint32_t kOtherJobResult = 0x0B0B0B0Bu;
// The host's close function for site 5 (stdcall, one handle): stores the
// handle at kLastClosedHandle, counts the call at kCloseCount and returns
// CloseHandle's result.
constexpr uintptr_t kCloseFunction = 0x004D2C00;

// ---- Records the runs and routines leave behind -----------------------------
// The registers at the capture point, 32 bits each.
constexpr uintptr_t kCapture = 0x01900000;
constexpr uint32_t kCapEax = 0x00, kCapEcx = 0x04, kCapEdx = 0x08, kCapEbx = 0x0C,
                   kCapEsp = 0x10, kCapEbp = 0x14, kCapEsi = 0x18, kCapEdi = 0x1C,
                   kCapEflags = 0x20,
                   kCapEspIn = 0x24;  // ESP when the site was entered
// The 128 stack bytes from ESP-at-entry - 0x40 to ESP-at-entry + 0x40, copied
// just before the site is entered and at the capture point.
constexpr uintptr_t kStackBefore = 0x01900040;
constexpr uintptr_t kStackAfter = 0x019000C0;
constexpr uint32_t kStackWindow = 0x80;
constexpr uint32_t kStackWindowBelow = 0x40;

constexpr uintptr_t kOtherJobArgument = 0x01900200;
constexpr uintptr_t kLastClosedHandle = 0x01900204;
constexpr uintptr_t kCloseCount = 0x01900208;
constexpr uintptr_t kEntryFunctionCalls = 0x0190020C;  // calls of 0x107C4E0
// The flags that the call probe (the callprobe command) found at the probed
// call, and how often it ran.
constexpr uintptr_t kProbeFlags = 0x01900210;
constexpr uintptr_t kProbeCount = 0x01900214;

// ---- Free memory for the tests (records, buffers, texts) --------------------
constexpr uintptr_t kScratch = 0x01800000;
constexpr uint32_t kScratchSize = 0x00100000;

// ---- The synthetic host's ReadRequest ---------------------------------------
// 0x00 file handle, 0x04..0x17 OVERLAPPED (0x0C position, 0x10 position high,
// 0x14 event), 0x18 second position: as the game has them. The rest is the
// synthetic host's own: where the file-read job routine (0x4D1A20) puts the
// bytes and what it reports.
constexpr uint32_t kRequestBuffer = 0x1C;      // address to read into
constexpr uint32_t kRequestLength = 0x20;      // bytes to read
constexpr uint32_t kRequestBytesRead = 0x24;   // set by each run
constexpr uint32_t kRequestRuns = 0x28;        // +1 by each run
constexpr uint32_t kRequestReadResult = 0x2C;  // ReadFile's result of the last run
// The routine returns the number of bytes read.

// ---- The host function at 0x107C4E0 ----------------------------------------
// cdecl (archive, entry): EAX = (archive << 16) | (entry & 0xFFFF),
// ECX = entry & 0xFFFF, EDX = 0x0107C4E0, +1 at kEntryFunctionCalls.
inline uint32_t EntryFunctionResult(uint32_t archive, uint32_t entry) {
  return (archive << 16) | (entry & 0xFFFFu);
}

// ---- Table contents at start-up ---------------------------------------------
// Texts use two decimal digits for the record number NN.
// Music record i (50): index = 100 + i, bytes 2..3 = 0xA000 + i,
//   title -> "Host Title NN", artist -> "Host Artist NN".
// Stadium record i (27): bytes 0..4 = i, 0x10+i, 0x20+i, 0x30+i, 0x40+i;
//   bytes 5..7 = E5 E6 E7; audience = 10000 + i; year = 1900 + i;
//   bytes 16..112 = (offset + i) & 0xFF; name (113) "Host Stadium NN", zero
//   padded; continent -> "Host Continent NN"; 220 = 0xDC000000 + i;
//   nation -> "Host Nation NN"; 228 = 0xE4000000 + i; city -> "Host City NN".
// Name table entry i (kNameCount): word 0 -> "HOST_NAME_NN", word 1 = 0x4E000000 + i.
// Archive table element i (kArchiveCount): 0xA7C00000 + i.
// The fixed-patch places: the six places of 230 hold 0xF1F00000 + k (k = 0..5),
//   0x01425418 holds 0xF1F00006 and 0x01425420 holds 0xF1F00007.
constexpr uint32_t kNameCount = 64;
constexpr uint32_t kArchiveCount = 32;
constexpr uint32_t kMusicIndexBase = 100;
constexpr uint32_t kAudienceBase = 10000;
constexpr uint32_t kYearBase = 1900;
constexpr uint32_t kNameWordBase = 0x4E000000u;
constexpr uint32_t kArchiveElementBase = 0xA7C00000u;
constexpr uint32_t kFixedPlaceBase = 0xF1F00000u;
// Where the host's texts live.
constexpr uintptr_t kHostTexts = 0x01340000;

// Default register values of a run (registers not given on the command).
constexpr uint32_t kDefaultEax = 0xAAAA0001u, kDefaultEcx = 0xCCCC0002u,
                   kDefaultEdx = 0xDDDD0003u, kDefaultEbx = 0xBBBB0004u,
                   kDefaultEbp = 0xEEEE0005u, kDefaultEsi = 0x55550006u,
                   kDefaultEdi = 0x77770007u;
constexpr uint32_t kDefaultFlags = 0x00000202u;
// The flags a run may set: CF PF AF ZF SF OF (IF is always on, DF off).
constexpr uint32_t kSettableFlags = 0x000008D5u;
// The direction flag, which a run of RunAt may set besides them: compiled
// code relies on it being clear at every call, so a detour that calls into the
// library clears it, and a run with it set shows that.
constexpr uint32_t kDirectionFlag = 0x00000400u;

}  // namespace synth
