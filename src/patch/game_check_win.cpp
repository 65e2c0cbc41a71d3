#include "patch/game_check_win.h"

#include <windows.h>

#include <cstring>

namespace {

// The process's own memory. In another program the game's addresses may be
// unmapped or reserved only: those bytes are reported unreadable instead of
// faulting.
class ProcessBytes : public GameBytes {
 public:
  bool Read(uintptr_t address, uint8_t* out, size_t size) const override {
    for (uintptr_t at = address; at < address + size;) {
      MEMORY_BASIC_INFORMATION info;
      if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof(info)) == 0) return false;
      if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
        return false;
      }
      at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    }
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
    return true;
  }
};

}  // namespace

GameCheckResult CheckRunningGame() {
  const ProcessBytes memory;
  return CheckGameCode(memory, reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));
}
