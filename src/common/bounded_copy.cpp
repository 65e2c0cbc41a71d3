#include "common/bounded_copy.h"

void BoundedCopy(char* dst, std::size_t capacity, const char* src,
                 bool (*isLeadByte)(unsigned char)) {
  if (capacity == 0) return;
  const std::size_t limit = capacity - 1;
  std::size_t i = 0;
  if (src != nullptr) {
    while (i < limit && src[i] != '\0') {
      const unsigned char c = static_cast<unsigned char>(src[i]);
      if (isLeadByte != nullptr && isLeadByte(c)) {
        // A lead byte needs its trail byte beside it: with no room for the
        // trail, or no trail at all, the lead byte is dropped.
        if (i + 1 >= limit || src[i + 1] == '\0') break;
        dst[i] = src[i];
        dst[i + 1] = src[i + 1];
        i += 2;
      } else {
        dst[i] = src[i];
        ++i;
      }
    }
  }
  for (; i < capacity; ++i) dst[i] = '\0';
}

void ForwardCopy(char* dst, std::size_t capacity, const char* src) {
  if (capacity == 0) return;
  std::size_t i = 0;
  if (src != nullptr) {
    for (; i + 1 < capacity && src[i] != '\0'; ++i) dst[i] = src[i];
  }
  dst[i] = '\0';
}

std::size_t WholeCharacterLength(const char* src, std::size_t length, std::size_t limit,
                                 bool (*isLeadByte)(unsigned char)) {
  if (length <= limit) return length;
  std::size_t i = 0;
  while (i < limit) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (isLeadByte != nullptr && isLeadByte(c)) {
      if (i + 2 > limit) break;  // its trail byte would not fit
      i += 2;
    } else {
      ++i;
    }
  }
  return i;
}
