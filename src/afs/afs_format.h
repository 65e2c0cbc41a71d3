#pragma once
// The AFS archive format as far as this library reads it, and the rule that
// names a loose patch file after an archive entry. No platform code here: the
// Windows shell, the tests and any native tool share these pieces.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The first four bytes of an archive, "AFS" and a zero byte, read as one
// little-endian 32-bit value.
constexpr uint32_t kAfsMagic = 0x00534641;
// Position field of an entry that a patch file replaces (as-read copy).
constexpr uint32_t kAfsReplacedMark = 0xFFFFFFFFu;
// Bytes of one slot of the patch path table: a full path and its terminator.
constexpr uint32_t kAfsPathSlotBytes = 260;
// The header and table are read in blocks of this many bytes.
constexpr uint32_t kAfsBlockAlign = 2048;
// The largest entry count whose patch path table (260 bytes per entry) still
// has a size that fits in 32 bits.
constexpr uint32_t kAfsMaxEntries = 0xFFFFFFFFu / kAfsPathSlotBytes;

// Bytes of the header and table of contents of an archive of `entryCount`
// entries: 8 + 8 * entryCount. False when that does not fit in 32 bits.
bool AfsTableBytes(uint32_t entryCount, uint32_t* tableBytes);

// B, the size of the block in which header and table are read: the smallest
// multiple of 2048 strictly greater than 8 + 8 * entryCount (so 255 entries,
// exactly 2048 bytes of table, give 4096). False when 8 + 8 * entryCount or B
// does not fit in 32 bits; *blockSize is then left alone.
bool AfsBlockSize(uint32_t entryCount, uint32_t* blockSize);

// The patch file name rule. From the name's last underscore on, the name must
// read as the format "_%d.%s" would read it: an underscore, a decimal number
// (blanks before it and a sign allowed), a dot, then a word (blanks before
// it skipped, ended by a blank or the end of the name), and that word must be
// "bin" or "adx" in any mix of cases. Nothing is copied into a buffer: the
// word is compared where it stands, however long it is.
enum class PatchNameResult {
  Match,        // *index holds the entry number
  NoUnderscore, // the name holds no underscore
  NoNumber,     // nothing that reads as a number after the underscore
  NoDot,        // the number is not followed by a dot
  NoExtension,  // nothing after the dot but blanks
  BadExtension, // the word after the dot is neither bin nor adx
  OutOfRange,   // a number past the signed 32-bit range; *index holds
                // INT32_MAX or INT32_MIN
};
PatchNameResult ParsePatchName(const char* name, int32_t* index);

// Where an archive's first bytes come from. ReadAt reads up to `count` bytes
// from byte `offset` of the file and returns how many it read.
class AfsByteSource {
 public:
  virtual ~AfsByteSource() {}
  virtual std::size_t ReadAt(uint32_t offset, void* dst, std::size_t count) = 0;
};

// An archive held in memory (tests, fuzzing, tools).
class AfsMemorySource : public AfsByteSource {
 public:
  AfsMemorySource(const void* data, std::size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  std::size_t ReadAt(uint32_t offset, void* dst, std::size_t count) override;

 private:
  const uint8_t* data_;
  std::size_t size_;
};

// An archive file opened by the caller with the standard library.
class AfsFileSource : public AfsByteSource {
 public:
  explicit AfsFileSource(std::FILE* file) : file_(file) {}
  std::size_t ReadAt(uint32_t offset, void* dst, std::size_t count) override;

 private:
  std::FILE* file_;
};
