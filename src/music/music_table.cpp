#include "music/music_table.h"

#include <string>

#include "tables/list_file.h"
#include "tables/string_area.h"
#include "xml/xml_document.h"

namespace {

void StoreText(const std::string& text, StringArea& strings, uint8_t* field) {
  if (text.empty()) return;
  uint32_t address = 0;
  if (strings.Store(text, &address)) StoreLe32(field, address);
}

}  // namespace

int FillMusicTable(XmlDocument& document, uint8_t (&table)[kMusicTableSize],
                   StringArea& strings) {
  int i = 0;
  while (i < static_cast<int>(kMusicEntryCount) && document.FindElement("Music")) {
    uint8_t* record = table + i * kMusicEntrySize;
    StoreText(document.GetAttribute("name"), strings, record + 4);
    StoreText(document.GetAttribute("artist"), strings, record + 8);
    std::string index = document.GetAttribute("index");
    if (!index.empty()) {
      StoreLe16(record, static_cast<uint16_t>(static_cast<uint32_t>(ReadListNumber(index))));
    }
    ++i;
  }
  return i;
}
