#pragma once
// Letter case as Windows compares module, file and extension names: the 26
// ASCII letters only. A byte outside ASCII (a letter of the ANSI code page, a
// part of a double-byte character) is never changed, so no locale and no
// code page is consulted. The one spelling of these helpers for every module
// and tool.
#include <string>
#include <string_view>

// `c` with an ASCII capital letter made small; any other byte as it is.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The same for a UTF-16 unit of a wide path: the 26 letters only.
constexpr wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// `c` with an ASCII small letter made capital; any other byte as it is.
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with every ASCII capital letter made small.
inline std::string AsciiLowered(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

// Whether `a` and `b` are the same bytes but for the case of ASCII letters.
constexpr bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `head` but for the case of ASCII letters.
constexpr bool StartsWithNoCase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && SameNoCase(text.substr(0, head.size()), head);
}

// Whether `text` ends in `tail` but for the case of ASCII letters.
constexpr bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && SameNoCase(text.substr(text.size() - tail.size()), tail);
}
