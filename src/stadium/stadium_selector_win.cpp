#include "stadium/stadium_selector.h"

#include <windows.h>

#include <cstdlib>

#include "patch/host_addresses.h"
#include "stadium/stadium_table.h"
#include "tables/host_table_win.h"
#include "startup/path_string.h"
#include "tables/string_area.h"

static_assert(kStadiumTableSize == host::kStadiumCount * host::kStadiumEntrySize,
              "stadium table layout");


// `document` is constructed first; the area is obtained in the body.
StadiumSelector::StadiumSelector() : strings(nullptr) {
  strings = static_cast<char*>(std::malloc(kStringAreaSize));
}

// The string area stays: the host's table points into it.
StadiumSelector::~StadiumSelector() {}

int StadiumSelector::Load(const char* path) {
  return LoadListIntoHostTable<kStadiumTableSize>(
      document, strings, path, "StadiumSelector", host::kStadiumTable,
      [this](uint8_t (&table)[kStadiumTableSize], StringArea& area) {
        FillStadiumTable(document, table, area, IsAnsiLeadByte);
      });
}
