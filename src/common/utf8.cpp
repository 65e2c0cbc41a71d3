#include "common/utf8.h"

#include <cstdint>

namespace {

// The length of the sequence that `lead` opens (1 to 4), or 0 for a byte
// that opens none: a continuation byte, C0 and C1 (always overlong), and
// F5 to FF (past U+10FFFF).
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The sequence of `length` bytes at `p` (all present) decoded, or an
// answer past U+10FFFF when a continuation byte is wrong.
uint32_t Decode(const unsigned char* p, std::size_t length) {
  constexpr uint32_t kBad = 0x110000;
  uint32_t code = p[0] & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return kBad;
    code = (code << 6) | (p[k] & 0x3Fu);
  }
  return code;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(bytes[i]);
    if (length == 0 || length > text.size() - i) return false;
    if (length > 1) {
      const uint32_t code = Decode(bytes + i, length);
      const uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      if (code < shortest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    i += length;
  }
  return true;
}

bool IsUtf8BeyondAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return IsValidUtf8(text);
  }
  return false;
}
