// The game's side of synthhost.exe: this program's own (zero) memory over the
// game's address range, and the routines through which the game's code reaches
// Windows. The game's bytes themselves are laid out by host_bytes.cpp.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/little_endian.h"
#include "host/host_image.h"
#include "host/synth_internal.h"
#include "host/synth_layout.h"
#include "patch/host_addresses.h"

// The import table slot through which this program calls CreateEventA; the
// game's site 4 calls through its own slot the same way.
extern "C" void* const ImportSlotCreateEventA __asm__("__imp__CreateEventA@16");

namespace synth {
namespace {

// Program memory that covers the game's address range. The program is linked
// at its fixed base 0x400000 with this array in .bss right behind its own
// sections, so the array spans [kHostFirst, kHostEnd); the layout checks it.
alignas(4096) uint8_t hostMemory[0x01600000];

uint8_t* At(uintptr_t address) { return reinterpret_cast<uint8_t*>(address); }

void Put32(uintptr_t address, uint32_t value) { WriteLe32(At(address), value); }

// ---- Routines the sites reach ------------------------------------------------

// The file-read job routine (cdecl, the ReadRequest as its one argument):
// reads the request's file at its OVERLAPPED position into the request's
// buffer. The handle is a synchronous one; ReadFile moves its file position.
extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t HostFileReadJob(
    uint8_t* request) {
  HANDLE file = *reinterpret_cast<HANDLE*>(request + host::kRequestFileOffset);
  auto* overlapped = reinterpret_cast<OVERLAPPED*>(request + 0x04);
  const uint32_t buffer = ReadLe32(request + kRequestBuffer);
  const uint32_t length = ReadLe32(request + kRequestLength);
  DWORD got = 0;
  BOOL ok = ReadFile(file, reinterpret_cast<void*>(buffer), length, &got, overlapped);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(file, overlapped, &got, TRUE);
  WriteLe32(request + kRequestRuns, ReadLe32(request + kRequestRuns) + 1);
  WriteLe32(request + kRequestBytesRead, got);
  WriteLe32(request + kRequestReadResult, ok ? 1 : 0);
  return got;
}

extern "C" __attribute__((force_align_arg_pointer, used)) BOOL __stdcall HostCloseFunction(
    HANDLE handle) {
  Put32(kLastClosedHandle, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
  Put32(kCloseCount, ReadLe32(At(kCloseCount)) + 1);
  return CloseHandle(handle);
}

}  // namespace

namespace {

// The layout runs from a TLS callback of this program, which the loader
// calls with DLL_PROCESS_ATTACH while it initialises the process: after the
// libraries the program imports, before the C runtime's start-up and main.
// A thread that a launcher starts in the still suspended process (to run
// LoadLibraryA there) completes that initialisation before its own routine
// runs, so a library loaded that way finds the game's bytes in place, as it
// would in the game (tests/win32/launch checks this). No C++ runtime state
// is ready there: only zero-initialised data and Windows calls are used.
bool layoutRan;
char layoutError[200];

void LayOut() {
  uintptr_t first = reinterpret_cast<uintptr_t>(hostMemory);
  uintptr_t end = first + sizeof(hostMemory);
  if (first > kHostFirst || end < kHostEnd) {
    std::snprintf(layoutError, sizeof(layoutError),
                  "program memory %08X..%08X does not cover the host range %08X..%08X",
                  unsigned(first), unsigned(end), unsigned(kHostFirst), unsigned(kHostEnd));
    return;
  }
  DWORD old = 0;
  if (!VirtualProtect(At(kHostFirst), kHostEnd - kHostFirst, PAGE_EXECUTE_READWRITE, &old)) {
    std::snprintf(layoutError, sizeof(layoutError), "cannot make the host range executable");
    return;
  }
  const HostLinks links = {reinterpret_cast<uintptr_t>(&HostFileReadJob),
                           reinterpret_cast<uintptr_t>(&HostCloseFunction),
                           reinterpret_cast<uintptr_t>(&ImportSlotCreateEventA)};
  if (const char* badSite = LayOutHost(links)) {
    std::snprintf(layoutError, sizeof(layoutError),
                  "site %s: byte count does not match its range", badSite);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// SYNTHHOST_CHANGE="ADDRESS=BYTES[;ADDRESS=BYTES...]" (hexadecimal, e.g.
// "4D0409=CC;503EB7=E902000000"): bytes written over the laid-out game right
// after the layout, as another program would have changed them before any
// library is loaded (a launcher loads korvalin.dll before main runs). Bytes
// outside the game's range, or text that does not parse, stop the layout
// with a message.
void ApplyChanges() {
  char text[1024];
  const DWORD n = GetEnvironmentVariableA("SYNTHHOST_CHANGE", text, sizeof(text));
  if (n == 0 || n >= sizeof(text)) return;
  const char* p = text;
  while (*p != '\0') {
    uint32_t address = 0;
    int digits = 0;
    for (; HexDigit(*p) >= 0; ++p, ++digits) address = address << 4 | HexDigit(*p);
    if (digits == 0 || digits > 8 || *p != '=') break;
    ++p;
    uint32_t count = 0;
    uint8_t bytes[64];
    while (HexDigit(p[0]) >= 0 && HexDigit(p[1]) >= 0 && count < sizeof(bytes)) {
      bytes[count++] = static_cast<uint8_t>(HexDigit(p[0]) << 4 | HexDigit(p[1]));
      p += 2;
    }
    if (count == 0 || address < kHostFirst || address + count > kHostEnd) break;
    std::memcpy(At(address), bytes, count);
    if (*p == ';') ++p;
    else if (*p != '\0') break;
  }
  if (*p != '\0') {
    std::snprintf(layoutError, sizeof(layoutError), "SYNTHHOST_CHANGE: cannot read '%s'", p);
  }
}

void NTAPI LayOutAtProcessStart(void*, DWORD reason, void*) {
  if (reason != DLL_PROCESS_ATTACH || layoutRan) return;
  layoutRan = true;
  LayOut();
  if (layoutError[0] == '\0') ApplyChanges();
}

}  // namespace

#ifdef KORVALIN_SYNTH_SYSTEM_IMPORTS
// synthhost-imports.exe: the layout, called by synthhost-layout.dll (see
// layout_dll.cpp) before the proxies of the system DLLs are initialised.
extern "C" __declspec(dllexport) void SynthLayOutNow() {
  LayOutAtProcessStart(nullptr, DLL_PROCESS_ATTACH, nullptr);
}
#endif

bool HostImageReady(std::string* error) {
  if (!layoutRan) {
    *error = "the game's bytes were not laid out when the process started (no TLS callback ran)";
    return false;
  }
  if (layoutError[0] != '\0') {
    *error = layoutError;
    return false;
  }
  return true;
}

}  // namespace synth

// The callback's entry in the TLS directory's callback list: the C runtime
// collects the pointers of the .CRT$XL* sections between its own start and
// end markers (.CRT$XLA, .CRT$XLZ).
extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK synth_layout_tls_callback = synth::LayOutAtProcessStart;
