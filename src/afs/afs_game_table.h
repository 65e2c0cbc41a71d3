#pragma once
// An archive's table read as the 32-bit game reads it, for the tools that
// tell a modder whether the game serves an archive's entries. The plug-in
// itself runs inside the game and needs no stand-in for its address space.
#include <cstdint>

#include "afs/afs_archive.h"
#include "afs/afs_format.h"

// What the game makes of one archive's table.
struct AfsGameTable {
  AfsTableResult result = AfsTableResult::NotOpened;
  // The entry count the header gives; 0 when the header is short or its
  // magic is wrong.
  uint32_t headerCount = 0;
  // The result is NoMemory because the table needs kAfs32BitAddressSpace
  // bytes or more (AfsTableMemoryBytes), which no 32-bit game can allocate,
  // whatever the process asking could.
  bool tooLargeFor32Bit = false;
};

// Loads `archive`'s table from `source`, a file of `fileSize` bytes, and
// refuses it where the game would, in the game's order: a count too large
// for 32 bits, a file too short for its table, then the allocation a 32-bit
// game cannot make; else the answer of AfsArchive::LoadTable. A refusal
// before LoadTable leaves `archive` untouched; LoadTable's own refusals leave
// it without a table.
AfsGameTable LoadTableAsGame(AfsByteSource& source, uint64_t fileSize, AfsArchive* archive);
