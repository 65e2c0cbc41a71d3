#include "tools/check/check_fs.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "startup/path_string.h"

namespace check {

const char kSeparator = '\\';

std::string AbsoluteFolder(const std::string& argument) {
  if (argument.empty()) return std::string();
  char full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameA(argument.c_str(), sizeof(full), full, nullptr);
  if (n == 0 || n >= sizeof(full)) return std::string();
  std::string path(full);
  // "C:\" keeps its separator; any other folder loses a trailing one.
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// The library's own join, which refuses what would pass its path limit.
Joined JoinName(const std::string& folder, const std::string& name) {
  Joined joined;
  PathString result;
  if (folder.size() >= static_cast<std::size_t>(PathString::kCapacity) ||
      !PathString(folder.c_str()).TryAppend(name.c_str(), &result)) {
    joined.status = Joined::Status::TooLong;
    return joined;
  }
  joined.path = result.CStr();
  return joined;
}

Joined JoinConfigured(const std::string& base, const std::string& text) {
  Joined joined;
  if (text.size() >= static_cast<std::size_t>(PathString::kCapacity) ||
      std::strlen(text.c_str()) != text.size()) {
    joined.status = Joined::Status::TooLong;
    return joined;
  }
  PathString path(text.c_str());
  if (!path.IsRelative()) {
    joined.path = text;
    return joined;
  }
  return JoinName(base, text);
}

std::string OnDisk(const std::string& path) { return path; }

LeadByteTest LeadBytes() { return IsAnsiLeadByte; }

PathKind KindOf(const std::string& path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return PathKind::None;
  if (size != nullptr) {
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  return PathKind::File;
}

bool FileTime(const std::string& path, int64_t* seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  // 100-nanosecond steps since 1601-01-01.
  const uint64_t steps = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  *seconds = static_cast<int64_t>(steps / 10000000u) - 11644473600LL;
  return true;
}

namespace {

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// The name as the game's ANSI functions give it; `*lost` when a character
// has no form in the code page (it then reads as '?').
std::string Ansi(const wchar_t* name, bool* lost) {
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, nullptr, 0, "?", &usedDefault);
  if (n <= 0) {
    *lost = true;
    return std::string();
  }
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, &text[0], n, "?", &usedDefault);
  text.resize(static_cast<std::size_t>(n - 1));
  *lost = usedDefault != FALSE;
  return text;
}

}  // namespace

// Listed with the wide functions, so that a name the ANSI code page cannot
// hold is seen as it is and reported, not as the '?' form the game meets.
bool ListFolder(const std::string& folder, std::vector<Listed>* entries) {
  entries->clear();
  WIN32_FIND_DATAW found;
  std::string pattern = folder;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  HANDLE listing = FindFirstFileW(Wide(pattern).c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    Listed listed;
    listed.name = Ansi(found.cFileName, &listed.notInCodePage);
    if (listed.name == "." || listed.name == "..") continue;
    listed.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    listed.size = listed.folder ? 0
                                : (static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                      found.nFileSizeLow;
    entries->push_back(listed);
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  return true;
}

std::string GameSeenPath(const std::string& path) { return path; }

bool MakeFolders(const std::string& folder) {
  if (KindOf(folder) == PathKind::Folder) return true;
  for (std::size_t at = 0; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '\\' || folder[at] == '/') {
      const std::string part = folder.substr(0, at);
      if (part.empty() || part.back() == ':' || KindOf(part) == PathKind::Folder) continue;
      CreateDirectoryA(part.c_str(), nullptr);
    }
  }
  return KindOf(folder) == PathKind::Folder;
}

bool MoveOver(const std::string& from, const std::string& to, std::string* reason) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE) return true;
  const DWORD code = GetLastError();
  if (reason != nullptr) {
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   text, sizeof(text), nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
      message.pop_back();
    }
    *reason = message.empty() ? "system error " + std::to_string(code) : message;
  }
  return false;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != FALSE; }

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (n == 0 || n >= sizeof(path)) return std::string();
  std::string text(path);
  const std::size_t slash = text.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

std::string CurrentFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetCurrentDirectoryA(sizeof(path), path);
  return n > 0 && n < sizeof(path) ? std::string(path) : std::string();
}

// A console that lists this process alone was made for it: the program was
// started from Explorer, and the window would close with it. Only when both
// ends are that console, so that a pipe or a file never waits.
//
// Under Wine a program started from a Unix terminal also has a console of its
// own, but its window is never shown: the terminal stays when the program
// ends, so there is nothing to keep open. A console that Wine opens in a
// window (a program started from the desktop) is shown.
bool OwnConsole() {
  DWORD processes[2];
  DWORD mode = 0;
  if (GetConsoleProcessList(processes, 2) != 1 || !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ||
      !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
    return false;
  }
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  return !wine || IsWindowVisible(GetConsoleWindow()) != FALSE;
}

void WaitForKey() {
  std::fputs("\nPress Enter to close this window.\n", stdout);
  std::fflush(stdout);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

}  // namespace check
