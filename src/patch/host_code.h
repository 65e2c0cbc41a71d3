#pragma once
// The game's own instructions at the eleven code sites the library writes
// over (the ten archive sites and the name lookup), byte for byte as the
// game's compiler encoded them. Before anything is written into a game, the
// bytes there are compared with these (patch/game_check.h): they say which
// game build the library supports. The site lengths pin every encoding but
// one register move, which the table accepts in both forms.
#include <cstdint>

#include "patch/host_addresses.h"

namespace host {

constexpr uint32_t kMaxSiteLength = 16;
// In SiteCode: no operand or alternative at this site.
constexpr uint32_t kNoOffset = 0xFFFFFFFFu;

struct SiteCode {
  uintptr_t start;
  uint32_t length;
  uint8_t bytes[kMaxSiteLength];
  // Offset of a 32-bit operand that holds the address of the game's own
  // import slot of CreateEventA (found in its import table), or kNoOffset.
  uint32_t importSlotAt;
  // Offset of a two-byte instruction that has a second encoding, and that
  // encoding; kNoOffset when the site has none.
  uint32_t alternativeAt;
  uint8_t alternative[2];
};

namespace code_detail {
constexpr uint8_t Byte(uint32_t value, int n) { return static_cast<uint8_t>(value >> (8 * n)); }
// Site 2's call: the displacement from the end of the call (site + 7).
constexpr uint32_t kEntryCallDisplacement =
    static_cast<uint32_t>(kEntryFunction - (kEntryCallSite + 2 + 5));
}  // namespace code_detail

// The import the event-creation site calls through.
constexpr const char* kEventLibrary = "Kernel32.dll";
constexpr const char* kEventFunction = "CreateEventA";

// In the order of kArchiveSites, then the name lookup.
constexpr int kNameLookupCheck = kArchiveSiteCount;  // index of the name lookup among them
constexpr int kCheckedSiteCount = kArchiveSiteCount + 1;
constexpr SiteCode kSiteCode[kCheckedSiteCount] = {
    // 1. mov ecx,[esi+34h]; push ecx; call eax; add esp,4; mov dword [esi+4],0
    {kJobDispatchSite, 16,
     {0x8B, 0x4E, 0x34, 0x51, 0xFF, 0xD0, 0x83, 0xC4, 0x04, 0xC7, 0x46, 0x04, 0x00, 0x00, 0x00, 0x00},
     kNoOffset, kNoOffset, {0, 0}},
    // 2. push eax; push ecx; call 107C4E0h; add esp,8
    {kEntryCallSite, 10,
     {0x50, 0x51, 0xE8, code_detail::Byte(code_detail::kEntryCallDisplacement, 0),
      code_detail::Byte(code_detail::kEntryCallDisplacement, 1),
      code_detail::Byte(code_detail::kEntryCallDisplacement, 2),
      code_detail::Byte(code_detail::kEntryCallDisplacement, 3), 0x83, 0xC4, 0x08},
     kNoOffset, kNoOffset, {0, 0}},
    // 3. mov eax,[esi+0ACh]
    {kEntryRegisterSite, 6, {0x8B, 0x86, 0xAC, 0x00, 0x00, 0x00}, kNoOffset, kNoOffset, {0, 0}},
    // 4. call dword ptr [the import slot of CreateEventA]
    {kEventCreateSite, 6, {0xFF, 0x15, 0x00, 0x00, 0x00, 0x00}, 2, kNoOffset, {0, 0}},
    // 5. push eax; call ebx; mov [esi+27Ch],edi; mov ecx,esi (8B CE or 89 F1)
    {kEventCloseSite, 11, {0x50, 0xFF, 0xD3, 0x89, 0xBE, 0x7C, 0x02, 0x00, 0x00, 0x8B, 0xCE},
     kNoOffset, 9, {0x89, 0xF1}},
    // 6. add eax,7FFh
    {kRequestSizeSite, 5, {0x05, 0xFF, 0x07, 0x00, 0x00}, kNoOffset, kNoOffset, {0, 0}},
    // 7. mov eax,[esi+edi*4+11Ch]
    {kTableSizeSite, 7, {0x8B, 0x84, 0xBE, 0x1C, 0x01, 0x00, 0x00}, kNoOffset, kNoOffset, {0, 0}},
    // 8. mov edx,[esi+edi*4+11Ch]
    {kTableSizeRepeatSite, 7, {0x8B, 0x94, 0xBE, 0x1C, 0x01, 0x00, 0x00}, kNoOffset, kNoOffset,
     {0, 0}},
    // 9. mov [eax+8],edx; mov [edi],edx
    {kLimitStoreSite, 5, {0x89, 0x50, 0x08, 0x89, 0x17}, kNoOffset, kNoOffset, {0, 0}},
    // 10. mov [edi*4+199F280h],esi
    {kArchiveOpenSite, 7, {0x89, 0x34, 0xBD, 0x80, 0xF2, 0x99, 0x01}, kNoOffset, kNoOffset, {0, 0}},
    // 11. mov ecx,[eax*8+12E3C38h]
    {kNameLookupSite, kNameLookupLength, {0x8B, 0x0C, 0xC5, 0x38, 0x3C, 0x2E, 0x01}, kNoOffset,
     kNoOffset, {0, 0}},
};

// Each entry matches the site it checks.
constexpr bool SiteCodeMatchesSites() {
  for (int i = 0; i < kArchiveSiteCount; ++i) {
    if (kSiteCode[i].start != kArchiveSites[i].start ||
        kSiteCode[i].length != kArchiveSites[i].length) {
      return false;
    }
  }
  return kSiteCode[kNameLookupCheck].start == kNameLookupSite;
}
static_assert(SiteCodeMatchesSites(), "the expected code follows the site table");
static_assert(kNameTable == 0x012E3C38 && kArchiveTable == 0x0199F280,
              "table addresses inside the expected code");

}  // namespace host
