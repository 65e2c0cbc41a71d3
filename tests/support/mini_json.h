#pragma once
// A small JSON reader for the tests that read a program's JSON output back:
// objects, arrays, strings (with \uXXXX escapes kept as UTF-8), numbers,
// true, false and null. Strict: anything else, or anything after the value
// but white space, is an error.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct JsonValue {
  // What the value is; the one member that holds it.
  enum class Kind {
    Null,    // null: no member
    Bool,    // true or false: boolean
    Number,  // number
    String,  // text
    Array,   // items, in order
    Object,  // members, in order
  };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in document order

  bool Has(const std::string& key) const {
    for (const auto& m : members) {
      if (m.first == key) return true;
    }
    return false;
  }
  const JsonValue& operator[](const std::string& key) const {
    static const JsonValue kNone;
    for (const auto& m : members) {
      if (m.first == key) return m.second;
    }
    return kNone;
  }
  const JsonValue& operator[](std::size_t i) const {
    static const JsonValue kNone;
    return i < items.size() ? items[i] : kNone;
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& m : members) keys.push_back(m.first);
    return keys;
  }
};

class JsonReader {
 public:
  // False with `error` set when `text` is not one JSON value.
  static bool Parse(const std::string& text, JsonValue* value, std::string* error) {
    JsonReader r(text);
    *value = JsonValue();
    if (!r.Value(value, 0)) {
      *error = r.error_ + " at offset " + std::to_string(r.at_);
      return false;
    }
    r.Space();
    if (r.at_ != text.size()) {
      *error = "text after the value at offset " + std::to_string(r.at_);
      return false;
    }
    return true;
  }

 private:
  explicit JsonReader(const std::string& text) : t_(text) {}

  void Space() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
  }
  bool Fail(const char* why) {
    error_ = why;
    return false;
  }
  bool Word(const char* word) {
    const std::string w(word);
    if (t_.compare(at_, w.size(), w) != 0) return Fail("unknown word");
    at_ += w.size();
    return true;
  }
  static void PutUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  bool Str(std::string* out) {
    ++at_;  // the opening quote
    out->clear();
    while (at_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (at_ >= t_.size()) break;
      const char e = t_[at_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          if (at_ + 4 > t_.size()) return Fail("short \\u escape");
          uint32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = t_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<uint32_t>(h - 'A' + 10);
            else return Fail("bad \\u escape");
          }
          PutUtf8(code, out);
          break;
        }
        default: return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Value(JsonValue* v, int depth) {
    if (depth > 64) return Fail("nested too deeply");
    Space();
    if (at_ >= t_.size()) return Fail("no value");
    const char c = t_[at_];
    if (c == '{') {
      v->kind = JsonValue::Kind::Object;
      ++at_;
      Space();
      if (at_ < t_.size() && t_[at_] == '}') {
        ++at_;
        return true;
      }
      for (;;) {
        Space();
        if (at_ >= t_.size() || t_[at_] != '"') return Fail("object key expected");
        std::string key;
        if (!Str(&key)) return false;
        Space();
        if (at_ >= t_.size() || t_[at_] != ':') return Fail("':' expected");
        ++at_;
        JsonValue member;
        if (!Value(&member, depth + 1)) return false;
        v->members.emplace_back(key, member);
        Space();
        if (at_ < t_.size() && t_[at_] == ',') {
          ++at_;
          continue;
        }
        if (at_ < t_.size() && t_[at_] == '}') {
          ++at_;
          return true;
        }
        return Fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v->kind = JsonValue::Kind::Array;
      ++at_;
      Space();
      if (at_ < t_.size() && t_[at_] == ']') {
        ++at_;
        return true;
      }
      for (;;) {
        JsonValue item;
        if (!Value(&item, depth + 1)) return false;
        v->items.push_back(item);
        Space();
        if (at_ < t_.size() && t_[at_] == ',') {
          ++at_;
          continue;
        }
        if (at_ < t_.size() && t_[at_] == ']') {
          ++at_;
          return true;
        }
        return Fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v->kind = JsonValue::Kind::String;
      return Str(&v->text);
    }
    if (c == 't') {
      v->kind = JsonValue::Kind::Bool;
      v->boolean = true;
      return Word("true");
    }
    if (c == 'f') {
      v->kind = JsonValue::Kind::Bool;
      return Word("false");
    }
    if (c == 'n') {
      v->kind = JsonValue::Kind::Null;
      return Word("null");
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = at_;
      if (t_[at_] == '-') ++at_;
      if (at_ >= t_.size() || t_[at_] < '0' || t_[at_] > '9') return Fail("digit expected");
      if (t_[at_] == '0') {
        ++at_;
      } else {
        while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
      }
      if (at_ < t_.size() && t_[at_] == '.') {
        ++at_;
        if (at_ >= t_.size() || t_[at_] < '0' || t_[at_] > '9') return Fail("digit expected");
        while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
      }
      if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
        ++at_;
        if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
        if (at_ >= t_.size() || t_[at_] < '0' || t_[at_] > '9') return Fail("digit expected");
        while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
      }
      v->kind = JsonValue::Kind::Number;
      v->number = std::strtod(t_.substr(start, at_ - start).c_str(), nullptr);
      return true;
    }
    return Fail("unexpected character");
  }

  const std::string& t_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace testsupport
