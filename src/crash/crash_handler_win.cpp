#include "crash/crash_handler.h"

#include <windows.h>
// winternl.h needs windows.h first.
#include <winternl.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/ascii_case.h"
#include "common/trace.h"
#include "crash/crash_report.h"
#include "crash/recent_reads.h"
#include "patch/import_hook.h"
#include "patch/writable_win.h"

namespace {

using Filter = LPTOP_LEVEL_EXCEPTION_FILTER;

// NtQueryVirtualMemory's class that names the file mapped at an address.
constexpr int kMappedFileName = 2;
using QueryVirtualMemory = LONG(WINAPI*)(HANDLE process, void* address, int what, void* out,
                                         SIZE_T size, SIZE_T* got);
// What that class answers: a counted text, then its characters.
struct MappedName {
  USHORT length;  // in bytes
  USHORT room;
  wchar_t* text;
};

constexpr size_t kPathRoom = MAX_PATH * 2;

struct Image {
  uintptr_t base = 0;
  uintptr_t end = 0;
  char name[MAX_PATH] = {};
};

// The report's file is opened through the system's native calls with a path
// made at installation: CreateFileW would build that path on the process
// heap, whose lock the crashing thread may hold.
using CreateFileNative = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
using WriteFileNative = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                         PVOID, ULONG, PLARGE_INTEGER, PULONG);
using CloseNative = NTSTATUS(NTAPI*)(HANDLE);

// All found at installation.
Filter volatile gameFilter = nullptr;
CreateFileNative createFile = nullptr;
WriteFileNative writeFile = nullptr;
CloseNative closeHandle = nullptr;
wchar_t reportNtPath[kPathRoom + 8] = {};  // "\??\C:\...\crash.txt"
UNICODE_STRING reportName = {};
char reportPathText[kPathRoom] = {};
Image gameImage, ownImage;
// The system folders without their drive, in lower case: "\windows\system32".
wchar_t systemFolder[kPathRoom] = {};
wchar_t systemWow64Folder[kPathRoom] = {};
QueryVirtualMemory queryVirtualMemory = nullptr;
LONGLONG localTimeBias = 0;  // local time minus UTC, in 100 ns
HANDLE logOutput = INVALID_HANDLE_VALUE;
HANDLE consoleOutput = INVALID_HANDLE_VALUE;

// The thread making a report, 0 when none.
volatile LONG reportingThread = 0;
// The report's buffers: static, since the crashing thread may have little
// stack left (a stack overflow), and one report is made at a time.
char reportText[24576];
char logLine[1024];
crash::PatchRead reads[crash::kKeptReads];
bool inProgress[crash::kKeptReads];
char moduleName[MAX_PATH];
union {
  MappedName name;
  wchar_t room[1024];
} mappedName;

// The folder `path` without its drive ("C:"), in lower case.
void FolderTail(const wchar_t* path, wchar_t* out) {
  if (path[0] != L'\0' && path[1] == L':') path += 2;
  size_t n = 0;
  for (; path[n] != L'\0' && n + 1 < kPathRoom; ++n) out[n] = AsciiLower(path[n]);
  out[n] = L'\0';
}

// Whether the folder of `path` (`length` characters) ends with `folder`.
bool InFolder(const wchar_t* path, size_t length, const wchar_t* folder) {
  const size_t n = std::wcslen(folder);
  size_t slash = length;
  while (slash > 0 && path[slash - 1] != L'\\') --slash;
  if (n == 0 || slash == 0 || slash - 1 < n) return false;
  const wchar_t* tail = path + (slash - 1 - n);
  for (size_t i = 0; i < n; ++i) {
    if (AsciiLower(tail[i]) != folder[i]) return false;
  }
  return true;
}

uintptr_t ImageEnd(uintptr_t base) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return base + nt->OptionalHeader.SizeOfImage;
}

void FindImage(HMODULE module, Image* image) {
  image->base = reinterpret_cast<uintptr_t>(module);
  image->end = ImageEnd(image->base);
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, sizeof(path) - 1);
  const char* slash = std::strrchr(path, '\\');
  std::snprintf(image->name, sizeof(image->name), "%s", slash != nullptr ? slash + 1 : path);
}

// A DLL's own name from its export directory; "" when it has none readable.
void ExportedName(uintptr_t base, char* out, size_t room) {
  out[0] = '\0';
  if (!HostBytesReadable(base, sizeof(IMAGE_DOS_HEADER))) return;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const uintptr_t ntAddress = base + static_cast<uint32_t>(dos->e_lfanew);
  if (!HostBytesReadable(ntAddress, sizeof(IMAGE_NT_HEADERS32))) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(ntAddress);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0 || !HostBytesReadable(base + dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY))) return;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const uintptr_t name = base + exports->Name;
  size_t n = 0;
  while (n + 1 < room && HostBytesReadable(name + n, 1) && reinterpret_cast<const char*>(name)[n] != '\0') {
    out[n] = reinterpret_cast<const char*>(name)[n];
    ++n;
  }
  out[n] = '\0';
}

// Where `address` lies, into `facts`.
void FindModule(uintptr_t address, crash::CrashFacts* facts) {
  facts->moduleName = "";
  facts->moduleOffset = 0;
  for (const Image* image : {&gameImage, &ownImage}) {
    if (address >= image->base && address < image->end) {
      facts->module = image == &gameImage ? crash::ModuleKind::Game : crash::ModuleKind::Korvalin;
      facts->moduleName = image->name;
      facts->moduleOffset = static_cast<uint32_t>(address - image->base);
      return;
    }
  }
  MEMORY_BASIC_INFORMATION info = {};
  if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)) == 0 ||
      info.Type != MEM_IMAGE) {
    facts->module = crash::ModuleKind::None;
    return;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(info.AllocationBase);
  facts->module = crash::ModuleKind::Other;
  facts->moduleOffset = static_cast<uint32_t>(address - base);
  facts->moduleName = moduleName;
  moduleName[0] = '\0';
  SIZE_T got = 0;
  if (queryVirtualMemory != nullptr &&
      queryVirtualMemory(GetCurrentProcess(), reinterpret_cast<void*>(base), kMappedFileName,
                         &mappedName, sizeof(mappedName) - sizeof(wchar_t), &got) >= 0 &&
      mappedName.name.text != nullptr) {
    const wchar_t* path = mappedName.name.text;
    const size_t length = mappedName.name.length / sizeof(wchar_t);
    size_t start = length;
    while (start > 0 && path[start - 1] != L'\\') --start;
    const int n = WideCharToMultiByte(CP_ACP, 0, path + start, static_cast<int>(length - start),
                                      moduleName, sizeof(moduleName) - 1, nullptr, nullptr);
    moduleName[n > 0 ? n : 0] = '\0';
    if (InFolder(path, length, systemFolder) || InFolder(path, length, systemWow64Folder)) {
      facts->module = crash::ModuleKind::System;
    }
  }
  if (moduleName[0] == '\0') ExportedName(base, moduleName, sizeof(moduleName));
}

// Whether a recorded patch file is still open: the handle value still names
// a file on disk of the recorded size. (A handle value that the system gave
// out again after the file was closed is told apart by the size.)
bool StillOpen(const crash::PatchRead& read) {
  const HANDLE file = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(read.file));
  LARGE_INTEGER size = {};
  return GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
         static_cast<uint64_t>(size.QuadPart) == read.size;
}

crash::CrashTime LocalTimeNow() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER value;
  value.LowPart = now.dwLowDateTime;
  value.HighPart = now.dwHighDateTime;
  value.QuadPart += static_cast<ULONGLONG>(localTimeBias);
  now.dwLowDateTime = value.LowPart;
  now.dwHighDateTime = value.HighPart;
  SYSTEMTIME local = {};
  FileTimeToSystemTime(&now, &local);
  crash::CrashTime time;
  time.year = local.wYear;
  time.month = local.wMonth;
  time.day = local.wDay;
  time.hour = local.wHour;
  time.minute = local.wMinute;
  time.second = local.wSecond;
  return time;
}

void WriteAll(HANDLE output, const char* text, size_t length) {
  DWORD written = 0;
  WriteFile(output, text, static_cast<DWORD>(length), &written, nullptr);
}

void AppendToReport(const char* text, size_t length) {
  if (createFile == nullptr || writeFile == nullptr || closeHandle == nullptr ||
      reportName.Length == 0) {
    return;
  }
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof(attributes);
  attributes.ObjectName = &reportName;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status = {};
  HANDLE file = nullptr;
  constexpr ULONG kOpenIf = 3;  // FILE_OPEN_IF
  constexpr ULONG kOptions = 0x20 | 0x40;  // synchronous, not a folder
  if (createFile(&file, FILE_APPEND_DATA | SYNCHRONIZE, &attributes, &status, nullptr,
                 FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 kOpenIf, kOptions, nullptr, 0) < 0) {
    return;
  }
  // The offset that the native write takes for "at the end of the file".
  LARGE_INTEGER atEnd;
  atEnd.LowPart = 0xFFFFFFFFu;
  atEnd.HighPart = -1;
  writeFile(file, nullptr, nullptr, nullptr, &status, const_cast<char*>(text),
            static_cast<ULONG>(length), &atEnd, nullptr);
  closeHandle(file);
}

// The native form of a full path: "\??\C:\..." or "\??\UNC\server\...".
void MakeNativePath(const wchar_t* path) {
  reportName = UNICODE_STRING();
  reportNtPath[0] = L'\0';
  const bool unc = path[0] == L'\\' && path[1] == L'\\';
  const wchar_t* lead = unc ? L"\\??\\UNC\\" : L"\\??\\";
  const wchar_t* rest = unc ? path + 2 : path;
  if (!unc && (path[0] == L'\0' || path[1] != L':')) return;  // not a full path
  if (std::wcslen(lead) + std::wcslen(rest) + 1 > sizeof(reportNtPath) / sizeof(wchar_t)) return;
  std::wcscpy(reportNtPath, lead);
  std::wcscat(reportNtPath, rest);
  reportName.Buffer = reportNtPath;
  reportName.Length = static_cast<USHORT>(std::wcslen(reportNtPath) * sizeof(wchar_t));
  reportName.MaximumLength = static_cast<USHORT>(reportName.Length + sizeof(wchar_t));
}

void WriteReport(const EXCEPTION_POINTERS* info) {
  crash::CrashFacts facts;
  facts.time = LocalTimeNow();
  const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
  facts.code = record != nullptr ? record->ExceptionCode : 0;
  const uintptr_t address =
      record != nullptr ? reinterpret_cast<uintptr_t>(record->ExceptionAddress) : 0;
  facts.address = static_cast<uint32_t>(address);
  FindModule(address, &facts);
  facts.thread = GetCurrentThreadId();
  facts.readCount = crash::RecentPatchReads(reads, crash::kKeptReads);
  for (size_t i = 0; i < facts.readCount; ++i) {
    inProgress[i] = reads[i].thread == facts.thread && StillOpen(reads[i]);
  }
  facts.reads = reads;
  facts.inProgress = inProgress;
  AppendToReport(reportText, crash::FormatCrashReport(facts, reportText, sizeof(reportText)));

  size_t n = crash::FormatCrashLogLine(facts, reportPathText, logLine, sizeof(logLine) - 2);
  // The log's lines end as its text mode writes them; the console's in LF.
  if (consoleOutput != INVALID_HANDLE_VALUE) {
    logLine[n] = '\n';
    WriteAll(consoleOutput, logLine, n + 1);
  }
  if (logOutput != INVALID_HANDLE_VALUE) {
    logLine[n] = '\r';
    logLine[n + 1] = '\n';
    WriteAll(logOutput, logLine, n + 2);
  }
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info);

Filter GameFilter() {
  return reinterpret_cast<Filter>(
      InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&gameFilter), nullptr, nullptr));
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  // One report at a time. A fault while this thread makes its report comes
  // back here: that one goes on to the game's filter without a report.
  // Another thread's waits for the report under way, a few seconds at most.
  for (int waited = 0;; ++waited) {
    const LONG owner = InterlockedCompareExchange(&reportingThread, self, 0);
    if (owner == 0) {
      WriteReport(info);
      InterlockedExchange(&reportingThread, 0);
      break;
    }
    if (owner == self || waited >= 500) break;
    Sleep(10);
  }
  const Filter game = GameFilter();
  if (game == nullptr || game == &CrashFilter) return EXCEPTION_CONTINUE_SEARCH;
  const LONG verdict = game(info);
  if (verdict == EXCEPTION_CONTINUE_EXECUTION) {
    static const char kResumed[] = "the game's own crash handler let the game go on after this\r\n";
    AppendToReport(kResumed, sizeof(kResumed) - 1);
  }
  return verdict;
}

// The game's SetUnhandledExceptionFilter: the filter it sets runs after the
// report; it gets back the filter of its own that ran before.
Filter WINAPI GameSetsFilter(Filter filter) {
  if (filter == &CrashFilter) return GameFilter();
  return reinterpret_cast<Filter>(InterlockedExchangePointer(
      reinterpret_cast<void* volatile*>(&gameFilter), reinterpret_cast<void*>(filter)));
}

HANDLE StreamHandle(std::FILE* stream) {
  if (stream == nullptr) return INVALID_HANDLE_VALUE;
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  return handle == -1 || handle == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

void FindSystemFolders() {
  wchar_t folder[kPathRoom] = {};
  UINT n = GetSystemDirectoryW(folder, kPathRoom);
  if (n > 0 && n < kPathRoom) FolderTail(folder, systemFolder);
  using Wow64Folder = UINT(WINAPI*)(LPWSTR, UINT);
  auto wow64 = reinterpret_cast<Wow64Folder>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemWow64DirectoryW")));
  folder[0] = L'\0';
  if (wow64 != nullptr) {
    n = wow64(folder, kPathRoom);
    if (n > 0 && n < kPathRoom) FolderTail(folder, systemWow64Folder);
  }
}

void FindLocalTimeBias() {
  FILETIME utc = {}, local = {};
  GetSystemTimeAsFileTime(&utc);
  if (!FileTimeToLocalFileTime(&utc, &local)) return;
  ULARGE_INTEGER u, l;
  u.LowPart = utc.dwLowDateTime;
  u.HighPart = utc.dwHighDateTime;
  l.LowPart = local.dwLowDateTime;
  l.HighPart = local.dwHighDateTime;
  localTimeBias = static_cast<LONGLONG>(l.QuadPart - u.QuadPart);
}

}  // namespace

bool InstallCrashReport(const char* path) {
  std::strncpy(reportPathText, path, sizeof(reportPathText) - 1);
  wchar_t widePath[kPathRoom] = {};
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, kPathRoom) == 0) widePath[0] = L'\0';
  MakeNativePath(widePath);
  // The product folder, made now if missing: at the crash it could not be.
  wchar_t folder[kPathRoom];
  std::wcscpy(folder, widePath);
  if (wchar_t* slash = std::wcsrchr(folder, L'\\')) {
    *slash = L'\0';
    CreateDirectoryW(folder, nullptr);
  }
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  createFile = reinterpret_cast<CreateFileNative>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  writeFile = reinterpret_cast<WriteFileNative>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtWriteFile")));
  closeHandle = reinterpret_cast<CloseNative>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtClose")));
  logOutput = TraceToLog != 0 ? StreamHandle(LogFile) : INVALID_HANDLE_VALUE;
  consoleOutput = TraceToConsole != 0 ? StreamHandle(stdout) : INVALID_HANDLE_VALUE;
  FindLocalTimeBias();

  static bool installed = false;
  static bool keepsGameFilter = false;
  if (installed) return keepsGameFilter;
  installed = true;
  FindImage(GetModuleHandleA(nullptr), &gameImage);
  HMODULE self = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&InstallCrashReport), &self)) {
    FindImage(self, &ownImage);
  }
  FindSystemFolders();
  queryVirtualMemory = reinterpret_cast<QueryVirtualMemory>(reinterpret_cast<void*>(
      GetProcAddress(ntdll, "NtQueryVirtualMemory")));

  const Filter before = SetUnhandledExceptionFilter(&CrashFilter);
  if (before != &CrashFilter) {
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&gameFilter),
                               reinterpret_cast<void*>(before));
  }
  keepsGameFilter = HookImport("Kernel32.dll", "SetUnhandledExceptionFilter",
                               reinterpret_cast<uintptr_t>(&GameSetsFilter)) == 1;
  return keepsGameFilter;
}

void ForgetCrashLogOutput() {
  logOutput = INVALID_HANDLE_VALUE;
  consoleOutput = INVALID_HANDLE_VALUE;
}
