#include "stadium/fixed_patches.h"

#include <cstdint>

#include "patch/detour_asm.h"
#include "patch/host_addresses.h"
#include "patch/patch.h"

extern "C" {
extern __attribute__((used)) const char StadiumNameOverride[] = "TS_BG_12_Germany";
// Where the host goes on after the lookup; read by the detour's indirect jump,
// so the jump stays right wherever the library is loaded.
extern __attribute__((used)) const uint32_t StadiumNameContinue = host::kNameLookupContinue;
}

// StadiumNameDetour replaces the host's 7-byte `mov ecx,[eax*8+kNameTable]`.
// Register contract:
//   in:  EAX = entry number (host's registers, flags and stack as at the site)
//   out: ECX = the name table word of entry EAX, or the address of
//        StadiumNameOverride when EAX is 12; continues at
//        host::kNameLookupContinue.
//   Every other register, the flags and ESP are unchanged. The flags are
//   saved with pushfd into the dword just below ESP, which is free stack; the
//   host's stack at and above ESP is not written.
#define STADIUM_NAME_TABLE 0x012E3C38
static_assert(host::kNameTable == STADIUM_NAME_TABLE, "name table address in the detour");
extern "C" __attribute__((naked, used)) void StadiumNameDetour() {
  DETOUR_ASM("pushfd\n\t"
             // The host's own load, for every entry.
             "mov ecx, dword ptr [eax*8+" DETOUR_STRING(STADIUM_NAME_TABLE) "]\n\t"
             "cmp eax, 12\n\t"
             "jne 1f\n\t"
             "mov ecx, offset " DETOUR_SYMBOL(StadiumNameOverride) "\n"
             "1:\n\t"
             "popfd\n\t"
             DETOUR_JUMP_THROUGH(StadiumNameContinue));
}

int ApplyFixedPatches() {
  PatchByte(host::kNameEntry12Byte, 12);
  PatchJump(host::kNameLookupSite, reinterpret_cast<uintptr_t>(&StadiumNameDetour),
            host::kNameLookupLength);
  for (uintptr_t place : host::kValue230Places) PatchDword(place, 230);
  PatchDword(host::kValue37Place, 37);
  PatchDword(host::kValue43Place, 43);
  return 1;
}
