#include "stadium/stadium_table.h"

#include <cstring>
#include <string>

#include "common/bounded_copy.h"
#include "common/little_endian.h"
#include "tables/list_file.h"
#include "tables/string_area.h"
#include "xml/xml_document.h"

namespace {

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
  if (ReadNumber(document, name, &number)) WriteLe32(field, static_cast<uint32_t>(number));
}

}  // namespace

int FillStadiumTable(XmlDocument& document, uint8_t (&table)[kStadiumTableSize],
                     StringArea& strings, bool (*isLeadByte)(unsigned char)) {
  int i = 0;
  while (i < static_cast<int>(kStadiumEntryCount) && document.FindElement("Stadium")) {
    uint8_t* record = table + i * kStadiumEntrySize;
    // The attributes are read in this order.
    StoreName(document.GetAttribute("name"), record, isLeadByte);
    StoreText(document.GetAttribute("continent"), strings, record + kStadiumContinentOffset);
    StoreText(document.GetAttribute("nation"), strings, record + kStadiumNationOffset);
    StoreText(document.GetAttribute("city"), strings, record + kStadiumCityOffset);
    StoreInt32(document, "audience", record + kStadiumAudienceOffset);
    StoreInt32(document, "year", record + kStadiumYearOffset);
    StoreByte(document, "licensed", record + kStadiumLicensedOffset);
    StoreByte(document, "u2", record + kStadiumU2Offset);
    StoreByte(document, "u3", record + kStadiumU3Offset);
    StoreByte(document, "u4", record + kStadiumU4Offset);
    StoreByte(document, "sod", record + kStadiumSodOffset);
    ++i;
  }
  return i;
}
