#include "patch/import_hook.h"

#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <cstring>

#include "common/ascii_case.h"
#include "patch/writable_win.h"

namespace {

constexpr uint8_t kOpPushImm32 = 0x68;

// Stores the replacement at `place` in one piece, with only the pages of
// those bytes made writable for the moment (executable ones stay
// executable: a push stub may sit among host code that other threads run).
// Nothing is written when they cannot be made writable.
int WriteEntry(uintptr_t place, const void* bytes, size_t size) {
  WritableSpan span(place, size);
  if (!span.Writable()) return 0;
  StoreIndivisibly(place, bytes, size);
  return 1;
}

}  // namespace

int HookImportEntry(const char* library, uintptr_t real, uintptr_t replacement,
                    uintptr_t imageBase) {
  ULONG size = 0;
  auto* descriptor = static_cast<const IMAGE_IMPORT_DESCRIPTOR*>(ImageDirectoryEntryToData(
      reinterpret_cast<void*>(imageBase), TRUE, IMAGE_DIRECTORY_ENTRY_IMPORT, &size));
  if (descriptor == nullptr) return 0;

  while (descriptor->Name != 0 &&
         !SameNoCase(reinterpret_cast<const char*>(imageBase + descriptor->Name), library)) {
    ++descriptor;
  }
  if (descriptor->Name == 0) return 0;

  auto* entry = reinterpret_cast<uintptr_t*>(imageBase + descriptor->FirstThunk);
  for (; *entry != 0; ++entry) {
    if (*entry == real) {
      return WriteEntry(reinterpret_cast<uintptr_t>(entry), &replacement, sizeof(replacement));
    }
    const auto* stub = reinterpret_cast<const uint8_t*>(*entry);
    if (HostBytesReadable(*entry, 5) && stub[0] == kOpPushImm32) {
      uint32_t pushed = 0;
      std::memcpy(&pushed, stub + 1, sizeof(pushed));
      if (pushed == static_cast<uint32_t>(real)) {
        uint32_t value = static_cast<uint32_t>(replacement);
        return WriteEntry(*entry + 1, &value, sizeof(value));
      }
    }
  }
  return 0;
}

int HookImport(const char* library, const char* function, uintptr_t replacement) {
  uintptr_t real =
      reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleA(library), function));
  uintptr_t image = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  return HookImportEntry(library, real, replacement, image);
}
