// synthhost's commands on files, handles and modules: loading the library,
// the game's own file and event calls, imports and exports. See kCommands in
// synthhost.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/load_commands.h"
#include "host/synth_commands.h"
#ifdef KORVALIN_SYNTH_SYSTEM_IMPORTS
#include "host/system_imports.h"
#endif

namespace synth {
namespace {

// The library of the last `load`.
HMODULE library = nullptr;

std::string ExeFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
  std::string s(path);
  return s.substr(0, s.find_last_of('\\'));
}

// CreateEventA through this program's import entry, as the game calls it;
// kept out of line so that each call reads the entry afresh.
__attribute__((noinline)) HANDLE EventThroughImport() {
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

}  // namespace

void CommandLoad(const CommandLine&) {
  std::string path = ExeFolder() + "\\korvalin.dll";
  HMODULE module = LoadLibraryA(path.c_str());
  if (module != nullptr) library = module;
  if (module == nullptr) {
    Print("load fail error=%lu", GetLastError());
  } else {
    Print("load ok base=%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  }
}

void CommandFree(const CommandLine&) {
  BOOL result = FreeLibrary(library);
  bool loaded = GetModuleHandleA("korvalin.dll") != nullptr;
  Print("free result=%d loaded=%d", result ? 1 : 0, loaded ? 1 : 0);
}

void CommandStartup(const CommandLine&) { Print("startup korvalin=%d", LibraryAtStart() ? 1 : 0); }

void CommandOpen(const CommandLine& c) {
  const std::string path = RestAfter(c.line, 2);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  const uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
  Store(Value(c.words[1]), v);
  Print("open handle=%08X", v);
}

void CommandEvent(const CommandLine& c) {
  const uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(EventThroughImport()));
  Store(Value(c.words[1]), v);
  Print("event handle=%08X", v);
}

void CommandClose(const CommandLine& c) {
  Print("close result=%d", CloseHandle(Ptr(Value(c.words[1]))) ? 1 : 0);
}

void CommandDelete(const CommandLine& c) {
  Print("delete result=%d", DeleteFileA(RestAfter(c.line, 1).c_str()) ? 1 : 0);
}

void CommandMove(const CommandLine& c) {
  const BOOL moved = MoveFileExA(c.words[1].c_str(), c.words[2].c_str(), MOVEFILE_REPLACE_EXISTING);
  Print("move result=%d error=%lu", moved ? 1 : 0, moved ? 0ul : GetLastError());
}

void CommandMkdir(const CommandLine& c) {
  Print("mkdir result=%d", CreateDirectoryA(RestAfter(c.line, 1).c_str(), nullptr) ? 1 : 0);
}

void CommandHandles(const CommandLine&) {
  Print("handles count=%lu", static_cast<unsigned long>(CountOpenHandles()));
}

void CommandProc(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  // #<decimal> names an export by its ordinal.
  LPCSTR name = w[3][0] == '#' ? reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(
                                     std::strtoul(w[3].c_str() + 1, nullptr, 10)))
                               : w[3].c_str();
  const uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(w[2].c_str()), name))));
  Store(Value(w[1]), v);
  Print("proc name=%s address=%08X", w[3].c_str(), v);
}

void CommandImport(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  uintptr_t real = reinterpret_cast<uintptr_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(w[1].c_str()), w[2].c_str())));
  int index = 0;
  uintptr_t slot = 0;
  int found = -1;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
       ++d, ++index) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), w[1].c_str()) != 0) continue;
    found = index;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<uintptr_t*>(base + d->FirstThunk);
    for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), w[2].c_str()) == 0) {
        slot = reinterpret_cast<uintptr_t>(&slots[i]);
      }
    }
    break;  // the first descriptor of the library only
  }
  unsigned value = slot ? static_cast<unsigned>(*reinterpret_cast<uintptr_t*>(slot)) : 0;
  Print("import function=%s descriptor=%d slot=%08X value=%08X real=%08X", w[2].c_str(), found,
        static_cast<unsigned>(slot), value, static_cast<unsigned>(real));
}

void CommandSystemCalls(const CommandLine&) {
#ifdef KORVALIN_SYNTH_SYSTEM_IMPORTS
  for (const SystemCall& call : CallSystemImports()) {
    Print("systemcall dll=%s result=%08X system=%08X module=%s", call.dll, static_cast<unsigned>(call.result),
          static_cast<unsigned>(call.system), call.module.c_str());
  }
#else
  Fail("systemcalls: this build imports no system DLL; synthhost-imports.exe does");
#endif
}

}  // namespace synth
