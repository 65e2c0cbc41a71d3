#include "stadium/stadium_selector.h"

#include <windows.h>

#include <cstdlib>

#include "common/path_string.h"
#include "patch/host_addresses.h"
#include "stadium/stadium_table.h"
#include "tables/host_table_win.h"
#include "tables/string_area.h"

static_assert(kStadiumTableSize == host::kStadiumCount * host::kStadiumEntrySize,
              "stadium table layout");

// `document_` is constructed first; the area is obtained in the body.
StadiumSelector::StadiumSelector() : strings_(nullptr) {
  strings_ = static_cast<char*>(std::malloc(kStringAreaSize));
}

// The string area stays: the host's table points into it.
StadiumSelector::~StadiumSelector() {}

int StadiumSelector::Load(const char* path) {
  return LoadListIntoHostTable<kStadiumTableSize>(
      document_, strings_, path, "StadiumSelector", host::kStadiumTable,
      [this](uint8_t (&table)[kStadiumTableSize], StringArea& area) {
        FillStadiumTable(document_, table, area, IsAnsiLeadByte);
      });
}
