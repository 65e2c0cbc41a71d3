#pragma once
// The load-and-write-back of a whole host table, shared by the music and
// stadium selectors.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tables/list_file.h"
#include "tables/string_area.h"
#include "xml/xml_document.h"

// True when every byte of [address, address + size) is committed memory that
// can be read. A process that is not the host (a test program, a tool) may
// have nothing mapped there.
bool HostRangeReadable(uintptr_t address, size_t size);

// Makes the host table PAGE_READWRITE, copies `size` bytes of `copy` over it
// in one block, and gives it back the protection it had. When the protection
// cannot be changed nothing is written and the answer is false.
bool WriteHostTable(uintptr_t address, const void* copy, size_t size);

// The 32-bit address under which the host sees a piece of the library's memory.
inline uint32_t HostAddressOf(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The whole load of a list file into a host table of `Size` bytes: the file,
// the walk down to its selector element, the host table read into a working
// copy, `fill(copy, area)` on it, and the copy written back in one block.
// Answers 0 when any step fails; the host is then untouched.
template <size_t Size, class Fill>
int LoadListIntoHostTable(XmlDocument& document, char* strings, const char* path,
                          const char* selector, uintptr_t table, Fill fill) {
  if (strings == nullptr) return 0;
  if (!document.LoadFile(path)) return 0;
  if (!EnterListSelector(document, selector)) return 0;
  if (!HostRangeReadable(table, Size)) return 0;

  uint8_t copy[Size];
  std::memcpy(copy, reinterpret_cast<const void*>(table), Size);
  StringArea area(strings, kStringAreaSize, HostAddressOf(strings));
  fill(copy, area);
  return WriteHostTable(table, copy, Size) ? 1 : 0;
}
