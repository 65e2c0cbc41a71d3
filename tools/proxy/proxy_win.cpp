// korvalin-proxy: a DLL named like a system DLL that the game imports
// (dinput8.dll, d3d9.dll, dsound.dll, winmm.dll or version.dll), put in the
// game's folder. The game's loader finds it there before the system folder,
// so it is loaded with the game, before the game's main runs; it brings
// korvalin.dll in and hands every call on to the real DLL.
//
// Process attach, in this order:
//  1. The target: `<name>.chain.dll` beside the proxy when there is one
//     (another mod's proxy of the same name, renamed), else the system DLL
//     `<system folder>\<name>.dll`, loaded by full path, so that neither the
//     game's folder nor the search path can hand back the proxy itself.
//  2. Every export is resolved in the target (by name, or by ordinal for an
//     export without a name). What a chain file lacks is taken from the
//     system DLL.
//  3. korvalin.dll from the proxy's own folder, by full path. Its attach
//     sequence runs here, before the game's main. When it is missing or does
//     not load, the game runs on without it.
//  4. The report: korvalin\proxy-<name>.txt beside the proxy (written anew
//     at every start, its first line the date and time; korvalin\ is made
//     when missing) and the debugger output (OutputDebugString) get one line
//     per step, so that a user whose game shows no change can see why.
//
// A proxy never runs into itself. Every korvalin proxy exports
// KorvalinProxyMark; a target that carries it (a proxy copied over the
// system's DLL, or renamed into a chain file), that is this very file, or
// that resolves a function into this proxy's own image would send the game's
// calls round in a loop. The proxy then says in the report which file it is
// and what to do, and fails its load: the game stops at once with the
// loader's error. The files are looked at before they are loaded, so that a
// proxy in the system's place never runs.
// The target is loaded before korvalin.dll so that any DLL korvalin.dll
// brings in which imports the proxy's name finds every export resolved.
//
// Loading DLLs under the loader lock is what every proxy must do to come in
// before the game's main; it is safe as long as nothing waits for another
// thread, and nothing here does. No message box is shown: one under the
// loader lock can hang the game.
//
// Forwarding works for every signature: each export is a stub
// `jmp [ProxyTargets + 4*i]` (tools/proxy/CMakeLists.txt), so the target is
// entered with the caller's stack and registers untouched. Until export i is
// resolved its slot leads to a resolve thunk (push i; jmp ProxyResolveCommon),
// which resolves it on its first call; that covers a call that arrives before
// the process attach (possible between DLLs that import each other). The
// target is never unloaded: objects it handed out may outlive the proxy.
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/little_endian.h"
#include "patch/detour_asm.h"

namespace {

// One export of the system DLL.
struct ProxyExport {
  uint16_t ordinal;
  const char* name;  // nullptr: exported by ordinal only
};

}  // namespace

#include "tools/proxy/proxy_exports.h"

// The mark of a korvalin proxy (its .def file exports it by name).
extern "C" const char* KorvalinProxyMark() { return "korvalin-proxy " KORVALIN_VERSION; }

// The stubs' slots, in proxy_stubs.cpp, which tools/proxy/CMakeLists.txt makes.
extern "C" void* ProxyTargets[];

namespace {

constexpr unsigned kExportCount = sizeof(kProxyExports) / sizeof(kProxyExports[0]);
constexpr DWORD kStatusEntryPointNotFound = 0xC0000139;

// A path of at most kRoom - 1 wide characters.
struct WidePath {
  static constexpr size_t kRoom = 1024;
  wchar_t text[kRoom] = {};
  size_t length = 0;

  bool Append(const wchar_t* part) {
    const size_t n = std::wcslen(part);
    if (length + n >= kRoom) return false;
    std::wmemcpy(text + length, part, n + 1);
    length += n;
    return true;
  }
};

HMODULE self = nullptr;
WidePath folder;          // the proxy's folder, without a trailing backslash
HMODULE volatile target = nullptr;  // the chain file or the system DLL
HMODULE volatile systemDll = nullptr;  // the system DLL, when loaded
bool chained = false;

// A wide text in the ANSI code page, as korvalin's own log writes paths.
struct Ansi {
  char text[WidePath::kRoom * 2] = {};
  explicit Ansi(const wchar_t* wide) {
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof(text), nullptr, nullptr) == 0) {
      text[0] = '\0';
    }
  }
};

// What the system says of an error: "error <number>: <text>".
struct ErrorText {
  char text[512] = {};
  explicit ErrorText(DWORD error) {
    int n = std::snprintf(text, sizeof(text), "error %lu", static_cast<unsigned long>(error));
    char message[400] = {};
    DWORD m = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, message, sizeof(message), nullptr);
    while (m > 0 && (message[m - 1] == '\r' || message[m - 1] == '\n' || message[m - 1] == ' ' ||
                     message[m - 1] == '.')) {
      message[--m] = '\0';
    }
    if (m > 0 && n > 0) std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), ": %s", message);
  }
};

// The proxy's report: each line goes to the debugger output at once, and all
// of them to korvalin\proxy-<name>.txt by Write.
class Report {
 public:
  // With `startLine`, the first line: when the proxy started, and in
  // which program.
  explicit Report(bool startLine = true) {
    if (!startLine) return;
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    wchar_t program[WidePath::kRoom] = {};
    DWORD n = GetModuleFileNameW(nullptr, program, WidePath::kRoom);
    if (n == 0 || n >= WidePath::kRoom) program[0] = L'\0';
    int length = std::snprintf(text_, sizeof(text_),
                               "%04u-%02u-%02u %02u:%02u:%02u (local time), start of %s\r\n",
                               now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                               now.wSecond, program[0] != L'\0' ? Ansi(program).text : "the game");
    used_ = length > 0 && static_cast<size_t>(length) < sizeof(text_) ? static_cast<size_t>(length) : 0;
  }

  // One line: "korvalin-proxy <name>.dll: " and the formatted text.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[2048];
    int n = std::snprintf(line, sizeof(line), "korvalin-proxy %s.dll: ", Ansi(kProxyName).text);
    if (n < 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n), format, args);
    va_end(args);
    const size_t length = std::strlen(line);
    char debug[sizeof(line) + 1];
    std::memcpy(debug, line, length);
    std::memcpy(debug + length, "\n", 2);
    OutputDebugStringA(debug);
    if (used_ + length + 2 > sizeof(text_)) return;
    std::memcpy(text_ + used_, line, length);
    used_ += length;
    text_[used_++] = '\r';
    text_[used_++] = '\n';
  }

  // Writes the lines to korvalin\proxy-<name>.txt in the proxy's folder,
  // making korvalin\ when it is missing: the file anew, or after what it
  // holds when `append`. A failure to write is not reported anywhere else.
  void Write(bool append) const {
    WidePath path = folder;
    if (!path.Append(L"\\korvalin")) return;
    CreateDirectoryW(path.text, nullptr);
    if (!path.Append(L"\\proxy-") || !path.Append(kProxyName) || !path.Append(L".txt")) return;
    HANDLE file = CreateFileW(path.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    if (append) SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, text_, static_cast<DWORD>(used_), &written, nullptr);
    CloseHandle(file);
  }

 private:
  char text_[8192] = {};
  size_t used_ = 0;
};

// `<system folder>\<name>.dll`.
bool SystemDllPath(WidePath* path) {
  UINT n = GetSystemDirectoryW(path->text, WidePath::kRoom);
  if (n == 0 || n >= WidePath::kRoom) return false;
  path->length = n;
  return path->Append(L"\\") && path->Append(kProxyName) && path->Append(L".dll");
}

// `<proxy folder>\<file>`.
bool BesideProxy(const wchar_t* file, WidePath* path) {
  *path = folder;
  return path->Append(L"\\") && path->Append(file);
}

bool ChainPath(WidePath* path) {
  return BesideProxy(kProxyName, path) && path->Append(L".chain.dll");
}

bool IsFile(const WidePath& path) {
  DWORD attributes = GetFileAttributesW(path.text);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Loads a DLL by full path; its own dependencies are looked for in its
// folder first.
HMODULE LoadByPath(const WidePath& path) {
  return LoadLibraryExW(path.text, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

constexpr char kMarkName[] = "KorvalinProxyMark";
constexpr DWORD kStatusDllInitFailed = 0xC0000142;
// Bounds against a damaged file: no export table is this large.
constexpr uint32_t kMaxExportBytes = 16u << 20;

bool HasMark(HMODULE module) { return GetProcAddress(module, kMarkName) != nullptr; }

// Whether the DLL file at `path` exports KorvalinProxyMark, read from the
// file itself, so that nothing of it runs. False when the file cannot be
// read as a 32-bit DLL, or names its exports outside its export directory
// (as no korvalin proxy does).
bool IsProxyFile(const WidePath& path) {
  HANDLE file = CreateFileW(path.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  struct Closer {
    HANDLE file;
    ~Closer() { CloseHandle(file); }
  } closer{file};
  auto readAt = [file](uint32_t offset, void* out, DWORD size) {
    OVERLAPPED at = {};
    at.Offset = offset;
    DWORD got = 0;
    return ReadFile(file, out, size, &got, &at) && got == size;
  };
  uint8_t headers[4096];
  OVERLAPPED start = {};
  DWORD got = 0;
  if (!ReadFile(file, headers, sizeof(headers), &got, &start) || got < 0x40) return false;
  const uint32_t nt = ReadLe32(headers + 0x3C);
  if (nt > got || got - nt < 0x18 + 0x68 || ReadLe32(headers + nt) != 0x00004550 ||
      ReadLe16(headers + nt + 0x18) != 0x10B) {
    return false;
  }
  const uint32_t sections = ReadLe16(headers + nt + 6);
  const uint32_t table = nt + 0x18 + ReadLe16(headers + nt + 0x14);
  const uint32_t exportRva = ReadLe32(headers + nt + 0x18 + 0x60);
  const uint32_t exportSize = ReadLe32(headers + nt + 0x18 + 0x64);
  if (exportRva == 0 || exportSize < 40 || exportSize > kMaxExportBytes) return false;
  for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= got; ++i) {
    const uint8_t* section = headers + table + 40 * i;
    const uint32_t address = ReadLe32(section + 12), rawSize = ReadLe32(section + 16);
    const uint32_t raw = ReadLe32(section + 20);
    if (exportRva < address || exportRva - address >= rawSize ||
        exportSize > rawSize - (exportRva - address)) {
      continue;
    }
    uint8_t* exports = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, exportSize));
    if (exports == nullptr) return false;
    bool found = false;
    if (readAt(raw + (exportRva - address), exports, exportSize)) {
      const uint32_t names = ReadLe32(exports + 24), nameTable = ReadLe32(exports + 32);
      const size_t markLength = sizeof(kMarkName);  // with its terminator
      for (uint32_t n = 0; n < names && !found; ++n) {
        const uint32_t at = nameTable - exportRva + 4 * n;
        if (nameTable < exportRva || at > exportSize - 4) break;
        const uint32_t name = ReadLe32(exports + at) - exportRva;
        found = name < exportSize && exportSize - name >= markLength &&
                std::memcmp(exports + name, kMarkName, markLength) == 0;
      }
    }
    HeapFree(GetProcessHeap(), 0, exports);
    return found;
  }
  return false;
}

// The system DLL, loaded once; nullptr when it cannot be loaded (then
// `error` holds the reason when given), or when it is a korvalin proxy (then
// the error is ERROR_DLL_INIT_FAILED).
HMODULE SystemDll(DWORD* error = nullptr) {
  if (systemDll != nullptr) return systemDll;
  WidePath path;
  if (!SystemDllPath(&path)) {
    if (error != nullptr) *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  if (IsProxyFile(path)) {
    if (error != nullptr) *error = ERROR_DLL_INIT_FAILED;
    return nullptr;
  }
  HMODULE module = LoadByPath(path);
  if (module == nullptr) {
    if (error != nullptr) *error = GetLastError();
    return nullptr;
  }
  if (module == self || HasMark(module)) {
    if (error != nullptr) *error = ERROR_DLL_INIT_FAILED;
    return nullptr;
  }
  // A second thread may have loaded it meanwhile: the same module, one more
  // reference, which is kept.
  systemDll = module;
  return module;
}

FARPROC Find(HMODULE module, const ProxyExport& e) {
  if (module == nullptr) return nullptr;
  return GetProcAddress(module, e.name != nullptr
                                    ? e.name
                                    : reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(e.ordinal)));
}

// Where export `index` leads: the target's function of that name, else (for
// a chain file) the system DLL's; nullptr when neither has it.
void* Resolve(unsigned index) {
  const ProxyExport& e = kProxyExports[index];
  FARPROC found = Find(target, e);
  if (found == nullptr && chained) found = Find(SystemDll(), e);
  return reinterpret_cast<void*>(found);
}

// Whether `address` lies in this proxy's own image: a call there would come
// round again.
bool InOwnImage(const void* address) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(self);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  return at >= base && at - base < nt->OptionalHeader.SizeOfImage;
}

void SaySystemIsProxy(Report* report, const WidePath& system) {
  report->Line("%s is a korvalin proxy, not the system's DLL: put the system's back",
               Ansi(system.text).text);
}

void SayChainIsProxy(Report* report, const WidePath& chain) {
  report->Line("%s is a korvalin proxy, not another mod's DLL: remove it, or put that mod's DLL "
               "in its place",
               Ansi(chain.text).text);
}

void SayLoadFails(Report* report) {
  report->Line("this %s.dll does not load, so that the game does not run into it: the game stops "
               "with the system's error",
               Ansi(kProxyName).text);
}

// An export's name for the report: its name, or "ordinal <n>".
struct ExportName {
  char text[96] = {};
  explicit ExportName(const ProxyExport& e) {
    if (e.name != nullptr) {
      std::snprintf(text, sizeof(text), "%s", e.name);
    } else {
      std::snprintf(text, sizeof(text), "ordinal %u", static_cast<unsigned>(e.ordinal));
    }
  }
};

// Steps 1 and 2 of the attach. False when no target could be loaded, or
// when the target would lead the game's calls back into a korvalin proxy.
bool ConnectTarget(Report* report) {
  WidePath chain, system;
  const bool systemPath = SystemDllPath(&system);
  // Even with a chain file: what the chain file lacks is taken from there.
  if (systemPath && IsProxyFile(system)) {
    SaySystemIsProxy(report, system);
    SayLoadFails(report);
    return false;
  }
  if (ChainPath(&chain) && IsFile(chain)) {
    if (IsProxyFile(chain)) {
      SayChainIsProxy(report, chain);
      SayLoadFails(report);
      return false;
    }
    HMODULE module = LoadByPath(chain);
    if (module != nullptr && (module == self || HasMark(module))) {
      SayChainIsProxy(report, chain);
      SayLoadFails(report);
      return false;
    }
    if (module != nullptr) {
      target = module;
      chained = true;
      report->Line("calls go to the chained %s", Ansi(chain.text).text);
    } else {
      report->Line("cannot load the chained %s (%s); calls go to %s", Ansi(chain.text).text,
                   ErrorText(GetLastError()).text, Ansi(system.text).text);
    }
  }
  if (target == nullptr) {
    DWORD error = 0;
    HMODULE module = SystemDll(&error);
    if (module == nullptr && error == ERROR_DLL_INIT_FAILED && systemPath) {
      SaySystemIsProxy(report, system);
      SayLoadFails(report);
      return false;
    }
    if (module == nullptr) {
      report->Line("cannot load %s (%s); the game cannot use %s.dll",
                   systemPath ? Ansi(system.text).text : "the system DLL", ErrorText(error).text,
                   Ansi(kProxyName).text);
      return false;
    }
    target = module;
    if (!chained) report->Line("calls go to %s", Ansi(system.text).text);
  }

  char lacking[1024] = {};
  unsigned lacks = 0;
  for (unsigned i = 0; i < kExportCount; ++i) {
    const ProxyExport& e = kProxyExports[i];
    if (chained && Find(target, e) == nullptr) {
      ++lacks;
      const size_t used = std::strlen(lacking);
      std::snprintf(lacking + used, sizeof(lacking) - used, "%s%s", used == 0 ? "" : ", ",
                    ExportName(e).text);
    }
    void* address = Resolve(i);
    if (address != nullptr && InOwnImage(address)) {
      report->Line("%s of %s leads back into this proxy", ExportName(e).text,
                   chained ? Ansi(chain.text).text : Ansi(system.text).text);
      SayLoadFails(report);
      return false;
    }
    if (address != nullptr) ProxyTargets[i] = address;
  }
  if (lacks > 0) {
    report->Line("the chained %s.chain.dll lacks %u of the %u functions (%s); those calls go to %s",
                 Ansi(kProxyName).text, lacks, kExportCount, lacking, Ansi(system.text).text);
  }
  return true;
}

// Step 3 of the attach.
void LoadPlugIn(Report* report) {
  WidePath plugIn;
  if (!BesideProxy(L"korvalin.dll", &plugIn)) {
    report->Line("the folder's path is too long; the game runs without korvalin");
    return;
  }
  if (!IsFile(plugIn)) {
    report->Line("korvalin.dll is missing (expected at %s); the game runs without korvalin",
                 Ansi(plugIn.text).text);
    return;
  }
  if (LoadByPath(plugIn) == nullptr) {
    report->Line("cannot load %s (%s); the game runs without korvalin", Ansi(plugIn.text).text,
                 ErrorText(GetLastError()).text);
    return;
  }
  report->Line("korvalin.dll loaded from %s", Ansi(plugIn.text).text);
}

bool FindOwnFolder() {
  DWORD n = GetModuleFileNameW(self, folder.text, WidePath::kRoom);
  if (n == 0 || n >= WidePath::kRoom) return false;
  wchar_t* slash = std::wcsrchr(folder.text, L'\\');
  if (slash == nullptr) return false;
  *slash = L'\0';
  folder.length = static_cast<size_t>(slash - folder.text);
  return true;
}

}  // namespace

// Resolves export `index` for a resolve thunk: stores the address in its
// slot and answers it. An export that neither the target nor the system DLL
// has cannot be answered for an unknown signature: the call is reported and
// ends the game with the code the system uses for a missing entry point.
extern "C" void* ProxyResolve(unsigned index) {
  if (index >= kExportCount) RaiseException(kStatusEntryPointNotFound, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  if (target == nullptr) {
    // Called before the process attach ran.
    if (folder.length == 0) FindOwnFolder();
    WidePath chain;
    HMODULE module = nullptr;
    if (ChainPath(&chain) && IsFile(chain)) module = LoadByPath(chain);
    if (module != nullptr && module != self && !HasMark(module)) {
      chained = true;
      target = module;
    } else {
      target = SystemDll();
    }
  }
  void* address = Resolve(index);
  if (address != nullptr && InOwnImage(address)) {
    Report report(false);
    report.Line("the game called %s, which leads back into this proxy; the game is ended",
                ExportName(kProxyExports[index]).text);
    report.Write(true);
    RaiseException(kStatusDllInitFailed, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
  if (address != nullptr) {
    ProxyTargets[index] = address;
    return address;
  }
  Report report(false);
  report.Line("the game called %s, which %s lacks; the game is ended",
              ExportName(kProxyExports[index]).text,
              chained ? "the chained DLL and the system DLL both" : "the system DLL");
  report.Write(true);
  RaiseException(kStatusEntryPointNotFound, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return nullptr;
}

// Entered from resolve thunk i by a jump: [esp] = i, [esp+4] = the caller's
// return address, the caller's arguments above; every register as the caller
// left it. Keeps EAX, ECX and EDX (they may carry arguments), puts the
// resolved address in place of i and returns into it, so that the function
// starts with exactly the caller's stack and registers.
// Its own frame at ESP once it has saved the registers: EDX, ECX and EAX,
// then i, where the resolved address goes.
struct ResolveFrame {
  uint32_t edx, ecx, eax, index;
};
#define RESOLVE_FRAME_INDEX 12
static_assert(offsetof(ResolveFrame, index) == RESOLVE_FRAME_INDEX, "resolve frame");
extern "C" __attribute__((naked, used)) void ProxyResolveCommon() {
  DETOUR_ASM("push eax\n\t"
             "push ecx\n\t"
             "push edx\n\t"
             "push dword ptr [esp+" DETOUR_STRING(RESOLVE_FRAME_INDEX) "]\n\t"
             DETOUR_CALL(ProxyResolve)
             "add esp, 4\n\t"
             "mov dword ptr [esp+" DETOUR_STRING(RESOLVE_FRAME_INDEX) "], eax\n\t"
             "pop edx\n\t"
             "pop ecx\n\t"
             "pop eax\n\t"
             "ret\n\t");
}

// Process attach: steps 1 to 4 above. Returns FALSE only when the system DLL
// cannot be loaded: without it the game could not use this DLL at all.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  self = instance;
  DisableThreadLibraryCalls(instance);
  Report report;
  if (!FindOwnFolder()) {
    report.Line("cannot find its own folder; the game runs without korvalin");
    return ConnectTarget(&report) ? TRUE : FALSE;
  }
  if (!ConnectTarget(&report)) {
    report.Write(false);
    return FALSE;
  }
  LoadPlugIn(&report);
  report.Write(false);
  return TRUE;
}
