// Loads korvalin.dll, found beside this program, into a plain process and
// unloads it again. The host's address range is reserved first, so that no
// write meant for the game can land in this process's own memory: the
// library's patches then find nothing they could make writable.
#include <windows.h>

#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
  char* slash = std::strrchr(path, '\\');
  if (slash != nullptr) slash[1] = '\0';
  std::strncat(path, "korvalin.dll", sizeof(path) - std::strlen(path) - 1);

  ReserveHostRange();
  HMODULE library = LoadLibraryA(path);
  if (library == nullptr) {
    std::printf("loader: cannot load %s (error %lu)\n", path,
                static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::printf("loader: %s loaded\n", path);
  std::fflush(stdout);
  FreeLibrary(library);
  std::printf("loader: unloaded\n");
  return 0;
}
