#include "tools/check/check_fs.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/check/code_pages.h"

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

namespace {

char DriveOf(const std::string& windowsPath) {
  return windowsPath.size() >= 2 && windowsPath[1] == ':' ? Lower(windowsPath[0]) : 'z';
}

}  // namespace

std::string WinePrefixOf(const std::string& path) {
  const char* set = std::getenv("WINEPREFIX");
  if (set != nullptr && set[0] != '\0') return WithoutTrailingSeparator(std::string(set));
  // A prefix is a folder with drive_c and dosdevices side by side.
  for (std::size_t at = path.find("/drive_c"); at != std::string::npos; at = path.find("/drive_c", at + 1)) {
    const std::size_t end = at + 8;
    if (end != path.size() && path[end] != '/') continue;
    const std::string prefix = path.substr(0, at);
    struct stat st;
    if (::stat((prefix + "/dosdevices").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return prefix;
  }
  return std::string();
}

namespace {

// The Linux folder that drive `letter` stands for under Wine: "/" for Z:,
// else the drive's link in the prefix's dosdevices; empty when unknown.
std::string DriveRoot(char letter, const std::string& prefix) {
  if (letter == 'z') return "/";
  if (prefix.empty() || letter < 'a' || letter > 'y') return std::string();
  return prefix + "/dosdevices/" + letter + ":";
}

}  // namespace

std::string GameSeenPath(const std::string& path) {
  std::string drive = "Z:";
  std::string rest = path;
  const std::string prefix = WinePrefixOf(path);
  if (!prefix.empty()) {
    std::size_t best = 0;
    for (char letter = 'a'; letter < 'z'; ++letter) {
      char real[PATH_MAX];
      if (::realpath(DriveRoot(letter, prefix).c_str(), real) == nullptr) continue;
      const std::string root = real;
      if (root == "/") continue;
      if ((path == root || path.compare(0, root.size() + 1, root + "/") == 0) && root.size() > best) {
        best = root.size();
        drive = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
        rest = path.substr(root.size());
      }
    }
    // drive_c is C: even where dosdevices holds no link for it (yet).
    const std::string driveC = prefix + "/drive_c";
    if (best == 0 && (path == driveC || path.compare(0, driveC.size() + 1, driveC + "/") == 0)) {
      drive = "C:";
      rest = path.substr(driveC.size());
    }
  }
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return drive + rest;
}

Joined JoinConfigured(const std::string& base, const std::string& text) {
  Joined joined;
  if (text.size() > kPathLimit) {
    joined.status = Joined::Status::TooLong;
    return joined;
  }
  std::string root;
  std::string relative = text;
  const std::string prefix = WinePrefixOf(base);
  if (text.size() >= 2 && text[1] == ':') {
    root = DriveRoot(Lower(text[0]), prefix);
    relative = text.substr(2);
  } else if (!text.empty() && text[0] == '\\') {
    if (text.size() >= 2 && text[1] == '\\') {
      joined.status = Joined::Status::Unresolvable;  // a network path
      return joined;
    }
    root = DriveRoot(DriveOf(GameSeenPath(base)), prefix);
  } else {
    root = base;
  }
  if (root.empty()) {
    joined.status = Joined::Status::Unresolvable;
    return joined;
  }
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // A plain string join: a leading '/' is part of the relative text, as the
  // Windows join treats it.
  std::filesystem::path whole(root + "/" + relative);
  joined.path = WithoutTrailingSeparator(whole.lexically_normal().string());
  if (GameSeenPath(joined.path).size() > kPathLimit) {
    joined.status = Joined::Status::TooLong;
    joined.path.clear();
  }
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

namespace {

// The ANSI code page that Wine gives a program of the user's locale
// ("ja_JP.UTF-8" gives 932); 1252 for the others and for "C".
int LocaleCodePage() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string locale;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      locale = value;
      break;
    }
  }
  struct Language {
    const char* prefix;
    int codePage;
  };
  static const Language kLanguages[] = {
      {"ja", 932},   {"zh_CN", 936}, {"zh_SG", 936}, {"zh", 950},   {"ko", 949},   {"th", 874},
      {"ru", 1251},  {"uk", 1251},   {"be", 1251},   {"bg", 1251},  {"mk", 1251},  {"sr", 1251},
      {"pl", 1250},  {"cs", 1250},   {"sk", 1250},   {"hu", 1250},  {"hr", 1250},  {"sl", 1250},
      {"ro", 1250},  {"sq", 1250},   {"el", 1253},   {"tr", 1254},  {"az", 1254},  {"he", 1255},
      {"ar", 1256},  {"fa", 1256},   {"ur", 1256},   {"et", 1257},  {"lv", 1257},  {"lt", 1257},
      {"vi", 1258},
  };
  for (const Language& language : kLanguages) {
    if (locale.compare(0, std::strlen(language.prefix), language.prefix) == 0) return language.codePage;
  }
  return 1252;
}

// The "ACP" value of the prefix's system.reg; 0 when it is not there.
int PrefixCodePage(const std::string& prefix) {
  if (prefix.empty()) return 0;
  std::FILE* file = std::fopen((prefix + "/system.reg").c_str(), "r");
  if (file == nullptr) return 0;
  int codePage = 0;
  bool inSection = false;
  char line[4096];
  while (codePage == 0 && std::fgets(line, sizeof(line), file) != nullptr) {
    if (line[0] == '[') {
      inSection = std::strstr(line, "\\\\Control\\\\Nls\\\\CodePage]") != nullptr;
    } else if (inSection && std::strncmp(line, "\"ACP\"=\"", 7) == 0) {
      codePage = std::atoi(line + 7);
    }
  }
  std::fclose(file);
  return codePage;
}

// The next character of UTF-8 `text` at `*at`; false for a byte that starts
// none.
bool NextCharacter(const std::string& text, std::size_t* at, uint32_t* character) {
  const unsigned char c = static_cast<unsigned char>(text[*at]);
  const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || *at + static_cast<std::size_t>(extra) >= text.size()) return false;
  *character = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char d = static_cast<unsigned char>(text[*at + static_cast<std::size_t>(k)]);
    if ((d & 0xC0) != 0x80) return false;
    *character = (*character << 6) | (d & 0x3F);
  }
  *at += static_cast<std::size_t>(extra) + 1;
  return true;
}

}  // namespace

int AnsiCodePage(const std::string& prefix) {
  static std::string cachedPrefix = "\n";
  static int cached = 0;
  if (prefix != cachedPrefix) {
    cachedPrefix = prefix;
    cached = PrefixCodePage(prefix);
    if (cached == 0) cached = LocaleCodePage();
  }
  return cached;
}

// Wine reads a Linux name as UTF-8 and hands it to the game in the ANSI code
// page. Characters that Windows names cannot hold reach the game as
// private-use characters, which no ANSI code page has. In a double-byte code
// page, for which no table is kept here, only ASCII is taken as certain.
bool NameInCodePage(const std::string& name, int codePage) {
  for (std::size_t at = 0; at < name.size();) {
    uint32_t c = 0;
    if (!NextCharacter(name, &at, &c)) return false;
    if (c < 0x20 || (c < 0x80 && std::strchr("<>:\"\\|?*", static_cast<int>(c)) != nullptr)) return false;
    if (CodePageHolds(codePage, c) != CodePageAnswer::Holds) return false;
  }
  return true;
}

bool FileTime(const std::string& path, int64_t* seconds) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool ListFolder(const std::string& folder, std::vector<Listed>* entries) {
  entries->clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  const int codePage = AnsiCodePage(WinePrefixOf(folder));
  while (dirent* entry = ::readdir(dir)) {
    Listed listed;
    listed.name = entry->d_name;
    if (listed.name == "." || listed.name == "..") continue;
    uint64_t size = 0;
    const PathKind kind = KindOf(JoinName(folder, listed.name).path, &size);
    listed.folder = kind == PathKind::Folder;
    listed.size = kind == PathKind::File ? size : 0;
    listed.notInCodePage = !NameInCodePage(listed.name, codePage);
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

bool MakeFolders(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return KindOf(folder) == PathKind::Folder;
}

bool MoveOver(const std::string& from, const std::string& to, std::string* reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (reason != nullptr) *reason = std::strerror(errno);
  return false;
}

bool RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  std::string text(path, static_cast<std::size_t>(n));
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : (slash == 0 ? "/" : text.substr(0, slash));
}

std::string CurrentFolder() {
  char path[PATH_MAX];
  return ::getcwd(path, sizeof(path)) != nullptr ? std::string(path) : std::string();
}

bool OwnConsole() { return false; }

void WaitForKey() {}

}  // namespace check
