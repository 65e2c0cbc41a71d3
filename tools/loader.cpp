// Loads korvalin.dll, found beside this program, into a plain process, then
// calls FreeLibrary (the library pins itself, so it stays). The host's address range is reserved first, so that no
// write meant for the game can land in this process's own memory: the
// library's patches then find nothing they could make writable.
//
// After the load it reports, on the standard output it was started with
// (which the library's console may take over for the C streams):
//   loader: counter import replaced|unchanged   whether this program's own
//       import of QueryPerformanceCounter now leads elsewhere (the speed
//       adjustment replaces the executable's import)
//   console: <line>   each line of the console's screen, when the process has
//       a console that can be read (started with a console of its own, the
//       library's console lines go there)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void ReserveHostRange() {
  const uintptr_t first = 0x00401000, last = 0x01A00000;
  uintptr_t at = first;
  while (at < last) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof(info)) == 0) break;
    uintptr_t base = reinterpret_cast<uintptr_t>(info.BaseAddress);
    uintptr_t end = base + info.RegionSize;
    if (info.State == MEM_FREE) {
      uintptr_t from = base < first ? first : base;
      from = (from + 0xFFFF) & ~uintptr_t(0xFFFF);  // allocation granularity
      uintptr_t to = end > last ? last : end;
      if (to > from) {
        VirtualAlloc(reinterpret_cast<void*>(from), to - from, MEM_RESERVE, PAGE_NOACCESS);
      }
    }
    at = end;
  }
}

HANDLE out = INVALID_HANDLE_VALUE;

void Report(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// What this program's import entry holds now: read in code, from the entry.
__attribute__((noinline)) void* CounterImport() {
  return reinterpret_cast<void*>(&QueryPerformanceCounter);
}

void ReportCounterImport() {
  void* real = reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryPerformanceCounter"));
  Report(std::string("loader: counter import ") +
         (CounterImport() == real ? "unchanged" : "replaced"));
}

HANDLE OpenConsoleOutput() {
  return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// A process started with a console of its own gets rows wide enough for
// every line (a path and a message), so that none wraps.
void WidenConsole() {
  HANDLE console = OpenConsoleOutput();
  if (console == INVALID_HANDLE_VALUE) return;
  SetConsoleScreenBufferSize(console, COORD{600, 300});
  CloseHandle(console);
}

void ReportConsole() {
  HANDLE console = OpenConsoleOutput();
  if (console == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(console, &info)) {
    const SHORT width = info.dwSize.X;
    std::vector<char> row(width > 0 ? width : 1);
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      DWORD got = 0;
      if (!ReadConsoleOutputCharacterA(console, row.data(), width, COORD{0, y}, &got)) break;
      std::string line(row.data(), got);
      line.erase(line.find_last_not_of(' ') + 1);
      if (y == info.dwCursorPosition.Y && line.empty()) break;
      Report("console: " + line);
    }
  }
  CloseHandle(console);
}

}  // namespace

int main(int argc, char** argv) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
  char* slash = std::strrchr(path, '\\');
  if (slash != nullptr) slash[1] = '\0';
  std::strncat(path, "korvalin.dll", sizeof(path) - std::strlen(path) - 1);

  out = GetStdHandle(STD_OUTPUT_HANDLE);
  WidenConsole();
  ReserveHostRange();
  HMODULE library = LoadLibraryA(path);
  if (library == nullptr) {
    std::printf("loader: cannot load %s (error %lu)\n", path,
                static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::printf("loader: %s loaded\n", path);
  std::fflush(stdout);
  ReportCounterImport();
  ReportConsole();
  FreeLibrary(library);
  std::printf("loader: FreeLibrary called\n");
  return 0;
}
