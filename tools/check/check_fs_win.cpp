#include "check_fs.h"

#include <windows.h>

#include <cstring>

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
  if (folder.size() >= static_cast<std::size_t>(PathString::Capacity) ||
      !PathString(folder.c_str()).TryAppend(name.c_str(), &result)) {
    joined.status = Joined::TooLong;
    return joined;
  }
  joined.path = result.CStr();
  return joined;
}

Joined JoinConfigured(const std::string& base, const std::string& text) {
  Joined joined;
  if (text.size() >= static_cast<std::size_t>(PathString::Capacity) ||
      std::strlen(text.c_str()) != text.size()) {
    joined.status = Joined::TooLong;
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

bool ListFolder(const std::string& folder, std::vector<Listed>* entries) {
  entries->clear();
  WIN32_FIND_DATAA found;
  std::string pattern = folder;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  HANDLE listing = FindFirstFileA(pattern.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    Listed listed;
    listed.name = found.cFileName;
    if (listed.name == "." || listed.name == "..") continue;
    listed.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    listed.size = listed.folder ? 0
                                : (static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                      found.nFileSizeLow;
    entries->push_back(listed);
  } while (FindNextFileA(listing, &found));
  FindClose(listing);
  return true;
}

}  // namespace check
