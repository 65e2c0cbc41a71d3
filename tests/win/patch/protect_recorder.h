#pragma once
// Records the protection changes that the library makes: for the life of the
// object, the test program's own import of VirtualProtect (through which the
// library, linked into the program, calls it) leads to a recorder that notes
// each call and passes it on.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "patch/import_hook.h"

namespace testsupport {

struct ProtectCall {
  uintptr_t address;
  size_t size;
  DWORD protection;
};

class ProtectRecorder {
 public:
  ProtectRecorder() {
    Real() = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "VirtualProtect")));
    installed_ = HookImport("Kernel32.dll", "VirtualProtect",
                            reinterpret_cast<uintptr_t>(&Record)) == 1;
    Calls().clear();
  }
  ~ProtectRecorder() {
    HookImportEntry("Kernel32.dll", reinterpret_cast<uintptr_t>(&Record),
                    reinterpret_cast<uintptr_t>(Real()),
                    reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));
  }
  bool Installed() const { return installed_; }
  // The calls since construction or the last Take.
  std::vector<ProtectCall> Take() {
    std::vector<ProtectCall> calls = Calls();
    Calls().clear();
    return calls;
  }

 private:
  using Fn = BOOL(WINAPI*)(LPVOID, SIZE_T, DWORD, PDWORD);
  static Fn& Real() {
    static Fn real = nullptr;
    return real;
  }
  static std::vector<ProtectCall>& Calls() {
    static std::vector<ProtectCall> calls;
    return calls;
  }
  static BOOL WINAPI Record(LPVOID address, SIZE_T size, DWORD protection, PDWORD old) {
    Calls().push_back({reinterpret_cast<uintptr_t>(address), size, protection});
    return Real()(address, size, protection, old);
  }
  bool installed_ = false;
};

}  // namespace testsupport
