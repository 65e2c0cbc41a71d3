#include "afs/afs_format.h"

#include <climits>
#include <cstring>

#include "common/ascii_case.h"

bool AfsTableBytes(uint32_t entryCount, uint32_t* tableBytes) {
  if (entryCount > (0xFFFFFFFFu - 8u) / 8u) return false;
  *tableBytes = 8u + 8u * entryCount;
  return true;
}

bool AfsBlockSize(uint32_t entryCount, uint32_t* blockSize) {
  uint32_t table = 0;
  if (!AfsTableBytes(entryCount, &table)) return false;
  const uint32_t blocks = table / kAfsBlockAlign + 1u;
  if (blocks > 0xFFFFFFFFu / kAfsBlockAlign) return false;
  *blockSize = blocks * kAfsBlockAlign;
  return true;
}

namespace {

// The blanks that the formatted-input functions skip, in the "C" locale.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether the word [begin, end) is `want` (lower case) without regard to case.
bool WordIs(const char* begin, const char* end, const char* want) {
  return SameNoCase(std::string_view(begin, static_cast<std::size_t>(end - begin)), want);
}

}  // namespace

PatchNameResult ParsePatchName(const char* name, int32_t* index) {
  if (name == nullptr) return PatchNameResult::NoUnderscore;
  const char* p = std::strrchr(name, '_');
  if (p == nullptr) return PatchNameResult::NoUnderscore;
  ++p;

  // The number: blanks, an optional sign, at least one digit.
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return PatchNameResult::NoNumber;
  // Accumulated with a ceiling, so that no digit string can overflow; any
  // value past the signed 32-bit range is only remembered as too large.
  const int64_t ceiling = static_cast<int64_t>(INT32_MAX) + 1;
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value <= ceiling) value = value * 10 + (*p - '0');
    ++p;
  }

  if (*p != '.') return PatchNameResult::NoDot;
  ++p;

  // The word: blanks skipped, then everything up to a blank or the end.
  while (IsBlank(*p)) ++p;
  if (*p == '\0') return PatchNameResult::NoExtension;
  const char* word = p;
  while (*p != '\0' && !IsBlank(*p)) ++p;
  if (!WordIs(word, p, "bin") && !WordIs(word, p, "adx")) return PatchNameResult::BadExtension;

  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) {
    *index = value > 0 ? INT32_MAX : INT32_MIN;
    return PatchNameResult::OutOfRange;
  }
  *index = static_cast<int32_t>(value);
  return PatchNameResult::Match;
}

std::size_t AfsMemorySource::ReadAt(uint32_t offset, void* dst, std::size_t count) {
  if (offset >= size_) return 0;
  const std::size_t n = count < size_ - offset ? count : size_ - offset;
  std::memcpy(dst, data_ + offset, n);
  return n;
}

std::size_t AfsFileSource::ReadAt(uint32_t offset, void* dst, std::size_t count) {
  if (file_ == nullptr || offset > static_cast<uint32_t>(LONG_MAX)) return 0;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(dst, 1, count, file_);
}
