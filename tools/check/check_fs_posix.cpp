#include "check_fs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace check {

const char kSeparator = '/';

namespace {

// The longest path text that the library keeps (its path buffers hold 260
// bytes with the terminator).
constexpr std::size_t kPathLimit = 259;

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string AbsoluteFolder(const std::string& argument) {
  if (argument.empty()) return std::string();
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(argument, error);
  if (error) return std::string();
  return WithoutTrailingSeparator(absolute.lexically_normal().string());
}

Joined JoinName(const std::string& folder, const std::string& name) {
  Joined joined;
  joined.path = folder;
  if (joined.path.empty() || joined.path.back() != '/') joined.path += '/';
  joined.path += name;
  return joined;
}

Joined JoinConfigured(const std::string& base, const std::string& text) {
  Joined joined;
  if (text.size() > kPathLimit) {
    joined.status = Joined::TooLong;
    return joined;
  }
  if ((!text.empty() && text[0] == '\\') || (text.size() >= 2 && text[1] == ':')) {
    joined.status = Joined::Unresolvable;
    return joined;
  }
  std::string relative = text;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // A plain string join: a leading '/' is part of the relative text, as the
  // Windows join treats it.
  std::filesystem::path whole(base + "/" + relative);
  joined.path = WithoutTrailingSeparator(whole.lexically_normal().string());
  return joined;
}

std::string OnDisk(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  // Walk the parts from the start; keep each one that exists as written,
  // and look a missing one up in its folder without regard to case.
  std::string done = path[0] == '/' ? "/" : "";
  std::size_t at = path[0] == '/' ? 1 : 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    std::string next = done;
    if (!next.empty() && next.back() != '/') next += '/';
    if (Exists(next + part)) {
      done = next + part;
      continue;
    }
    DIR* dir = ::opendir(done.empty() ? "." : done.c_str());
    if (dir == nullptr) return path;
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
      if (SameNoCase(part, entry->d_name)) {
        found = entry->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (found.empty()) return path;
    done = next + found;
  }
  return done;
}

LeadByteTest LeadBytes() { return nullptr; }

PathKind KindOf(const std::string& path, uint64_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::None;
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  return PathKind::File;
}

bool ListFolder(const std::string& folder, std::vector<Listed>* entries) {
  entries->clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = ::readdir(dir)) {
    Listed listed;
    listed.name = entry->d_name;
    if (listed.name == "." || listed.name == "..") continue;
    uint64_t size = 0;
    const PathKind kind = KindOf(JoinName(folder, listed.name).path, &size);
    listed.folder = kind == PathKind::Folder;
    listed.size = kind == PathKind::File ? size : 0;
    entries->push_back(listed);
  }
  ::closedir(dir);
  // Wine lists a folder by name, compared with small letters made capitals;
  // the game under Wine meets its patch files in that order.
  std::sort(entries->begin(), entries->end(), [](const Listed& a, const Listed& b) {
    const std::size_t n = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char x = static_cast<unsigned char>(Upper(a.name[i]));
      const unsigned char y = static_cast<unsigned char>(Upper(b.name[i]));
      if (x != y) return x < y;
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  return true;
}

}  // namespace check
