#pragma once
// Whether a program is the game build the library is made for: the bytes at
// the eleven code sites it writes over, compared with the game's own
// instructions (patch/host_code.h). The running game is read by
// game_check_win.cpp; korvalin-check reads the game's executable file the
// same way through its section headers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "patch/host_code.h"

// Reads the game's bytes by their address in the game's process.
class GameBytes {
 public:
  virtual ~GameBytes() = default;
  // Copies `size` bytes from `address` to `out`. False, with `out` in any
  // state, when any of them cannot be read.
  virtual bool Read(uintptr_t address, uint8_t* out, size_t size) const = 0;
};

// The address of the import slot through which the image at `imageBase`
// calls `function` of `library` (the library name compared without regard
// to the case of ASCII letters, only its first import descriptor searched,
// the function found by name). 0 when the image has no such import or its
// import table cannot be read.
uint32_t FindImportSlot(const GameBytes& game, uintptr_t imageBase, const char* library,
                        const char* function);

enum class GameBuild {
  Supported,  // every site holds the game's instructions
  Changed,    // some sites do not, and each of those starts as another
              // program's hook does (LooksLikeHook)
  Unknown,    // a site differs otherwise, or none matches: another program,
              // or another build of the game
};

// Whether code that differs from the game's starts as another program's
// hook: a jump or a call (E9 rel32, EB rel8, E8 rel32, FF 25 [address]), a
// push of an address and a return (68 imm32 C3), or a breakpoint (CC). Any
// other difference is taken for another build of the game. `length` bytes
// are there to be read.
bool LooksLikeHook(const uint8_t* code, size_t length);

// One site: what the game's build holds there and what was found.
struct SiteFinding {
  uintptr_t start = 0;
  uint32_t length = 0;
  uint8_t expected[host::kMaxSiteLength] = {};
  uint8_t found[host::kMaxSiteLength] = {};
  bool readable = false;  // `found` holds the bytes
  bool matches = false;
  bool hooked = false;    // differs, and starts as another program's hook
};

struct GameCheckResult {
  // The sites in the order of host::kSiteCode: archive sites 1..10, then the
  // name lookup.
  SiteFinding sites[host::kCheckedSiteCount];
  uint32_t eventSlot = 0;  // the game's import slot of CreateEventA; 0: none

  GameBuild Build() const;
  // The first archive site that differs, or 0 when all ten match.
  uintptr_t FirstArchiveMismatch() const;
  bool NameLookupMatches() const { return sites[host::kNameLookupCheck].matches; }
  // The first site that differs, or 0.
  uintptr_t FirstMismatch() const;
  // The first site that differs otherwise than by a hook; when every
  // differing site is hooked, the first that differs; 0 when none differs.
  uintptr_t FirstOtherBuildSite() const;
};

// Compares the eleven sites of the image at `imageBase` (which must be the
// game's preferred base for the sites to be where the game has them).
GameCheckResult CheckGameCode(const GameBytes& game, uintptr_t imageBase);

// Bytes as hexadecimal pairs separated by blanks: "8B 4E 34".
std::string HexBytes(const uint8_t* bytes, size_t size);
