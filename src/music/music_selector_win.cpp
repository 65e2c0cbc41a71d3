#include "music/music_selector.h"

#include <cstdlib>
#include <cstring>

#include "music/host_table_win.h"
#include "music/music_table.h"
#include "music/string_area.h"
#include "patch/host_addresses.h"

static_assert(kMusicTableSize == host::kMusicCount * host::kMusicEntrySize,
              "music table layout");

// `document` is constructed first (members are built in declaration order,
// but the area is obtained in the body, after every member).
MusicSelector::MusicSelector() : strings(nullptr) {
  strings = static_cast<char*>(std::malloc(kStringAreaSize));
}

// The string area stays: the host's table points into it.
MusicSelector::~MusicSelector() {}

int MusicSelector::Load(const char* path) {
  if (strings == nullptr) return 0;
  if (!document.LoadFile(path)) return 0;
  if (!EnterListSelector(document, "MusicSelector")) return 0;
  if (!HostRangeReadable(host::kMusicTable, kMusicTableSize)) return 0;

  uint8_t table[kMusicTableSize];
  std::memcpy(table, reinterpret_cast<const void*>(host::kMusicTable), sizeof(table));
  StringArea area(strings, kStringAreaSize, HostAddressOf(strings));
  FillMusicTable(document, table, area);
  return WriteHostTable(host::kMusicTable, table, sizeof(table)) ? 1 : 0;
}
