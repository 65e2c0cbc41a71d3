#pragma once

// A file or folder path of at most 259 single-byte characters in the
// process's ANSI code page, held by value in a fixed 260-byte buffer.
// Operations that make a new path return it and leave this one unchanged;
// the path rules are the Windows shell's own.
class PathString {
 public:
  static const int Capacity = 260;

  PathString();
  PathString(const char* text);
  PathString(const PathString& other);
  PathString& operator=(const PathString& other);
  virtual ~PathString();

  void Set(const char* text);
  PathString& Assign(const char* text);
  PathString& Assign(const PathString& other);

  char* CStr() { return buffer_; }
  const char* CStr() const { return buffer_; }

  PathString Append(const char* part) const;
  // The same join, checked: false (and `joined` left alone) when the part or
  // the joined path would not fit in 259 characters, so that a caller never
  // goes on with a cut path that names some other file or folder.
  bool TryAppend(const char* part, PathString* joined) const;
  PathString RemoveFileSpec() const;
  const char* FileName() const;
  int IsRelative() const;
  int Exists() const;

 private:
  char buffer_[Capacity];
};

PathString GetExeFolder();
PathString GetCurrentFolder();
int SetCurrentFolder(const PathString& path);

// Whether a byte opens a double-byte character in the process's ANSI code
// page: the rule by which paths and stadium names are cut whole.
bool IsAnsiLeadByte(unsigned char c);
