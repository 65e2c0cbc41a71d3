#include "patch/game_check.h"

#include <cstring>

#include "common/ascii_case.h"
#include "common/little_endian.h"

namespace {

// Offsets in the Portable Executable headers.
constexpr uint32_t kNtHeaderOffsetField = 0x3C;  // in the DOS header
constexpr uint32_t kPeSignature = 0x00004550;    // "PE\0\0"
constexpr uint32_t kMagicField = 0x18;            // from the signature
constexpr uint16_t kMagicPe32 = 0x10B;            // a 32-bit optional header
constexpr uint32_t kImportDirectoryField = 0x80;  // from the signature, 32-bit optional header
constexpr uint32_t kDescriptorSize = 20;
constexpr uint32_t kDescriptorNames = 0;   // the name table (original first thunk)
constexpr uint32_t kDescriptorName = 12;
constexpr uint32_t kDescriptorSlots = 16;  // the import address table (first thunk)
constexpr uint32_t kOrdinalFlag = 0x80000000u;
// Bounds against a damaged table: no game imports this much.
constexpr uint32_t kMaxDescriptors = 4096;
constexpr uint32_t kMaxImports = 65536;
constexpr size_t kMaxName = 256;

bool Read32(const GameBytes& game, uintptr_t address, uint32_t* value) {
  uint8_t b[4];
  if (!game.Read(address, b, 4)) return false;
  *value = ReadLe32(b);
  return true;
}

// Whether the zero-terminated text at `address` is `name` (`ignoreCase`: for
// ASCII letters).
bool TextIs(const GameBytes& game, uintptr_t address, const char* name, bool ignoreCase) {
  const size_t n = std::strlen(name);
  if (n + 1 > kMaxName) return false;
  uint8_t text[kMaxName];
  if (!game.Read(address, text, n + 1) || text[n] != 0) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = static_cast<char>(text[i]), b = name[i];
    if (ignoreCase ? AsciiLower(a) != AsciiLower(b) : a != b) return false;
  }
  return true;
}

}  // namespace

uint32_t FindImportSlot(const GameBytes& game, uintptr_t imageBase, const char* library,
                        const char* function) {
  uint32_t ntOffset = 0, signature = 0, importRva = 0;
  if (!Read32(game, imageBase + kNtHeaderOffsetField, &ntOffset)) return 0;
  if (!Read32(game, imageBase + ntOffset, &signature) || signature != kPeSignature) return 0;
  uint8_t magic[2];
  if (!game.Read(imageBase + ntOffset + kMagicField, magic, 2) ||
      ReadLe16(magic) != kMagicPe32) {
    return 0;
  }
  if (!Read32(game, imageBase + ntOffset + kImportDirectoryField, &importRva) || importRva == 0) {
    return 0;
  }
  for (uint32_t d = 0; d < kMaxDescriptors; ++d) {
    const uintptr_t descriptor = imageBase + importRva + d * kDescriptorSize;
    uint32_t names = 0, name = 0, slots = 0;
    if (!Read32(game, descriptor + kDescriptorName, &name) || name == 0) return 0;
    if (!TextIs(game, imageBase + name, library, true)) continue;
    if (!Read32(game, descriptor + kDescriptorNames, &names) ||
        !Read32(game, descriptor + kDescriptorSlots, &slots)) {
      return 0;
    }
    // Without a name table, the slots themselves still hold the names in
    // the file (an unbound image); in a running process they then hold
    // addresses, which name no import.
    const uint32_t table = names != 0 ? names : slots;
    for (uint32_t i = 0; i < kMaxImports; ++i) {
      uint32_t entry = 0;
      if (!Read32(game, imageBase + table + 4 * i, &entry) || entry == 0) return 0;
      if ((entry & kOrdinalFlag) != 0) continue;
      // An import by name: a 16-bit hint, then the name.
      if (TextIs(game, imageBase + entry + 2, function, false)) {
        return static_cast<uint32_t>(imageBase + slots + 4 * i);
      }
    }
    return 0;  // the first descriptor of the library only
  }
  return 0;
}

bool LooksLikeHook(const uint8_t* code, size_t length) {
  if (length < 1) return false;
  switch (code[0]) {
    case 0xE9:  // jmp rel32
    case 0xEB:  // jmp rel8
    case 0xE8:  // call rel32
    case 0xCC:  // int3
      return true;
    case 0xFF:  // jmp dword ptr [address]
      return length >= 2 && code[1] == 0x25;
    case 0x68:  // push imm32; ret
      return length >= 6 && code[5] == 0xC3;
    default:
      return false;
  }
}

GameBuild GameCheckResult::Build() const {
  int matching = 0;
  for (const SiteFinding& site : sites) {
    if (site.matches) {
      ++matching;
    } else if (!site.hooked) {
      return GameBuild::Unknown;
    }
  }
  if (matching == host::kCheckedSiteCount) return GameBuild::Supported;
  // Hooks at every site and nothing of the game's own code left: nothing
  // says that this is the game.
  return matching == 0 ? GameBuild::Unknown : GameBuild::Changed;
}

uintptr_t GameCheckResult::FirstOtherBuildSite() const {
  for (const SiteFinding& site : sites) {
    if (!site.matches && !site.hooked) return site.start;
  }
  return FirstMismatch();
}

uintptr_t GameCheckResult::FirstArchiveMismatch() const {
  for (int i = 0; i < host::kCheckedSiteCount; ++i) {
    if (i != host::kNameLookupCheck && !sites[i].matches) return sites[i].start;
  }
  return 0;
}

uintptr_t GameCheckResult::FirstMismatch() const {
  for (const SiteFinding& site : sites) {
    if (!site.matches) return site.start;
  }
  return 0;
}

GameCheckResult CheckGameCode(const GameBytes& game, uintptr_t imageBase) {
  GameCheckResult result;
  result.eventSlot = FindImportSlot(game, imageBase, host::kEventLibrary, host::kEventFunction);
  for (int i = 0; i < host::kCheckedSiteCount; ++i) {
    const host::SiteCode& code = host::kSiteCode[i];
    SiteFinding& site = result.sites[i];
    site.start = code.start;
    site.length = code.length;
    std::memcpy(site.expected, code.bytes, code.length);
    if (code.importSlotAt != host::kNoOffset) {
      for (int k = 0; k < 4; ++k) {
        site.expected[code.importSlotAt + k] = static_cast<uint8_t>(result.eventSlot >> (8 * k));
      }
    }
    site.readable = game.Read(code.start, site.found, code.length);
    if (!site.readable) continue;
    bool same = std::memcmp(site.found, site.expected, code.length) == 0;
    if (!same && code.alternativeAt != host::kNoOffset) {
      uint8_t other[host::kMaxSiteLength];
      std::memcpy(other, site.expected, code.length);
      std::memcpy(other + code.alternativeAt, code.alternative, 2);
      same = std::memcmp(site.found, other, code.length) == 0;
    }
    // Without an import of CreateEventA the site cannot be the game's call.
    if (code.importSlotAt != host::kNoOffset && result.eventSlot == 0) same = false;
    site.matches = same;
    if (!same) {
      // A push-and-return hook is six bytes, longer than the shortest sites.
      uint8_t start[6];
      site.hooked = code.length < sizeof(start) && game.Read(code.start, start, sizeof(start))
                        ? LooksLikeHook(start, sizeof(start))
                        : LooksLikeHook(site.found, code.length);
    }
  }
  return result;
}

std::string HexBytes(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}
