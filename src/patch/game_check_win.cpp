#include "patch/game_check_win.h"

#include <windows.h>

#include <cstring>

#include "patch/writable_win.h"

namespace {

// The process's own memory. In another program the game's addresses may be
// unmapped or reserved only: those bytes are reported unreadable instead of
// faulting.
class ProcessBytes : public GameBytes {
 public:
  bool Read(uintptr_t address, uint8_t* out, size_t size) const override {
    if (!HostBytesReadable(address, size)) return false;
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
    return true;
  }
};

}  // namespace

GameCheckResult CheckRunningGame() {
  const ProcessBytes memory;
  return CheckGameCode(memory, reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));
}
