#pragma once

// A file or folder path of at most 259 single-byte characters in the
// process's ANSI code page, held by value in a fixed 260-byte buffer that is
// always terminated; it never touches the heap. Operations that make a new
// path return it and leave this one unchanged; the path rules are the
// Windows shell's own, and no operation reports an error of its own.
// Any thread may use its own objects.
class PathString {
 public:
  // Bytes of the buffer: at most kCapacity - 1 characters and a terminator.
  static constexpr int kCapacity = 260;

  // The empty path.
  PathString();
  // Set(`text`).
  PathString(const char* text);
  // Set of the other's text.
  PathString(const PathString& other);
  PathString& operator=(const PathString& other);
  virtual ~PathString();

  // Replaces the text by the first 259 bytes of `text` (null: the empty
  // text), cut at whole characters: where a double-byte character of the
  // ANSI code page would not fit whole, or lacks its trail byte, the text ends
  // before it. The rest of the buffer is filled with zero bytes. Nothing
  // reports a cut.
  void Set(const char* text);
  // Replaces the text by `text` up to its terminator, cut at 259 bytes (not
  // at whole characters). The copy runs forward, front to back, so `text`
  // may lie later inside this object's own buffer (as FileName() does).
  // Answers this object.
  PathString& Assign(const char* text);
  // Assign of the other's text.
  PathString& Assign(const PathString& other);

  // The text itself, for the platform functions and for messages.
  char* CStr() { return buffer_; }
  const char* CStr() const { return buffer_; }

  // A copy of this path with `part` joined on by PathAppendA: one backslash
  // between them, the result tidied by the platform and cut like Set. A
  // `part` longer than 259 bytes is cut first. The platform's answer is not
  // looked at.
  PathString Append(const char* part) const;
  // The same join, checked: false (and `joined` left alone) when the part or
  // the joined path would not fit in 259 characters, so that a caller never
  // goes on with a cut path that names some other file or folder.
  bool TryAppend(const char* part, PathString* joined) const;
  // A copy of this path without its last element and the backslash before
  // it (PathRemoveFileSpecA); the platform's answer is not looked at.
  PathString RemoveFileSpec() const;
  // Where the last path element begins, inside this object's buffer
  // (PathFindFileNameA): valid while the object lives and is not changed.
  const char* FileName() const;
  // Nonzero when the path is relative (PathIsRelativeA).
  int IsRelative() const;
  // Nonzero when a file or folder of that name exists (PathFileExistsA).
  int Exists() const;

 private:
  char buffer_[kCapacity];
};

// The folder that holds the host executable (not this library), without a
// trailing backslash; the empty path when the platform gives no name.
PathString GetExeFolder();
// The process's current folder; the empty path when the platform fails or the
// folder needs more than 259 characters. The current folder is one for the
// whole process.
PathString GetCurrentFolder();
// Makes `path` the process's current folder, for every thread. Nonzero on
// success; on failure the current folder stays as it was.
int SetCurrentFolder(const PathString& path);

// Whether a byte opens a double-byte character in the process's ANSI code
// page: the rule by which paths and stadium names are cut whole.
bool IsAnsiLeadByte(unsigned char c);
