#include "stadium/stadium_selector.h"

#include <cstdlib>
#include <cstring>

#include "music/host_table_win.h"
#include "music/string_area.h"
#include "patch/host_addresses.h"
#include "stadium/stadium_table.h"

static_assert(kStadiumTableSize == host::kStadiumCount * host::kStadiumEntrySize,
              "stadium table layout");

// `document` is constructed first; the area is obtained in the body.
StadiumSelector::StadiumSelector() : strings(nullptr) {
  strings = static_cast<char*>(std::malloc(kStringAreaSize));
}

// The string area stays: the host's table points into it.
StadiumSelector::~StadiumSelector() {}

int StadiumSelector::Load(const char* path) {
  if (strings == nullptr) return 0;
  if (!document.LoadFile(path)) return 0;
  if (!EnterListSelector(document, "StadiumSelector")) return 0;
  if (!HostRangeReadable(host::kStadiumTable, kStadiumTableSize)) return 0;

  uint8_t table[kStadiumTableSize];
  std::memcpy(table, reinterpret_cast<const void*>(host::kStadiumTable), sizeof(table));
  StringArea area(strings, kStringAreaSize, HostAddressOf(strings));
  FillStadiumTable(document, table, area);
  return WriteHostTable(host::kStadiumTable, table, sizeof(table)) ? 1 : 0;
}
