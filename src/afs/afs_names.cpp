#include "afs/afs_names.h"

#include <cstring>

#include "common/ascii_case.h"
#include "common/little_endian.h"

namespace {

bool PlausibleDate(const AfsNameRecord& r) {
  return r.year >= 1970 && r.year <= 2200 && r.month >= 1 && r.month <= 12 && r.day >= 1 &&
         r.day <= 31 && r.hour < 24 && r.minute < 60 && r.second < 61;
}

// The name table slot at `at`: false when its 8 bytes cannot be read.
bool ReadSlot(AfsByteSource& source, uint32_t at, AfsNameTableSlot* slot) {
  uint8_t bytes[8];
  if (source.ReadAt(at, bytes, sizeof(bytes)) != sizeof(bytes)) return false;
  slot->at = at;
  slot->position = ReadLe32(bytes);
  slot->size = ReadLe32(bytes + 4);
  return true;
}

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
                                    std::vector<AfsNameRecord>* names, AfsNameTableSlot* slot) {
  names->clear();
  uint32_t tableBytes = 0;
  if (!AfsTableBytes(entryCount, &tableBytes) || tableBytes > 0xFFFFFFFFu - 8u) {
    return AfsNameTableResult::Unreadable;
  }
  AfsNameTableSlot found;
  if (!ReadSlot(source, tableBytes, &found)) return AfsNameTableResult::Unreadable;
  uint8_t first[4];
  if (found.position == 0 && found.size == 0 && entryCount > 0 &&
      source.ReadAt(8, first, sizeof(first)) == sizeof(first)) {
    const uint32_t firstEntry = ReadLe32(first);
    AfsNameTableSlot before;
    if (firstEntry >= tableBytes + 16u && ReadSlot(source, firstEntry - 8u, &before) &&
        (before.position != 0 || before.size != 0)) {
      found = before;
    }
  }
  if (found.size > fileSize || found.position > fileSize - found.size) found.size = 0;
  if (slot != nullptr) *slot = found;
  const uint32_t position = found.position;
  const uint32_t size = found.size;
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
  return EndsWithNoCase(name, ".adx");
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
