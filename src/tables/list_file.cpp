#include "tables/list_file.h"

#include "xml/xml_document.h"

int32_t ReadListNumber(const std::string& value) {
  size_t i = 0;
  const size_t n = value.size();
  while (i < n && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  uint32_t number = 0;  // unsigned: wraps instead of overflowing
  while (i < n && value[i] >= '0' && value[i] <= '9') {
    number = number * 10u + static_cast<uint32_t>(value[i] - '0');
    ++i;
  }
  if (negative) number = 0u - number;
  // Two's complement reading of the low 32 bits, without an out-of-range
  // conversion.
  return number <= 0x7FFFFFFFu ? static_cast<int32_t>(number)
                               : -static_cast<int32_t>(~number) - 1;
}

bool EnterListSelector(XmlDocument& document, const char* selector) {
  if (!document.FindElement("KORVALIN")) return false;
  document.EnterElement();
  if (!document.FindElement(selector)) return false;
  document.EnterElement();
  return true;
}
