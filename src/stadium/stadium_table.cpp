#include "stadium/stadium_table.h"

#include <cstring>
#include <string>

#include "startup/bounded_copy.h"
#include "tables/list_file.h"
#include "tables/string_area.h"
#include "xml/xml_document.h"

namespace {

void StoreText(const std::string& text, StringArea& strings, uint8_t* field) {
  if (text.empty()) return;
  uint32_t address = 0;
  if (strings.Store(text, &address)) StoreLe32(field, address);
}

void StoreName(const std::string& name, uint8_t* record, bool (*isLeadByte)(unsigned char)) {
  if (name.empty()) return;
  size_t length = WholeCharacterLength(name.data(), name.size(), kStadiumNameMaxLength, isLeadByte);
  std::memcpy(record + kStadiumNameOffset, name.data(), length);
  record[kStadiumNameOffset + length] = 0;
}

// A number attribute, when present and not empty; false otherwise.
bool ReadNumber(XmlDocument& document, const char* name, int32_t* number) {
  std::string value = document.GetAttribute(name);
  if (value.empty()) return false;
  *number = ReadListNumber(value);
  return true;
}

void StoreByte(XmlDocument& document, const char* name, uint8_t* field) {
  int32_t number;
  if (ReadNumber(document, name, &number)) {
    *field = static_cast<uint8_t>(static_cast<uint32_t>(number));
  }
}

void StoreInt32(XmlDocument& document, const char* name, uint8_t* field) {
  int32_t number;
  if (ReadNumber(document, name, &number)) StoreLe32(field, static_cast<uint32_t>(number));
}

}  // namespace

int FillStadiumTable(XmlDocument& document, uint8_t (&table)[kStadiumTableSize],
                     StringArea& strings, bool (*isLeadByte)(unsigned char)) {
  int i = 0;
  while (i < static_cast<int>(kStadiumEntryCount) && document.FindElement("Stadium")) {
    uint8_t* record = table + i * kStadiumEntrySize;
    // The attributes are read in this order.
    StoreName(document.GetAttribute("name"), record, isLeadByte);
    StoreText(document.GetAttribute("continent"), strings, record + 216);
    StoreText(document.GetAttribute("nation"), strings, record + 224);
    StoreText(document.GetAttribute("city"), strings, record + 232);
    StoreInt32(document, "audience", record + 8);
    StoreInt32(document, "year", record + 12);
    StoreByte(document, "licensed", record + 0);
    StoreByte(document, "u2", record + 1);
    StoreByte(document, "u3", record + 2);
    StoreByte(document, "u4", record + 3);
    StoreByte(document, "sod", record + 4);
    ++i;
  }
  return i;
}
