#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The string area that the music and stadium table fills copy texts into.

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

// Copies a non-empty `text` into `strings` and writes the copy's host address
// at `field`, little-endian. An empty text, or one that no longer fits in the
// area, leaves the field as it is.
void StoreText(const std::string& text, StringArea& strings, uint8_t* field);
