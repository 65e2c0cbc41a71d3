#include "tables/string_area.h"

#include <cstring>

#include "common/little_endian.h"

bool StringArea::Store(const std::string& text, uint32_t* address) {
  size_t room = size_ - used_;
  if (text.size() >= room) return false;  // needs text.size() + 1 bytes
  std::memcpy(base_ + used_, text.data(), text.size());
  base_[used_ + text.size()] = '\0';
  *address = hostAddress_ + static_cast<uint32_t>(used_);
  used_ += text.size() + 1;
  return true;
}

void StoreText(const std::string& text, StringArea& strings, uint8_t* field) {
  if (text.empty()) return;
  uint32_t address = 0;
  if (strings.Store(text, &address)) WriteLe32(field, address);
}
