#include <cstdlib>
#include <cstring>
#include <new>

#include "xml/xml_document.h"

namespace {

struct Entity {
  const char* name;  // the characters after the '&', through the ';'
  int32_t length;
  char replacement;
};

// Tried in this order.
constexpr Entity kEntities[] = {
    {"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'},
};

// The largest code point a character reference may name.
constexpr long kMaxCodePoint = 0x10FFFF;

void AppendUtf8(std::string& out, long value) {
  const unsigned long v = static_cast<unsigned long>(value);
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | ((v >> 6) & 0x1F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | ((v >> 12) & 0x0F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((v >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

}  // namespace

void XmlDocument::Rewind() {
  cursorParent_ = 0;
  cursorCurrent_ = 0;
}

bool XmlDocument::FindElement(const char* name) {
  if (name == nullptr) return false;
  int32_t candidate = cursorCurrent_ != 0 ? Element(cursorCurrent_).nextSibling : Element(cursorParent_).firstChild;
  if (name[0] != '\0') {
    while (candidate != 0) {
      ScanState scan(text_.c_str(), Element(candidate).start + 1);
      NextWord(scan);
      if (MatchName(scan, name)) break;
      candidate = Element(candidate).nextSibling;
    }
  }
  if (candidate == 0) return false;
  cursorParent_ = Element(candidate).parent;
  cursorCurrent_ = candidate;
  return true;
}

bool XmlDocument::EnterElement() {
  if (cursorCurrent_ == 0) return false;
  cursorParent_ = cursorCurrent_;
  cursorCurrent_ = 0;
  return true;
}

std::string XmlDocument::GetAttribute(const char* name) const {
  try {
    return AttributeOf(cursorCurrent_, name);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

std::string XmlDocument::GetElementText() const {
  try {
    return TextOf(cursorCurrent_);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

std::string XmlDocument::AttributeOf(int32_t element, const char* name) const {
  // An empty name names no attribute.
  if (element <= 0 || element >= elementCount_ || name == nullptr || name[0] == '\0') return std::string();
  ScanState scan(text_.c_str(), Element(element).start + 1);
  int32_t matched = -1;
  for (int32_t k = 0;; ++k) {
    if (!NextWord(scan)) return std::string();
    if (scan.quoted) {
      if (matched >= 0 && k == matched + 2) {
        std::string value;
        AppendDecoded(scan.nameStart, scan.nameEnd - scan.nameStart + 1, &value);
        return value;
      }
      continue;
    }
    const char first = scan.text[scan.nameStart];
    if (first == '>' || first == '/' || first == '?') return std::string();
    if (first == '=' || matched >= 0 || k == 0) continue;
    if (MatchName(scan, name)) matched = k;
  }
}

std::string XmlDocument::TextOf(int32_t element) const {
  if (element <= 0 || element >= elementCount_) return std::string();
  const ElementPos& e = Element(element);
  if (e.firstChild != 0 || e.EndTagLength() == 0) return std::string();
  const int32_t begin = e.start + static_cast<int32_t>(e.StartTagLength());
  const int32_t length = e.length - static_cast<int32_t>(e.StartTagLength()) - static_cast<int32_t>(e.EndTagLength());
  if (length <= 0) return std::string();
  const int32_t end = begin + length;
  std::string result;
  if (std::memchr(text_.data() + begin, '<', static_cast<size_t>(length)) == nullptr) {
    AppendDecoded(begin, length, &result);
    return result;
  }

  // Comments, processing instructions or CDATA sections lie in the content.
  ScanState scan(text_.c_str(), begin);
  XmlToken token;
  while (scan.position < end) {
    const TokenKind kind = NextToken(scan, token);
    if (kind == TokenKind::EndOfText) break;
    if (kind == TokenKind::Text) {
      const int32_t stop = token.start + token.length < end ? token.start + token.length : end;
      AppendDecoded(token.start, stop - token.start, &result);
    } else if (kind == TokenKind::CData) {
      // "<![CDATA[" and "]]>" are cut off; a section too short to hold both
      // has no content.
      if (token.length >= 12 && token.start + token.length <= end)
        result.append(text_, static_cast<size_t>(token.start) + 9, static_cast<size_t>(token.length) - 12);
    }
  }
  return result;
}

std::string XmlDocument::DecodeText(int32_t start, int32_t length) const {
  std::string out;
  try {
    AppendDecoded(start, length, &out);
  } catch (const std::bad_alloc&) {
    out.clear();
  }
  return out;
}

void XmlDocument::AppendDecoded(int32_t start, int32_t length, std::string* result) const {
  std::string& out = *result;
  const int64_t size = static_cast<int64_t>(text_.size());
  if (start < 0 || length <= 0 || start >= size) return;
  const int32_t end = static_cast<int32_t>(int64_t{start} + length < size ? int64_t{start} + length : size);
  if (out.empty()) out.reserve(static_cast<size_t>(end - start));
  const char* t = text_.data();
  int32_t i = start;
  while (i < end) {
    if (t[i] != '&') {
      const void* amp = std::memchr(t + i, '&', static_cast<size_t>(end - i));
      const int32_t stop = amp != nullptr ? static_cast<int32_t>(static_cast<const char*>(amp) - t) : end;
      out.append(t + i, static_cast<size_t>(stop - i));
      i = stop;
      continue;
    }
    if (i + 1 < end && t[i + 1] == '#') {
      // A character reference; its ';' must lie within the eight characters
      // from the number's first one, and within the range decoded.
      int32_t number = i + 2;
      int base = 10;
      if (number < end && t[number] == 'x') {
        base = 16;
        ++number;
      }
      int32_t semicolon = -1;
      for (int32_t k = number; k < end && k < number + 8; ++k) {
        if (t[k] == ';') {
          semicolon = k;
          break;
        }
      }
      long value = 0;
      if (semicolon >= 0) {
        char digits[9];
        std::memcpy(digits, t + number, static_cast<size_t>(semicolon - number));
        digits[semicolon - number] = '\0';
        value = std::strtol(digits, nullptr, base);
      }
      // 0, negative values and values beyond the last code point are no references.
      if (value <= 0 || value > kMaxCodePoint) {
        out += '&';
        ++i;
        continue;
      }
      AppendUtf8(out, value);
      i = semicolon + 1;
      continue;
    }
    bool replaced = false;
    for (const Entity& entity : kEntities) {
      if (i < end - entity.length && std::memcmp(t + i + 1, entity.name, static_cast<size_t>(entity.length)) == 0) {
        out += entity.replacement;
        i += entity.length + 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += '&';
      ++i;
    }
  }
}
