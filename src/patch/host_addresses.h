#pragma once
// Every address of the host executable that the library relies on: the code
// sites it detours, the routines it recognises or calls, the tables it
// rewrites and the values it writes. All hold for the one host build the
// library is made for, mapped at its preferred base (0x400000).
#include <cstdint>

namespace host {

// ---- Archive code sites --------------------------------------------------
// Each site: first byte, number of host bytes the patch overwrites, and the
// address at which the host continues (for a call-patched site, the end of
// its range).
struct CodeSite {
  uintptr_t start;
  uint32_t length;
  uintptr_t continuation;
};

// 1. Job dispatch: mov ecx,[esi+34h]; push ecx; call eax; add esp,4;
//    mov dword [esi+4],0.
constexpr uintptr_t kJobDispatchSite = 0x004DE6C9;
constexpr uintptr_t kJobDispatchEnd = 0x004DE6D9;
// 2. Entry named by a call: push eax; push ecx; call 107C4E0h; add esp,8.
constexpr uintptr_t kEntryCallSite = 0x00CA4F52;
constexpr uintptr_t kEntryCallEnd = 0x00CA4F5C;
// 3. Entry named in registers: mov eax,[esi+0ACh].
constexpr uintptr_t kEntryRegisterSite = 0x0090B6E9;
constexpr uintptr_t kEntryRegisterContinue = 0x0090B6EF;
// 4. Event creation: call [CreateEventA import].
constexpr uintptr_t kEventCreateSite = 0x004D28ED;
constexpr uintptr_t kEventCreateContinue = 0x004D28F3;
// 5. Event close: push eax; call ebx; mov [esi+27Ch],edi; mov ecx,esi.
constexpr uintptr_t kEventCloseSite = 0x004D2B14;
constexpr uintptr_t kEventCloseEnd = 0x004D2B1F;
// 6. Request size: add eax,7FFh.
constexpr uintptr_t kRequestSizeSite = 0x00CA4D77;
constexpr uintptr_t kRequestSizeContinue = 0x00CA4D7C;
// 7. Table size: mov eax,[esi+edi*4+11Ch].
constexpr uintptr_t kTableSizeSite = 0x004D0409;
constexpr uintptr_t kTableSizeContinue = 0x004D0410;
// 8. Table size again: mov edx,[esi+edi*4+11Ch].
constexpr uintptr_t kTableSizeRepeatSite = 0x004D0420;
constexpr uintptr_t kTableSizeRepeatContinue = 0x004D0427;
// 9. Limit store: mov [eax+8],edx; mov [edi],edx.
constexpr uintptr_t kLimitStoreSite = 0x004D2969;
constexpr uintptr_t kLimitStoreContinue = 0x004D296E;
// 10. Archive registration: mov [edi*4+199F280h],esi.
constexpr uintptr_t kArchiveOpenSite = 0x004D0CAB;
constexpr uintptr_t kArchiveOpenContinue = 0x004D0CB2;

// The archive sites in the order they are patched.
constexpr CodeSite kArchiveSites[] = {
    {kJobDispatchSite, 16, kJobDispatchEnd},
    {kEntryCallSite, 10, kEntryCallEnd},
    {kEntryRegisterSite, 6, kEntryRegisterContinue},
    {kEventCreateSite, 6, kEventCreateContinue},
    {kEventCloseSite, 11, kEventCloseEnd},
    {kRequestSizeSite, 5, kRequestSizeContinue},
    {kTableSizeSite, 7, kTableSizeContinue},
    {kTableSizeRepeatSite, 7, kTableSizeRepeatContinue},
    {kLimitStoreSite, 5, kLimitStoreContinue},
    {kArchiveOpenSite, 7, kArchiveOpenContinue},
};
// How many archive sites there are: a detour for each.
constexpr int kArchiveSiteCount = sizeof(kArchiveSites) / sizeof(kArchiveSites[0]);

// ---- Routines and records of the archive paths ----------------------------
// The file-read job routine; a ReadJob is a file read when its routine is this.
constexpr uintptr_t kFileReadJobRoutine = 0x004D1A20;
// The function that site 2 calls with (archive number, entry index).
constexpr uintptr_t kEntryFunction = 0x0107C4E0;
// The archive object table: 32-bit elements indexed by archive number.
constexpr uintptr_t kArchiveTable = 0x0199F280;

// ReadJob fields.
constexpr uint32_t kJobRoutineOffset = 0x30;
constexpr uint32_t kJobArgumentOffset = 0x34;
// ReadRequest fields (0x04..0x17 are an OVERLAPPED).
constexpr uint32_t kRequestFileOffset = 0x00;
constexpr uint32_t kRequestPositionOffset = 0x0C;
constexpr uint32_t kRequestEventOffset = 0x14;
constexpr uint32_t kRequestSecondPositionOffset = 0x18;
// EntryLoadRecord fields.
constexpr uint32_t kRecordArchiveOffset = 0x0C;
constexpr uint32_t kRecordEntryOffset = 0x10;

// ---- Music and stadium tables -------------------------------------------
constexpr uintptr_t kMusicTable = 0x013218F8;
constexpr uint32_t kMusicCount = 50;
constexpr uint32_t kMusicEntrySize = 12;
constexpr uintptr_t kStadiumTable = 0x01425F80;
constexpr uint32_t kStadiumCount = 27;
constexpr uint32_t kStadiumEntrySize = 236;

// ---- Name lookup and fixed patches ----------------------------------------
// Name table: 8-byte entries, the first word a pointer to the name text.
constexpr uintptr_t kNameTable = 0x012E3C38;
constexpr uint32_t kNameEntrySize = 8;
// mov ecx,[eax*8+12E3C38h], 7 bytes; the host continues with the pointer in ECX.
constexpr uintptr_t kNameLookupSite = 0x00503EB7;
constexpr uint32_t kNameLookupLength = 7;
constexpr uintptr_t kNameLookupContinue = 0x00503EBE;

// The byte written into name table entry 12 (its second byte).
constexpr uintptr_t kNameEntry12Byte = 0x012E3C99;
// The six places that receive 230.
constexpr uintptr_t kValue230Places[6] = {0x0108D51F, 0x0108D5D5, 0x0108DC40,
                                          0x0109749A, 0x0109DF79, 0x0109E17C};
constexpr uintptr_t kValue37Place = 0x01425418;
constexpr uintptr_t kValue43Place = 0x01425420;

// ---- Where the locked stores fall ------------------------------------------
// A code site's first two bytes are replaced by locked two-byte exchanges
// (patch/writable_win.h): they must lie in one 16-byte block, so that a
// processor fetching instructions sees the two bytes change together. Each
// value written with PatchDword is a locked four-byte exchange: it must not
// cross a 64-byte cache line (a split lock is slow, and fatal where the
// system forbids it).
constexpr bool HeadInOneBlock(uintptr_t start) { return start % 16 <= 14; }
constexpr bool DwordInOneLine(uintptr_t address) { return address % 64 <= 60; }
constexpr bool SiteHeadsInOneBlock() {
  for (const CodeSite& site : kArchiveSites) {
    if (!HeadInOneBlock(site.start)) return false;
  }
  return HeadInOneBlock(kNameLookupSite);
}
constexpr bool WrittenDwordsInOneLine() {
  for (uintptr_t place : kValue230Places) {
    if (!DwordInOneLine(place)) return false;
  }
  return DwordInOneLine(kValue37Place) && DwordInOneLine(kValue43Place);
}
static_assert(SiteHeadsInOneBlock(), "a code site's first two bytes cross a 16-byte block");
static_assert(WrittenDwordsInOneLine(), "a written 32-bit value crosses a 64-byte line");

// ---- Imports -----------------------------------------------------------
constexpr const char* kCounterLibrary = "Kernel32.dll";
constexpr const char* kCounterFunction = "QueryPerformanceCounter";

}  // namespace host
