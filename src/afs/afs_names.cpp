#include "afs/afs_names.h"

#include <cstring>

#include "common/little_endian.h"

namespace {

bool PlausibleDate(const AfsNameRecord& r) {
  return r.year >= 1970 && r.year <= 2200 && r.month >= 1 && r.month <= 12 && r.day >= 1 &&
         r.day <= 31 && r.hour < 24 && r.minute < 60 && r.second < 61;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool AllowedInName(unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return false;
  return std::strchr("<>:\"/\\|?*", c) == nullptr;
}

}  // namespace

uint64_t AfsTableMemoryBytes(uint32_t entryCount) {
  uint32_t block = 0;
  if (!AfsBlockSize(entryCount, &block)) return ~uint64_t{0};
  return 2 * static_cast<uint64_t>(block) + static_cast<uint64_t>(entryCount) * (kAfsPathSlotBytes + 4u);
}

AfsNameTableResult ReadAfsNameTable(AfsByteSource& source, uint64_t fileSize, uint32_t entryCount,
                                    std::vector<AfsNameRecord>* names) {
  names->clear();
  uint32_t tableBytes = 0;
  if (!AfsTableBytes(entryCount, &tableBytes) || tableBytes > 0xFFFFFFFFu - 8u) {
    return AfsNameTableResult::Unreadable;
  }
  uint8_t slot[8];
  if (source.ReadAt(tableBytes, slot, sizeof(slot)) != sizeof(slot)) return AfsNameTableResult::Unreadable;
  const uint32_t position = ReadLe32(slot);
  const uint32_t size = ReadLe32(slot + 4);
  if (position == 0 && size == 0) return AfsNameTableResult::Absent;
  if (position < static_cast<uint64_t>(tableBytes) + 8u) return AfsNameTableResult::BeforeTable;
  const uint64_t needed = static_cast<uint64_t>(entryCount) * kAfsNameRecordBytes;
  if (size != 0 && size < needed) return AfsNameTableResult::TooSmall;
  if (static_cast<uint64_t>(position) + needed > fileSize) return AfsNameTableResult::BeyondFile;

  std::vector<AfsNameRecord> records;
  records.reserve(entryCount);
  uint8_t record[kAfsNameRecordBytes];
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint64_t at = static_cast<uint64_t>(position) + static_cast<uint64_t>(i) * kAfsNameRecordBytes;
    if (source.ReadAt(static_cast<uint32_t>(at), record, sizeof(record)) != sizeof(record)) {
      return AfsNameTableResult::Unreadable;
    }
    AfsNameRecord r;
    std::size_t length = 0;
    while (length < kAfsNameBytes && record[length] != 0) ++length;
    r.name.assign(reinterpret_cast<const char*>(record), length);
    r.year = ReadLe16(record + 32);
    r.month = ReadLe16(record + 34);
    r.day = ReadLe16(record + 36);
    r.hour = ReadLe16(record + 38);
    r.minute = ReadLe16(record + 40);
    r.second = ReadLe16(record + 42);
    r.value = ReadLe32(record + 44);
    r.hasDate = PlausibleDate(r);
    records.push_back(r);
  }
  names->swap(records);
  return AfsNameTableResult::Found;
}

std::string AfsNameStem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool AfsNameIsAdx(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  return tail[0] == '.' && Lower(tail[1]) == 'a' && Lower(tail[2]) == 'd' && Lower(tail[3]) == 'x';
}

bool AfsBytesAreAdx(const uint8_t* bytes, std::size_t size) {
  if (size < 4 || bytes[0] != 0x80 || bytes[1] != 0x00) return false;
  const std::size_t offset = (static_cast<std::size_t>(bytes[2]) << 8) | bytes[3];
  if (offset < 6 || offset + 4 > size) return false;
  return std::memcmp(bytes + offset + 4 - 6, "(c)CRI", 6) == 0;
}

std::string AfsPatchFileName(const std::string& stem, uint32_t index, bool adx, bool* sanitised) {
  bool changed = false;
  std::string clean;
  clean.reserve(stem.size());
  for (const char ch : stem) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (AllowedInName(c)) {
      clean += ch;
    } else {
      clean += '_';
      changed = true;
    }
  }
  if (clean.empty()) {
    clean = "entry";
    changed = true;
  }
  if (sanitised != nullptr) *sanitised = changed;
  return clean + "_" + std::to_string(index) + (adx ? ".adx" : ".bin");
}
