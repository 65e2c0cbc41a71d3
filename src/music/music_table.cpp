#include "music/music_table.h"

#include <string>

#include "common/little_endian.h"
#include "tables/list_file.h"
#include "tables/string_area.h"
#include "xml/xml_document.h"

int FillMusicTable(XmlDocument& document, uint8_t (&table)[kMusicTableSize],
                   StringArea& strings) {
  int i = 0;
  while (i < static_cast<int>(kMusicEntryCount) && document.FindElement("Music")) {
    uint8_t* record = table + i * kMusicEntrySize;
    StoreText(document.GetAttribute("name"), strings, record + kMusicTitleOffset);
    StoreText(document.GetAttribute("artist"), strings, record + kMusicArtistOffset);
    std::string index = document.GetAttribute("index");
    if (!index.empty()) {
      WriteLe16(record + kMusicIndexOffset, static_cast<uint16_t>(static_cast<uint32_t>(ReadListNumber(index))));
    }
    ++i;
  }
  return i;
}
