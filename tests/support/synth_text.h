#pragma once
// The value of a synthhost `text` line ("text addr=... value=<text>"), with
// synthhost's escapes (\\ and \xNN) undone. Portable: the Windows tests and
// the demo's summary on the build machine both read these lines.
#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string SynthTextValue(const std::string& line) {
  size_t at = line.find(" value=");
  if (at == std::string::npos) return std::string();
  std::string raw = line.substr(at + 7), text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') {
      text += '\\';
      ++i;
    } else if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
      text += static_cast<char>(std::strtoul(raw.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      text += raw[i];
    }
  }
  return text;
}

}  // namespace testsupport
