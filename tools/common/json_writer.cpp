#include "tools/common/json_writer.h"

#include <cmath>
#include <cstdio>

#include "common/utf8.h"

namespace json {

std::string Quote(const std::string& text) {
  const bool utf8 = IsValidUtf8(text);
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

std::string ErrorObject(const char* format, const std::string& message) {
  Writer j;
  j.Open('{');
  j.Key("format");
  j.String(format);
  j.Key("exitCode");
  j.Int(2);
  j.Key("error");
  j.String(message);
  j.Close('}');
  return j.Text() + '\n';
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
