#include "music/music_selector.h"

#include <cstdlib>

#include "music/music_table.h"
#include "patch/host_addresses.h"
#include "tables/host_table_win.h"
#include "tables/string_area.h"

static_assert(kMusicTableSize == host::kMusicCount * host::kMusicEntrySize,
              "music table layout");

// `document_` is constructed first (members are built in declaration order,
// but the area is obtained in the body, after every member).
MusicSelector::MusicSelector() : strings_(nullptr) {
  strings_ = static_cast<char*>(std::malloc(kStringAreaSize));
}

// The string area stays: the host's table points into it.
MusicSelector::~MusicSelector() {}

int MusicSelector::Load(const char* path) {
  return LoadListIntoHostTable<kMusicTableSize>(
      document_, strings_, path, "MusicSelector", host::kMusicTable,
      [this](uint8_t (&table)[kMusicTableSize], StringArea& area) {
        FillMusicTable(document_, table, area);
      });
}
