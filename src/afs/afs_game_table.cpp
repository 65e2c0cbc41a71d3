#include "afs/afs_game_table.h"

#include "afs/afs_names.h"
#include "common/little_endian.h"

AfsGameTable LoadTableAsGame(AfsByteSource& source, uint64_t fileSize, AfsArchive* archive) {
  AfsGameTable table;
  uint8_t header[8];
  if (source.ReadAt(0, header, sizeof(header)) == sizeof(header) && ReadLe32(header) == kAfsMagic) {
    table.headerCount = ReadLe32(header + 4);
  }
  // A count whose table fits in 32 bits but not in a 32-bit game's memory:
  // the game reads the header, finds the file long enough or not, and only
  // then fails to allocate. Every other count goes the plug-in's own way.
  uint32_t tableBytes = 0;
  if (table.headerCount <= kAfsMaxEntries && AfsTableBytes(table.headerCount, &tableBytes) &&
      AfsTableMemoryBytes(table.headerCount) >= kAfs32BitAddressSpace) {
    table.result = fileSize < tableBytes ? AfsTableResult::TableBeyondFile : AfsTableResult::NoMemory;
    table.tooLargeFor32Bit = table.result == AfsTableResult::NoMemory;
    return table;
  }
  table.result = archive->LoadTable(source);
  return table;
}
