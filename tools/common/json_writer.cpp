#include "tools/common/json_writer.h"

#include <cmath>
#include <cstdio>

namespace json {

// Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
bool ValidUtf8(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string Quote(const std::string& text) {
  const bool utf8 = ValidUtf8(text);
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

void Writer::Key(const char* key) {
  Comma();
  text_ += Quote(key);
  text_ += ':';
  afterKey_ = true;
}

void Writer::Open(char bracket) {
  Comma();
  text_ += bracket;
  first_ = true;
}

void Writer::Close(char bracket) {
  text_ += bracket;
  first_ = false;
}

void Writer::String(const std::string& value) {
  Comma();
  text_ += Quote(value);
}

void Writer::StringOrNull(const std::string& value) {
  if (value.empty()) {
    Null();
  } else {
    String(value);
  }
}

void Writer::Int(int64_t value) { Raw(std::to_string(value)); }

void Writer::Bool(bool value) { Raw(value ? "true" : "false"); }

void Writer::Double(double value) {
  if (!std::isfinite(value)) {
    Null();
    return;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.9g", value);
  Raw(buffer);
}

void Writer::Raw(const std::string& value) {
  Comma();
  text_ += value;
}

// A value right after its key takes no comma; any other value after a
// first one of its object or array does.
void Writer::Comma() {
  if (afterKey_) {
    afterKey_ = false;
    first_ = false;
    return;
  }
  if (!first_) text_ += ',';
  first_ = false;
}

}  // namespace json
