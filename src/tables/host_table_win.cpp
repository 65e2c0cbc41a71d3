#include "tables/host_table_win.h"

#include <windows.h>

#include <cstring>

bool HostRangeReadable(uintptr_t address, size_t size) {
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  uintptr_t end = address + size;
  uintptr_t at = address;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof(info)) == 0) return false;
    if (info.State != MEM_COMMIT) return false;
    if ((info.Protect & readable) == 0 || (info.Protect & PAGE_GUARD) != 0) return false;
    uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (regionEnd <= at) return false;
    at = regionEnd;
  }
  return true;
}

bool WriteHostTable(uintptr_t address, const void* copy, size_t size) {
  void* table = reinterpret_cast<void*>(address);
  DWORD kept = 0;
  if (!VirtualProtect(table, size, PAGE_READWRITE, &kept)) return false;
  std::memcpy(table, copy, size);
  DWORD ignored = 0;
  VirtualProtect(table, size, kept, &ignored);
  return true;
}
