#include "launch/launch_plan.h"

#include <cstring>

#include "common/ascii_case.h"
#include "common/little_endian.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s) {
  size_t first = 0, last = s.size();
  while (first < last && IsBlank(s[first])) ++first;
  while (last > first && IsBlank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

}  // namespace

bool ParseLaunchSettings(const std::string& text, LaunchSettings* settings, std::string* error) {
  *settings = LaunchSettings();
  size_t at = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  bool haveGame = false, haveArgs = false;
  int number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    ++number;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = "line " + std::to_string(number) + ": expected key=value, found '" + line + "'";
      return false;
    }
    std::string key = AsciiLowered(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    bool* seen = nullptr;
    if (key == "game") {
      seen = &haveGame;
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      settings->game = value;
    } else if (key == "args") {
      seen = &haveArgs;
      settings->args = value;
    } else {
      *error = "line " + std::to_string(number) + ": unknown key '" + Trim(line.substr(0, eq)) +
               "' (known: game, args)";
      return false;
    }
    if (*seen) {
      *error = "line " + std::to_string(number) + ": '" + key + "' is given twice";
      return false;
    }
    *seen = true;
  }
  return true;
}

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted += c;
    backslashes = 0;
  }
  // Backslashes before the closing quote would escape it: double them.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& extra) {
  // The program name is read up to its closing quote, without escapes; a
  // file name cannot hold a quote.
  std::string line = "\"" + program + "\"";
  for (const std::string& a : arguments) line += " " + QuoteArgument(a);
  if (!extra.empty()) line += " " + extra;
  return line;
}

ProgramHeader ReadProgramHeader(const uint8_t* bytes, size_t size) {
  ProgramHeader header;
  if (size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return header;
  uint32_t pe = ReadLe32(bytes + 0x3C);
  // Signature (4), file header (20), and the optional header's magic (2).
  if (pe > size || size - pe < 4 + 20 + 2) return header;
  if (std::memcmp(bytes + pe, "PE\0\0", 4) != 0) return header;
  const uint8_t* file = bytes + pe + 4;
  header.machine = ReadLe16(file);
  header.isDll = (ReadLe16(file + 18) & 0x2000) != 0;
  uint16_t optionalSize = ReadLe16(file + 16);
  const uint8_t* optional = file + 20;
  uint16_t magic = ReadLe16(optional);
  // The subsystem sits at offset 68 of either optional header.
  if (optionalSize >= 70 && size - pe - 24 >= 70) header.subsystem = ReadLe16(optional + 68);
  header.kind =
      header.machine == 0x14C && magic == 0x10B ? ProgramKind::Windows32 : ProgramKind::WindowsOther;
  return header;
}
