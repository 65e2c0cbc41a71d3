#include "common/path_string.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>

#include "common/bounded_copy.h"

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

PathString::PathString() { buffer_[0] = '\0'; Set(nullptr); }
PathString::PathString(const char* text) { Set(text); }
PathString::PathString(const PathString& other) { Set(other.buffer_); }
PathString& PathString::operator=(const PathString& other) {
  if (this != &other) Set(other.buffer_);
  return *this;
}
PathString::~PathString() {}

void PathString::Set(const char* text) {
  BoundedCopy(buffer_, kCapacity, text, IsAnsiLeadByte);
}

PathString& PathString::Assign(const char* text) {
  ForwardCopy(buffer_, kCapacity, text);
  return *this;
}

PathString& PathString::Assign(const PathString& other) {
  return Assign(other.buffer_);
}

PathString PathString::Append(const char* part) const {
  PathString temp(*this);
  // The part is bounded like any path first: the shell function works in
  // buffers of 260 bytes, and a part from a configuration file may be longer.
  PathString boundedPart(part);
  PathAppendA(temp.buffer_, boundedPart.buffer_);
  temp.buffer_[kCapacity - 1] = '\0';
  return PathString(temp.buffer_);
}

bool PathString::TryAppend(const char* part, PathString* joined) const {
  if (part == nullptr || std::strlen(part) >= static_cast<std::size_t>(kCapacity)) return false;
  char temp[kCapacity];
  std::memcpy(temp, buffer_, sizeof(temp));
  // The shell function refuses a result longer than its buffer; what it
  // leaves in the buffer then is no path we may use.
  if (!PathAppendA(temp, part)) return false;
  temp[kCapacity - 1] = '\0';
  joined->Set(temp);
  return true;
}

PathString PathString::RemoveFileSpec() const {
  PathString temp(*this);
  PathRemoveFileSpecA(temp.buffer_);
  return PathString(temp.buffer_);
}

const char* PathString::FileName() const { return PathFindFileNameA(buffer_); }

int PathString::IsRelative() const { return PathIsRelativeA(buffer_) ? 1 : 0; }

int PathString::Exists() const { return PathFileExistsA(buffer_) ? 1 : 0; }

PathString GetExeFolder() {
  char name[PathString::kCapacity] = {};
  DWORD n = GetModuleFileNameA(nullptr, name, sizeof(name));
  if (n == 0 || n >= sizeof(name)) name[sizeof(name) - 1] = '\0';
  return PathString(name).RemoveFileSpec();
}

PathString GetCurrentFolder() {
  char name[PathString::kCapacity] = {};
  DWORD n = GetCurrentDirectoryA(sizeof(name), name);
  // A failure, or a folder longer than the buffer, gives the empty path.
  if (n == 0 || n >= sizeof(name)) name[0] = '\0';
  return PathString(name);
}

int SetCurrentFolder(const PathString& path) {
  return SetCurrentDirectoryA(path.CStr()) ? 1 : 0;
}
