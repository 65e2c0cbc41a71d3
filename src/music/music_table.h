#pragma once
#include <cstddef>
#include <cstdint>

class XmlDocument;
class StringArea;

// The host's music table: 50 records of 12 bytes.
//   offset 0: 16-bit index      (attribute index)
//   offset 2: host data, never written
//   offset 4: title pointer     (attribute name)
//   offset 8: artist pointer    (attribute artist)
constexpr size_t kMusicEntrySize = 12;
constexpr size_t kMusicEntryCount = 50;
constexpr size_t kMusicTableSize = kMusicEntrySize * kMusicEntryCount;  // 600
// The fields, as offsets into a record.
constexpr size_t kMusicIndexOffset = 0;
constexpr size_t kMusicTitleOffset = 4;
constexpr size_t kMusicArtistOffset = 8;

// Fills the working copy `table` from the Music children of the entered
// MusicSelector element: the first 50 fill records 0 to 49 in order, other
// element names are skipped and use no record. An absent or empty attribute
// leaves its field as it is; titles and artists are copied into `strings` and
// the record points at the copy. A text that no longer fits in the area
// leaves its pointer as it is. Returns the number of records filled.
int FillMusicTable(XmlDocument& document, uint8_t (&table)[kMusicTableSize],
                   StringArea& strings);
