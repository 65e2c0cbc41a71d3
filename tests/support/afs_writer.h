#pragma once
// Builds AFS archives in memory for the tests: a header ("AFS", a zero byte,
// the entry count), the table of (position, size) pairs, and the entries'
// bytes, each entry starting at a multiple of 2048 after the table block.
// Portable: no platform header.
#include <cstdint>
#include <string>
#include <vector>

#include "common/little_endian.h"

namespace testsupport {

inline void PutLe32(std::string* bytes, std::size_t at, uint32_t v) {
  if (bytes->size() < at + 4) bytes->resize(at + 4, '\0');
  WriteLe32(reinterpret_cast<uint8_t*>(&(*bytes)[at]), v);
}

inline uint32_t GetLe32(const std::string& bytes, std::size_t at) {
  return ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Only the header and a table, for archives that lie about themselves: the
// count as given, `tableEntries` pairs written (position 2048 * (i + 1),
// size 16 + i), and no entry bytes.
inline std::string AfsHeaderOnly(uint32_t count, uint32_t tableEntries,
                                 const std::string& magic = std::string("AFS\0", 4)) {
  std::string bytes = magic;
  bytes.resize(4, '\0');
  PutLe32(&bytes, 4, count);
  for (uint32_t i = 0; i < tableEntries; ++i) {
    PutLe32(&bytes, 8 + 8 * static_cast<std::size_t>(i), 2048u * (i + 1));
    PutLe32(&bytes, 12 + 8 * static_cast<std::size_t>(i), 16u + i);
  }
  return bytes;
}

// A well-formed archive holding `entries` in order.
inline std::string AfsImage(const std::vector<std::string>& entries) {
  const std::size_t count = entries.size();
  const std::size_t table = 8 + 8 * count;
  std::size_t at = (table / 2048 + 1) * 2048;
  std::string bytes(at, '\0');
  bytes[0] = 'A';
  bytes[1] = 'F';
  bytes[2] = 'S';
  bytes[3] = '\0';
  PutLe32(&bytes, 4, static_cast<uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    PutLe32(&bytes, 8 + 8 * i, static_cast<uint32_t>(at));
    PutLe32(&bytes, 12 + 8 * i, static_cast<uint32_t>(entries[i].size()));
    bytes.resize(at, '\0');
    bytes += entries[i];
    at = (bytes.size() + 2047) / 2048 * 2048;
  }
  bytes.resize(at, '\0');
  return bytes;
}

// A well-formed archive holding `entries`, with a name table after the last
// entry: 48-byte records (the name, a date, the entry's size), its position
// and size in the slot after the entry table.
inline std::string AfsImageWithNames(const std::vector<std::string>& entries,
                                     const std::vector<std::string>& names) {
  std::string bytes = AfsImage(entries);
  const std::size_t at = bytes.size();
  const std::size_t count = entries.size();
  PutLe32(&bytes, 8 + 8 * count, static_cast<uint32_t>(at));
  PutLe32(&bytes, 12 + 8 * count, static_cast<uint32_t>(48 * count));
  bytes.resize(at + 48 * count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t r = at + 48 * i;
    bytes.replace(r, names[i].size() < 32 ? names[i].size() : 32, names[i].substr(0, 32));
    const uint16_t date[6] = {2024, 5, 17, 13, 45, 9};
    for (int k = 0; k < 6; ++k) {
      bytes[r + 32 + 2 * k] = static_cast<char>(date[k] & 0xFF);
      bytes[r + 33 + 2 * k] = static_cast<char>(date[k] >> 8);
    }
    PutLe32(&bytes, r + 44, static_cast<uint32_t>(entries[i].size()));
  }
  bytes.resize((bytes.size() + 2047) / 2048 * 2048, '\0');
  return bytes;
}

// A packed archive as some packers write it: no alignment, the entries one
// after another straight after the entry table and one word that gives the
// name table's position (no size word: the first entry's bytes lie where it
// would be), and the name table right after the last entry, its records
// holding no date (their date and value fields filled with 0xEE).
inline std::string AfsPackedImageWithNamePosition(const std::vector<std::string>& entries,
                                                  const std::vector<std::string>& names) {
  const std::size_t count = entries.size();
  std::string bytes("AFS\0", 4);
  PutLe32(&bytes, 4, static_cast<uint32_t>(count));
  std::size_t at = 8 + 8 * count + 4;
  for (std::size_t i = 0; i < count; ++i) {
    PutLe32(&bytes, 8 + 8 * i, static_cast<uint32_t>(at));
    PutLe32(&bytes, 12 + 8 * i, static_cast<uint32_t>(entries[i].size()));
    at += entries[i].size();
  }
  PutLe32(&bytes, 8 + 8 * count, static_cast<uint32_t>(at));
  for (const std::string& entry : entries) bytes += entry;
  for (std::size_t i = 0; i < count; ++i) {
    std::string record = names[i].substr(0, 32);
    record.resize(32, '\0');
    record.resize(48, '\xEE');
    bytes += record;
  }
  return bytes;
}

// `count` entries, entry i holding the text "entry <i>" padded to `size` bytes.
inline std::string AfsNumberedImage(uint32_t count, std::size_t size = 32) {
  std::vector<std::string> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string e = "entry " + std::to_string(i);
    e.resize(size, '.');
    entries.push_back(e);
  }
  return AfsImage(entries);
}

}  // namespace testsupport
