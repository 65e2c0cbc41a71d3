#pragma once
// A small 32-bit Windows DLL file with an export table, for the checker's
// tests of the proxies on disk. It is never loaded: every export points at
// the same few bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"

namespace testsupport {

// Where the export directory (40 bytes) lies in the file, and its fields.
constexpr uint32_t kDllExportDirectory = 0x200;
constexpr uint32_t kDllExportFunctionCount = kDllExportDirectory + 20;
constexpr uint32_t kDllExportNameCount = kDllExportDirectory + 24;
constexpr uint32_t kDllExportFunctions = kDllExportDirectory + 28;
constexpr uint32_t kDllExportNames = kDllExportDirectory + 32;
// The file's size: the headers, then one section of 0x1000 bytes.
constexpr uint32_t kDllFileSize = 0x1200;

// An export: by name at its ordinal, or by ordinal alone when `name` is empty.
struct ExportedFunction {
  uint32_t ordinal = 0;
  std::string name;
};

// The bytes of the DLL, exporting `exports` (a few dozen at most, ordinals
// from 1 to 1000), with `text` (such as the proxy's marker) in its section.
inline std::string DllImage(const std::vector<ExportedFunction>& exports, const std::string& text = "") {
  std::string file(kDllFileSize, '\0');
  auto put16 = [&](size_t at, uint32_t v) {
    WriteLe16(reinterpret_cast<uint8_t*>(&file[at]), static_cast<uint16_t>(v));
  };
  auto put32 = [&](size_t at, uint32_t v) { WriteLe32(reinterpret_cast<uint8_t*>(&file[at]), v); };
  const uint32_t base = 0x10000000, section = 0x1000, sectionFile = 0x200;
  auto at = [&](uint32_t rva) -> size_t { return sectionFile + (rva - section); };
  file[0] = 'M';
  file[1] = 'Z';
  put32(0x3C, 0x40);
  const size_t nt = 0x40, optional = nt + 24;
  put32(nt, 0x00004550);
  put16(nt + 4, 0x14C);  // i386
  put16(nt + 6, 1);
  put16(nt + 20, 0xE0);
  put16(nt + 22, 0x2102);  // a DLL, 32-bit, executable
  put16(optional, 0x10B);
  put32(optional + 28, base);
  put32(optional + 32, 0x1000);
  put32(optional + 36, 0x200);
  put32(optional + 56, section + 0x1000);
  put32(optional + 60, sectionFile);
  put32(optional + 92, 16);
  put32(optional + 96, section);
  put32(optional + 100, 0x800);
  const size_t table = optional + 0xE0;
  std::memcpy(&file[table], ".edata", 6);
  put32(table + 8, 0x1000);
  put32(table + 12, section);
  put32(table + 16, 0x1000);
  put32(table + 20, sectionFile);

  uint32_t low = 0xFFFF, high = 0;
  for (const ExportedFunction& e : exports) {
    low = std::min(low, e.ordinal);
    high = std::max(high, e.ordinal);
  }
  if (exports.empty()) low = high = 1;
  const uint32_t functionCount = exports.empty() ? 0 : high - low + 1;
  std::vector<ExportedFunction> named;
  for (const ExportedFunction& e : exports) {
    if (!e.name.empty()) named.push_back(e);
  }
  std::sort(named.begin(), named.end(),
            [](const ExportedFunction& a, const ExportedFunction& b) { return a.name < b.name; });
  const uint32_t directory = section;
  const uint32_t functions = directory + 0x40;
  const uint32_t names = functions + 4 * functionCount;
  const uint32_t nameOrdinals = names + 4 * static_cast<uint32_t>(named.size());
  uint32_t strings = nameOrdinals + 2 * static_cast<uint32_t>(named.size()) + 2;
  const uint32_t code = section + 0xF00;  // where every export points
  put32(at(directory) + 16, low);
  put32(at(directory) + 20, functionCount);
  put32(at(directory) + 24, static_cast<uint32_t>(named.size()));
  put32(at(directory) + 28, functions);
  put32(at(directory) + 32, names);
  put32(at(directory) + 36, nameOrdinals);
  for (const ExportedFunction& e : exports) put32(at(functions + 4 * (e.ordinal - low)), code);
  for (size_t i = 0; i < named.size(); ++i) {
    put32(at(names + 4 * static_cast<uint32_t>(i)), strings);
    put16(at(nameOrdinals + 2 * static_cast<uint32_t>(i)), named[i].ordinal - low);
    std::memcpy(&file[at(strings)], named[i].name.data(), named[i].name.size());
    strings += static_cast<uint32_t>(named[i].name.size() + 1);
  }
  file[at(code)] = '\xC3';  // ret
  std::memcpy(&file[at(section + 0xE00)], text.data(), std::min<size_t>(text.size(), 0x100));
  return file;
}

}  // namespace testsupport
