#pragma once
// A small 32-bit Windows executable file that holds the supported game
// build's instructions at the eleven code sites and imports CreateEventA
// from KERNEL32.dll, as the game's executable does, and more imports when
// asked; for the checker's tests of the game build and of the proxies on
// disk. It is never run.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"

#include "patch/host_code.h"

namespace testsupport {

constexpr uint32_t kGameExeBase = 0x00400000;
// Where the import table lies in the mapped image: one descriptor of 20
// bytes per DLL, KERNEL32.dll's first, then those of `more` in their order.
constexpr uint32_t kGameExeImports = kGameExeBase + 0x1000;

// A function imported by name, or by ordinal when `name` is empty.
struct ImportedFunction {
  std::string name;
  uint16_t ordinal = 0;
};
struct ImportedLibrary {
  std::string library;  // as the import table writes it: "DINPUT8.dll"
  std::vector<ImportedFunction> functions;
};

// The bytes of the file, importing also the functions of `more` (up to ten
// DLLs, a few functions each), with `changes` (address, bytes) written over
// the mapped image afterwards. `*eventSlot` receives the CreateEventA slot.
inline std::string GameExe(const std::vector<std::pair<uint32_t, std::string>>& changes = {},
                           uint32_t* eventSlot = nullptr, const std::vector<ImportedLibrary>& more = {}) {
  struct Section {
    uint32_t address, size;
  };
  // The import table, then the pages that hold the sites.
  const Section sections[] = {{0x1000, 0x1000},
                              {0x004D0000 - kGameExeBase, 0x10000},
                              {0x00503000 - kGameExeBase, 0x1000},
                              {0x0090B000 - kGameExeBase, 0x1000},
                              {0x00CA4000 - kGameExeBase, 0x1000}};
  const uint32_t count = sizeof(sections) / sizeof(sections[0]);
  const uint32_t headerSize = 0x400;
  std::vector<uint32_t> fileOffsets;
  uint32_t fileSize = headerSize;
  for (const Section& s : sections) {
    fileOffsets.push_back(fileSize);
    fileSize += s.size;
  }
  std::string file(fileSize, '\0');
  auto put16 = [&](size_t at, uint32_t v) {
    WriteLe16(reinterpret_cast<uint8_t*>(&file[at]), static_cast<uint16_t>(v));
  };
  auto put32 = [&](size_t at, uint32_t v) { WriteLe32(reinterpret_cast<uint8_t*>(&file[at]), v); };
  // Where an address of the mapped image lies in the file.
  auto at = [&](uint32_t address) -> size_t {
    const uint32_t rva = address - kGameExeBase;
    for (uint32_t i = 0; i < count; ++i) {
      if (rva >= sections[i].address && rva < sections[i].address + sections[i].size) {
        return fileOffsets[i] + (rva - sections[i].address);
      }
    }
    return 0;
  };

  file[0] = 'M';
  file[1] = 'Z';
  put32(0x3C, 0x40);
  const size_t nt = 0x40, optional = nt + 24;
  put32(nt, 0x00004550);
  put16(nt + 4, 0x14C);  // i386
  put16(nt + 6, count);
  put16(nt + 20, 0xE0);
  put16(nt + 22, 0x0102);
  put16(optional, 0x10B);
  put32(optional + 28, kGameExeBase);
  put32(optional + 32, 0x1000);
  put32(optional + 36, 0x200);
  put32(optional + 56, sections[count - 1].address + sections[count - 1].size);
  put32(optional + 60, headerSize);
  put32(optional + 92, 16);
  const uint32_t imports = kGameExeImports;
  put32(optional + 104, imports - kGameExeBase);
  put32(optional + 108, static_cast<uint32_t>(20 * (more.size() + 2)));
  const size_t table = optional + 0xE0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t s = table + 40 * i;
    std::memcpy(&file[s], i == 0 ? ".idata" : ".text", i == 0 ? 6 : 5);
    put32(s + 8, sections[i].size);
    put32(s + 12, sections[i].address);
    put32(s + 16, sections[i].size);
    put32(s + 20, fileOffsets[i]);
  }

  // One descriptor (and the closing one): KERNEL32.dll, CloseHandle and
  // CreateEventA by name.
  const uint32_t names = imports + 0x100, slots = imports + 0x200, library = imports + 0x300;
  const uint32_t closeHandle = imports + 0x320, createEvent = imports + 0x340;
  put32(at(imports), names - kGameExeBase);
  put32(at(imports + 12), library - kGameExeBase);
  put32(at(imports + 16), slots - kGameExeBase);
  for (uint32_t list : {names, slots}) {
    put32(at(list), closeHandle - kGameExeBase);
    put32(at(list + 4), createEvent - kGameExeBase);
  }
  std::memcpy(&file[at(library)], "KERNEL32.dll", 12);
  std::memcpy(&file[at(closeHandle) + 2], "CloseHandle", 11);
  std::memcpy(&file[at(createEvent) + 2], "CreateEventA", 12);
  const uint32_t slot = slots + 4;
  if (eventSlot != nullptr) *eventSlot = slot;
  // The other DLLs: each one's name list, slots, name and function names,
  // one after the other from 0x400 into the import section.
  uint32_t next = imports + 0x400;
  auto take = [&](uint32_t size) {
    const uint32_t address = next;
    next += (size + 3) & ~3u;
    return address;
  };
  for (size_t d = 0; d < more.size(); ++d) {
    const ImportedLibrary& library = more[d];
    const uint32_t listSize = static_cast<uint32_t>(4 * (library.functions.size() + 1));
    const uint32_t list = take(listSize), own = take(listSize);
    const uint32_t libraryName = take(static_cast<uint32_t>(library.library.size() + 1));
    std::memcpy(&file[at(libraryName)], library.library.data(), library.library.size());
    const size_t descriptor = at(imports + 20 * static_cast<uint32_t>(d + 1));
    put32(descriptor, list - kGameExeBase);
    put32(descriptor + 12, libraryName - kGameExeBase);
    put32(descriptor + 16, own - kGameExeBase);
    for (size_t f = 0; f < library.functions.size(); ++f) {
      const ImportedFunction& function = library.functions[f];
      uint32_t entry = 0x80000000u | function.ordinal;
      if (!function.name.empty()) {
        const uint32_t hintName = take(static_cast<uint32_t>(function.name.size() + 3));
        std::memcpy(&file[at(hintName) + 2], function.name.data(), function.name.size());
        entry = hintName - kGameExeBase;
      }
      put32(at(list + 4 * static_cast<uint32_t>(f)), entry);
      put32(at(own + 4 * static_cast<uint32_t>(f)), entry);
    }
  }

  for (const host::SiteCode& code : host::kSiteCode) {
    std::memcpy(&file[at(code.start)], code.bytes, code.length);
    if (code.importSlotAt != host::kNoOffset) put32(at(code.start) + code.importSlotAt, slot);
  }
  for (const auto& change : changes) {
    for (size_t i = 0; i < change.second.size(); ++i) file[at(change.first + i)] = change.second[i];
  }
  return file;
}

}  // namespace testsupport
