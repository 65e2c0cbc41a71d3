#pragma once
// The table of entry names that many archives carry after their last entry,
// and the patch file name that the tools give an entry. No platform code: the
// archive tool, the checker and the tests share these pieces.
//
// Where the table is: the 8-byte slot right after the entry table (at
// 8 + 8N) holds its position and its size. Packers that leave that slot
// empty put it in the last 8 bytes before the first entry instead. Each of the N records is 48 bytes:
// a 32-byte name padded with zero bytes, six 16-bit fields (year, month, day,
// hour, minute, second), and a 32-bit value that packers fill differently.
#include <cstdint>
#include <string>
#include <vector>

#include "afs/afs_format.h"

// Bytes of one record of the name table.
constexpr uint32_t kAfsNameRecordBytes = 48;
// Bytes of the name field of one record.
constexpr uint32_t kAfsNameBytes = 32;

struct AfsNameRecord {
  std::string name;      // up to its first zero byte, at most 32 bytes
  bool hasDate = false;  // the six fields form a plausible date and time
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t value = 0;    // the last field as stored
};

enum class AfsNameTableResult {
  Found,         // *names holds N records
  Absent,        // the slot after the entry table is zero: no name table
  BeforeTable,   // the slot points into the header or the entry table
  BeyondFile,    // the records would pass the end of the file
  TooSmall,      // the slot's size is neither 0 nor room for N records
  Unreadable,    // the slot or the records could not be read
};

// The bytes AfsArchive::LoadTable allocates for an archive of `entryCount`
// entries: two copies of the table block and the patch path table. A 32-bit
// game has at most kAfs32BitAddressSpace bytes for everything, so a table
// that needs as much is refused there as out of memory, whatever a 64-bit
// tool could allocate. All ones when the count is too large for any block.
constexpr uint64_t kAfs32BitAddressSpace = uint64_t{1} << 31;
uint64_t AfsTableMemoryBytes(uint32_t entryCount);

// The slot that gives the name table's place.
struct AfsNameTableSlot {
  uint32_t at = 0;        // where the slot lies: 8 + 8N, or 8 bytes before the first entry
  uint32_t position = 0;  // where the records begin
  uint32_t size = 0;      // the records' bytes; 0 when the slot gives the position only
};

// Reads the name table of an archive of `entryCount` entries whose file has
// `fileSize` bytes. The slot at 8 + 8N is read first; when it is all zero,
// the 8 bytes before the first entry's position are read, when they lie past
// that slot. Some packers write the position only: a size of 0, or one that
// would pass the end of the file (the next bytes are then other data), is
// taken as N records. On any result but Found `*names` is left empty.
// `*slot` (may be null) gets the slot that was used, on every result but
// Unreadable. Every offset is checked against the file's size before it is
// read, and nothing is allocated for a table that the file cannot hold.
AfsNameTableResult ReadAfsNameTable(AfsByteSource& source, uint64_t fileSize, uint32_t entryCount,
                                    std::vector<AfsNameRecord>* names, AfsNameTableSlot* slot = nullptr);

// The name of entry `index` without its extension: the text before its last
// dot (a dot at the start does not count).
std::string AfsNameStem(const std::string& name);

// Whether `name` ends in ".adx", in any mix of cases.
bool AfsNameIsAdx(const std::string& name);

// Whether `bytes` (the start of an entry) begin the way ADX sound does:
// 0x80 0x00, a 16-bit big-endian offset, and "(c)CRI" just before it.
bool AfsBytesAreAdx(const uint8_t* bytes, std::size_t size);

// The patch file name for entry `index`: `stem` (an entry's name without its
// extension, or the archive's name without its extension when there is no
// name table), an underscore, the number, and ".adx" when `adx`, else ".bin".
// A character of the stem that Windows does not allow in a file name, a
// control character, or a byte outside ASCII (which the game would read in
// its own code page) becomes an underscore, and an empty stem becomes
// "entry"; `*sanitised` (may be null) tells whether anything was changed.
// The answer always reads back through ParsePatchName as entry `index`.
std::string AfsPatchFileName(const std::string& stem, uint32_t index, bool adx, bool* sanitised);
