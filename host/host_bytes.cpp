// The game's bytes: the original instructions at the game's code sites, the
// function at 0x107C4E0, the tables and the jumps to the routines the sites
// reach, laid out at the game's addresses. Nothing here needs Windows, so
// synthhost.exe and the freestanding i386 check program (tests/i386/) lay out
// the very same bytes; each provides the memory and the routines that call
// into its own system (HostLinks).
#include <cstring>

#include "common/little_endian.h"
#include "host/synth_internal.h"
#include "host/synth_layout.h"
#include "patch/host_addresses.h"

namespace synth {
namespace {

uint8_t* At(uintptr_t address) { return reinterpret_cast<uint8_t*>(address); }

void Put(uintptr_t address, const uint8_t* bytes, size_t n) { std::memcpy(At(address), bytes, n); }
void Put32(uintptr_t address, uint32_t value) { WriteLe32(At(address), value); }
void Put16(uintptr_t address, uint16_t value) { WriteLe16(At(address), value); }

void PutRelative(uintptr_t address, uint8_t opcode, uintptr_t target) {
  At(address)[0] = opcode;
  Put32(address + 1, static_cast<uint32_t>(target - (address + 5)));
}
void PutJump(uintptr_t address, uintptr_t target) { PutRelative(address, 0xE9, target); }

// Every numbered text has two decimal digits, so the counts stay below 100.
static_assert(host::kMusicCount < 100 && host::kStadiumCount < 100 && kNameCount < 100,
              "numbered texts have two digits");

// Writes `prefix` and `number` in two decimal digits, zero-terminated, at
// `out`; answers the length without the zero.
size_t PutNumbered(uintptr_t out, const char* prefix, unsigned number) {
  size_t n = std::strlen(prefix);
  std::memcpy(At(out), prefix, n);
  At(out)[n] = static_cast<uint8_t>('0' + number / 10 % 10);
  At(out)[n + 1] = static_cast<uint8_t>('0' + number % 10);
  At(out)[n + 2] = 0;
  return n + 2;
}

// A bump allocator for the host's texts.
uintptr_t nextText = kHostTexts;
uint32_t HostText(const char* prefix, unsigned number) {
  uintptr_t at = nextText;
  size_t n = PutNumbered(at, prefix, number);
  nextText += (n + 1 + 3) & ~size_t{3};
  return static_cast<uint32_t>(at);
}

// A job routine that is no file read (cdecl, one argument).
extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t HostOtherJob(uint32_t argument) {
  Put32(kOtherJobArgument, argument);
  return kOtherJobResult;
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
bool PutSite(int number, const uint8_t* bytes, size_t n, const char** badSite) {
  const Site& site = kSites[number - 1];
  if (n != site.length || site.start + site.length != site.continuation) {
    *badSite = site.name;
    return false;
  }
  Put(site.start, bytes, n);
  PutJump(site.continuation, CaptureRoutine());
  return true;
}

bool PutSites(const HostLinks& links, const char** badSite) {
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
  uint32_t slot = static_cast<uint32_t>(links.createEventSlot);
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
  return PutSite(1, s1, sizeof(s1), badSite) && PutSite(2, s2, sizeof(s2), badSite) &&
         PutSite(3, s3, sizeof(s3), badSite) && PutSite(4, s4, sizeof(s4), badSite) &&
         PutSite(5, s5, sizeof(s5), badSite) && PutSite(6, s6, sizeof(s6), badSite) &&
         PutSite(7, s7, sizeof(s7), badSite) && PutSite(8, s8, sizeof(s8), badSite) &&
         PutSite(9, s9, sizeof(s9), badSite) && PutSite(10, s10, sizeof(s10), badSite) &&
         PutSite(11, s11, sizeof(s11), badSite);
}

void PutRoutines(const HostLinks& links) {
  PutJump(kCapturePoint, CaptureRoutine());
  PutJump(host::kFileReadJobRoutine, links.fileReadJob);
  PutJump(kOtherJobRoutine, reinterpret_cast<uintptr_t>(&HostOtherJob));
  PutJump(kCloseFunction, links.closeFunction);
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
    Put32(r + 4, HostText("Host Title ", i));
    Put32(r + 8, HostText("Host Artist ", i));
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
    PutNumbered(r + 113, "Host Stadium ", i);  // 16 bytes of the 103 the name has
    Put32(r + 216, HostText("Host Continent ", i));
    Put32(r + 220, 0xDC000000u + i);
    Put32(r + 224, HostText("Host Nation ", i));
    Put32(r + 228, 0xE4000000u + i);
    Put32(r + 232, HostText("Host City ", i));
  }
  for (unsigned i = 0; i < kNameCount; ++i) {
    uintptr_t r = host::kNameTable + i * host::kNameEntrySize;
    Put32(r, HostText("HOST_NAME_", i));
    Put32(r + 4, kNameWordBase + i);
  }
  for (unsigned i = 0; i < kArchiveCount; ++i) Put32(host::kArchiveTable + 4 * i, kArchiveElementBase + i);
  for (unsigned k = 0; k < 6; ++k) Put32(host::kValue230Places[k], kFixedPlaceBase + k);
  Put32(host::kValue37Place, kFixedPlaceBase + 6);
  Put32(host::kValue43Place, kFixedPlaceBase + 7);
}

}  // namespace

const Site& SiteByNumber(int number) { return kSites[number - 1]; }

const char* LayOutHost(const HostLinks& links) {
  // Code pages hold int3 wherever the game's bytes are not laid out.
  const uintptr_t codePages[][2] = {{0x004D0000, 0x004E0000}, {0x00503000, 0x00504000},
                                    {0x0090B000, 0x0090C000}, {0x00CA4000, 0x00CA5000},
                                    {0x0107C000, 0x0107D000}};
  for (const auto& range : codePages) std::memset(At(range[0]), 0xCC, range[1] - range[0]);
  PutRoutines(links);
  PutTables();
  const char* badSite = nullptr;
  PutSites(links, &badSite);
  return badSite;
}

}  // namespace synth
