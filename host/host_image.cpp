// The game's side of synthhost.exe: the original instruction bytes at the
// game's code sites, the tables, and the routines the sites reach, laid out at
// the game's addresses inside this program's own (zero) memory.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "patch/host_addresses.h"
#include "synth_internal.h"
#include "synth_layout.h"

// The import table slot through which this program calls CreateEventA; the
// game's site 4 calls through its own slot the same way.
extern "C" void* const ImportSlotCreateEventA __asm__("__imp__CreateEventA@16");

namespace synth {
namespace {

// Program memory that covers the game's address range. The program is linked
// at its fixed base 0x400000 with this array in .bss right behind its own
// sections, so the array spans [kHostFirst, kHostEnd); BuildHostImage checks it.
alignas(4096) uint8_t g_hostMemory[0x01600000];

uint8_t* At(uintptr_t address) { return reinterpret_cast<uint8_t*>(address); }

void Put(uintptr_t address, const uint8_t* bytes, size_t n) { std::memcpy(At(address), bytes, n); }
void Put32(uintptr_t address, uint32_t value) { std::memcpy(At(address), &value, 4); }
void Put16(uintptr_t address, uint16_t value) { std::memcpy(At(address), &value, 2); }

void PutRelative(uintptr_t address, uint8_t opcode, uintptr_t target) {
  At(address)[0] = opcode;
  Put32(address + 1, static_cast<uint32_t>(target - (address + 5)));
}
void PutJump(uintptr_t address, uintptr_t target) { PutRelative(address, 0xE9, target); }

// A bump allocator for the host's texts.
uintptr_t g_nextText = kHostTexts;
uint32_t HostText(const char* format, unsigned number) {
  char text[64];
  int n = std::snprintf(text, sizeof(text), format, number);
  uintptr_t at = g_nextText;
  std::memcpy(At(at), text, n + 1);
  g_nextText += (n + 1 + 3) & ~3;
  return static_cast<uint32_t>(at);
}

// ---- Routines the sites reach ------------------------------------------------

// The file-read job routine (cdecl, the ReadRequest as its one argument):
// reads the request's file at its OVERLAPPED position into the request's
// buffer. The handle is a synchronous one; ReadFile moves its file position.
extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t HostFileReadJob(
    uint8_t* request) {
  HANDLE file = *reinterpret_cast<HANDLE*>(request + host::kRequestFileOffset);
  auto* overlapped = reinterpret_cast<OVERLAPPED*>(request + 0x04);
  uint32_t buffer = 0, length = 0;
  std::memcpy(&buffer, request + kRequestBuffer, 4);
  std::memcpy(&length, request + kRequestLength, 4);
  DWORD got = 0;
  BOOL ok = ReadFile(file, reinterpret_cast<void*>(buffer), length, &got, overlapped);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(file, overlapped, &got, TRUE);
  uint32_t runs = 0;
  std::memcpy(&runs, request + kRequestRuns, 4);
  ++runs;
  std::memcpy(request + kRequestRuns, &runs, 4);
  uint32_t result = ok ? 1 : 0;
  std::memcpy(request + kRequestBytesRead, &got, 4);
  std::memcpy(request + kRequestReadResult, &result, 4);
  return got;
}

extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t HostOtherJob(uint32_t argument) {
  Put32(kOtherJobArgument, argument);
  return kOtherJobResult;
}

extern "C" __attribute__((force_align_arg_pointer, used)) BOOL __stdcall HostCloseFunction(
    HANDLE handle) {
  Put32(kLastClosedHandle, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
  uint32_t count = 0;
  std::memcpy(&count, At(kCloseCount), 4);
  Put32(kCloseCount, count + 1);
  return CloseHandle(handle);
}

// ---- The game's code sites ------------------------------------------------------

const Site kSites[kSiteCount] = {
    {"jobdispatch", host::kJobDispatchSite, 16, host::kJobDispatchEnd},
    {"entrycall", host::kEntryCallSite, 10, host::kEntryCallEnd},
    {"entryregister", host::kEntryRegisterSite, 6, host::kEntryRegisterContinue},
    {"eventcreate", host::kEventCreateSite, 6, host::kEventCreateContinue},
    {"eventclose", host::kEventCloseSite, 11, host::kEventCloseEnd},
    {"requestsize", host::kRequestSizeSite, 5, host::kRequestSizeContinue},
    {"tablesize", host::kTableSizeSite, 7, host::kTableSizeContinue},
    {"tablesizerepeat", host::kTableSizeRepeatSite, 7, host::kTableSizeRepeatContinue},
    {"limitstore", host::kLimitStoreSite, 5, host::kLimitStoreContinue},
    {"archiveopen", host::kArchiveOpenSite, 7, host::kArchiveOpenContinue},
    {"namelookup", host::kNameLookupSite, host::kNameLookupLength, host::kNameLookupContinue},
};

// Writes one site's original instructions; `bytes` must be exactly the
// site's length (checked).
bool PutSite(int number, const uint8_t* bytes, size_t n, std::string* error) {
  const Site& site = kSites[number - 1];
  if (n != site.length || site.start + site.length != site.continuation) {
    *error = std::string("site ") + site.name + ": byte count does not match its range";
    return false;
  }
  Put(site.start, bytes, n);
  PutJump(site.continuation, CaptureRoutine());
  return true;
}

bool PutSites(std::string* error) {
  // 1. mov ecx,[esi+34h]; push ecx; call eax; add esp,4; mov dword [esi+4],0
  const uint8_t s1[] = {0x8B, 0x4E, 0x34, 0x51, 0xFF, 0xD0, 0x83, 0xC4,
                        0x04, 0xC7, 0x46, 0x04, 0x00, 0x00, 0x00, 0x00};
  // 2. push eax; push ecx; call 107C4E0h; add esp,8
  uint8_t s2[] = {0x50, 0x51, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08};
  uint32_t rel2 = static_cast<uint32_t>(host::kEntryFunction - (host::kEntryCallSite + 2 + 5));
  std::memcpy(s2 + 3, &rel2, 4);
  // 3. mov eax,[esi+0ACh]
  const uint8_t s3[] = {0x8B, 0x86, 0xAC, 0x00, 0x00, 0x00};
  // 4. call dword ptr [CreateEventA import slot]
  uint8_t s4[] = {0xFF, 0x15, 0, 0, 0, 0};
  uint32_t slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ImportSlotCreateEventA));
  std::memcpy(s4 + 2, &slot, 4);
  // 5. push eax; call ebx; mov [esi+27Ch],edi; mov ecx,esi
  const uint8_t s5[] = {0x50, 0xFF, 0xD3, 0x89, 0xBE, 0x7C, 0x02, 0x00, 0x00, 0x8B, 0xCE};
  // 6. add eax,7FFh
  const uint8_t s6[] = {0x05, 0xFF, 0x07, 0x00, 0x00};
  // 7. mov eax,[esi+edi*4+11Ch]
  const uint8_t s7[] = {0x8B, 0x84, 0xBE, 0x1C, 0x01, 0x00, 0x00};
  // 8. mov edx,[esi+edi*4+11Ch]
  const uint8_t s8[] = {0x8B, 0x94, 0xBE, 0x1C, 0x01, 0x00, 0x00};
  // 9. mov [eax+8],edx; mov [edi],edx
  const uint8_t s9[] = {0x89, 0x50, 0x08, 0x89, 0x17};
  // 10. mov [edi*4+199F280h],esi
  const uint8_t s10[] = {0x89, 0x34, 0xBD, 0x80, 0xF2, 0x99, 0x01};
  // 11. mov ecx,[eax*8+12E3C38h]
  const uint8_t s11[] = {0x8B, 0x0C, 0xC5, 0x38, 0x3C, 0x2E, 0x01};
  return PutSite(1, s1, sizeof(s1), error) && PutSite(2, s2, sizeof(s2), error) &&
         PutSite(3, s3, sizeof(s3), error) && PutSite(4, s4, sizeof(s4), error) &&
         PutSite(5, s5, sizeof(s5), error) && PutSite(6, s6, sizeof(s6), error) &&
         PutSite(7, s7, sizeof(s7), error) && PutSite(8, s8, sizeof(s8), error) &&
         PutSite(9, s9, sizeof(s9), error) && PutSite(10, s10, sizeof(s10), error) &&
         PutSite(11, s11, sizeof(s11), error);
}

void PutRoutines() {
  PutJump(kCapturePoint, CaptureRoutine());
  PutJump(host::kFileReadJobRoutine, reinterpret_cast<uintptr_t>(&HostFileReadJob));
  PutJump(kOtherJobRoutine, reinterpret_cast<uintptr_t>(&HostOtherJob));
  PutJump(kCloseFunction, reinterpret_cast<uintptr_t>(&HostCloseFunction));
  // The function at 0x107C4E0, cdecl (archive, entry):
  //   inc dword [kEntryFunctionCalls]; mov eax,[esp+4]; shl eax,16;
  //   mov ecx,[esp+8]; and ecx,0FFFFh; or eax,ecx; mov edx,107C4E0h; ret
  uint8_t f[] = {0xFF, 0x05, 0, 0, 0, 0, 0x8B, 0x44, 0x24, 0x04, 0xC1, 0xE0, 0x10,
                 0x8B, 0x4C, 0x24, 0x08, 0x81, 0xE1, 0xFF, 0xFF, 0x00, 0x00, 0x09,
                 0xC8, 0xBA, 0xE0, 0xC4, 0x07, 0x01, 0xC3};
  uint32_t counter = static_cast<uint32_t>(kEntryFunctionCalls);
  std::memcpy(f + 2, &counter, 4);
  Put(host::kEntryFunction, f, sizeof(f));
}

void PutTables() {
  for (unsigned i = 0; i < host::kMusicCount; ++i) {
    uintptr_t r = host::kMusicTable + i * host::kMusicEntrySize;
    Put16(r, static_cast<uint16_t>(kMusicIndexBase + i));
    Put16(r + 2, static_cast<uint16_t>(0xA000 + i));
    Put32(r + 4, HostText("Host Title %02u", i));
    Put32(r + 8, HostText("Host Artist %02u", i));
  }
  for (unsigned i = 0; i < host::kStadiumCount; ++i) {
    uintptr_t r = host::kStadiumTable + i * host::kStadiumEntrySize;
    for (unsigned k = 0; k < 5; ++k) At(r)[k] = static_cast<uint8_t>(0x10 * k + i);
    At(r)[5] = 0xE5;
    At(r)[6] = 0xE6;
    At(r)[7] = 0xE7;
    Put32(r + 8, kAudienceBase + i);
    Put32(r + 12, kYearBase + i);
    for (unsigned k = 16; k < 113; ++k) At(r)[k] = static_cast<uint8_t>(k + i);
    std::snprintf(reinterpret_cast<char*>(At(r + 113)), 103, "Host Stadium %02u", i);
    Put32(r + 216, HostText("Host Continent %02u", i));
    Put32(r + 220, 0xDC000000u + i);
    Put32(r + 224, HostText("Host Nation %02u", i));
    Put32(r + 228, 0xE4000000u + i);
    Put32(r + 232, HostText("Host City %02u", i));
  }
  for (unsigned i = 0; i < kNameCount; ++i) {
    uintptr_t r = host::kNameTable + i * host::kNameEntrySize;
    Put32(r, HostText("HOST_NAME_%02u", i));
    Put32(r + 4, kNameWordBase + i);
  }
  for (unsigned i = 0; i < kArchiveCount; ++i) Put32(host::kArchiveTable + 4 * i, kArchiveElementBase + i);
  for (unsigned k = 0; k < 6; ++k) Put32(host::kValue230Places[k], kFixedPlaceBase + k);
  Put32(host::kValue37Place, kFixedPlaceBase + 6);
  Put32(host::kValue43Place, kFixedPlaceBase + 7);
}

}  // namespace

const Site& SiteByNumber(int number) { return kSites[number - 1]; }

bool BuildHostImage(std::string* error) {
  uintptr_t first = reinterpret_cast<uintptr_t>(g_hostMemory);
  uintptr_t end = first + sizeof(g_hostMemory);
  if (first > kHostFirst || end < kHostEnd) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "program memory %08X..%08X does not cover the host range %08X..%08X",
                  unsigned(first), unsigned(end), unsigned(kHostFirst), unsigned(kHostEnd));
    *error = text;
    return false;
  }
  DWORD old = 0;
  if (!VirtualProtect(At(kHostFirst), kHostEnd - kHostFirst, PAGE_EXECUTE_READWRITE, &old)) {
    *error = "cannot make the host range executable";
    return false;
  }
  // Code pages hold int3 wherever the game's bytes are not laid out.
  const uintptr_t codePages[][2] = {{0x004D0000, 0x004E0000}, {0x00503000, 0x00504000},
                                    {0x0090B000, 0x0090C000}, {0x00CA4000, 0x00CA5000},
                                    {0x0107C000, 0x0107D000}};
  for (const auto& range : codePages) std::memset(At(range[0]), 0xCC, range[1] - range[0]);
  PutRoutines();
  PutTables();
  return PutSites(error);
}

}  // namespace synth
