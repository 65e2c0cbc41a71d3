#pragma once
// One JSON writer for the tools' machine-readable output (korvalin-check
// --json, korvalin-afs list --json): commas and nesting kept by the writer,
// strings escaped one way everywhere.
#include <cstdint>
#include <string>

namespace json {

// A JSON string literal of `text`: quotes, backslashes and control characters
// escaped; bytes of 0x80 and above kept when the text is valid UTF-8,
// otherwise each written as \u00XX (the byte read as Latin-1).
std::string Quote(const std::string& text);

// The object a tool writes, with a newline, when it cannot do its work and
// exits with status 2: {"format":`format`,"exitCode":2,"error":`message`}.
std::string ErrorObject(const char* format, const std::string& message);

// Builds one JSON text front to back. Values and keys are written in the
// order of the calls; the writer puts the commas. Not thread-safe.
class Writer {
 public:
  // The text written so far.
  const std::string& Text() const { return text_; }

  void Key(const char* key);
  void Open(char bracket);   // '{' or '['
  void Close(char bracket);  // '}' or ']'
  void String(const std::string& value);
  // null for the empty text.
  void StringOrNull(const std::string& value);
  void Int(int64_t value);
  void Bool(bool value);
  // null for a value that is not finite; otherwise 9 significant digits.
  void Double(double value);
  void Null() { Raw("null"); }
  // A value already in JSON form.
  void Raw(const std::string& value);

 private:
  void Comma();
  std::string text_;
  bool first_ = true;
  bool afterKey_ = false;
};

}  // namespace json
