#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The string area that the music and stadium table fills copy texts into,
// and the little-endian stores into a working copy of a host table.

// Size of the string area that each selector keeps for the life of the process.
constexpr size_t kStringAreaSize = 16384;

// The texts that the host reaches through pointers are copied one after the
// other into a fixed area. The host reads 32-bit addresses: `hostAddress` is
// the address of the area's first byte as the host sees it (in the 32-bit
// library simply the area's own address), so a copy at offset k is stored as
// hostAddress + k.
class StringArea {
 public:
  StringArea(char* base, size_t size, uint32_t hostAddress)
      : base_(base), size_(size), hostAddress_(hostAddress) {}

  // Copies `text` and a terminating zero byte to the cursor and advances the
  // cursor past them. A text that does not fit whole in the room left is not
  // copied at all: the result is false and the cursor stays, so a later,
  // shorter text may still fit.
  bool Store(const std::string& text, uint32_t* address);

  size_t Used() const { return used_; }

 private:
  char* base_;
  size_t size_;
  uint32_t hostAddress_;
  size_t used_ = 0;
};

// Little-endian stores into a working copy of a host table.
inline void StoreLe16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t LoadLe32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}
