#pragma once
#include <cstddef>
#include <cstdint>

class XmlDocument;
class StringArea;

// The host's stadium table: 27 records of 236 bytes.
//   offset   0..4: bytes       (licensed, u2, u3, u4, sod)
//   offset   8:    int32       (audience)
//   offset  12:    int32       (year)
//   offset 113:    inline name, at most 102 characters and a zero byte
//   offset 216:    continent pointer
//   offset 224:    nation pointer
//   offset 232:    city pointer
// Every other byte belongs to the host and is never written.
constexpr size_t kStadiumEntrySize = 236;
constexpr size_t kStadiumEntryCount = 27;
constexpr size_t kStadiumTableSize = kStadiumEntrySize * kStadiumEntryCount;  // 6372
// The fields, as offsets into a record.
constexpr size_t kStadiumLicensedOffset = 0;
constexpr size_t kStadiumU2Offset = 1;
constexpr size_t kStadiumU3Offset = 2;
constexpr size_t kStadiumU4Offset = 3;
constexpr size_t kStadiumSodOffset = 4;
constexpr size_t kStadiumAudienceOffset = 8;
constexpr size_t kStadiumYearOffset = 12;
constexpr size_t kStadiumNameOffset = 113;
constexpr size_t kStadiumContinentOffset = 216;
constexpr size_t kStadiumNationOffset = 224;
constexpr size_t kStadiumCityOffset = 232;
// The name's room ends where the continent pointer begins.
constexpr size_t kStadiumNameRoom = kStadiumContinentOffset - kStadiumNameOffset;  // 103 bytes
constexpr size_t kStadiumNameMaxLength = kStadiumNameRoom - 1;  // 102 characters

// Fills the working copy `table` from the Stadium children of the entered
// StadiumSelector element: the first 27 fill records 0 to 26 in order, other
// element names are skipped and use no record. An absent or empty attribute
// leaves its field as it is. A name longer than 102 bytes is cut to its
// first 102, or 101 where the 102nd byte would open a double-byte character
// (`isLeadByte` tells which bytes do; none when it is null). Continent,
// nation and city are copied into `strings` and the record points at the
// copy; a text that no longer fits in the area leaves its
// pointer as it is. Returns the number of records filled.
int FillStadiumTable(XmlDocument& document, uint8_t (&table)[kStadiumTableSize],
                     StringArea& strings, bool (*isLeadByte)(unsigned char) = nullptr);
