#pragma once
// The checker's view of the file system: the joins that the library makes
// with the texts of korvalin.xml, and the folder listings. Two builds: one on
// Windows with the library's own path joins, one on Linux (for game folders
// run under Wine or Proton) that reads the same texts the way Windows would.
#include <cstdint>
#include <string>
#include <vector>

namespace check {

// What a path names on disk.
enum class PathKind {
  None,    // nothing, or nothing that can be reached
  File,    // a file
  Folder,  // a folder
};

struct Listed {
  std::string name;
  uint64_t size = 0;
  bool folder = false;
  // The game cannot open the file under this name: on Windows its wide name
  // has characters outside the ANSI code page (`name` then holds what the
  // game sees, with '?' for them); on Linux it has bytes outside ASCII, or
  // characters that Windows names cannot hold.
  bool notInCodePage = false;
};

struct Joined {
  enum class Status {
    Ok,            // formed: `path` holds it
    TooLong,       // the library would not form this path: it passes 259 characters
    Unresolvable,  // an absolute Windows path that has no meaning on this system
  };
  Status status = Status::Ok;
  std::string path;  // the path on this system (Ok only)
};

// The path separator that the joins write.
extern const char kSeparator;

// The folder given on the command line as an absolute path without a
// trailing separator; empty when it cannot be formed.
std::string AbsoluteFolder(const std::string& argument);

// A file or folder name joined to a folder.
Joined JoinName(const std::string& folder, const std::string& name);

// A path text of korvalin.xml as the library resolves it: relative to `base`
// (the product folder) unless it is absolute by the Windows rule (it starts
// with a backslash, or its second character is a colon). On Linux a relative
// one is read with backslashes as separators and "." and ".." taken out, as
// the Windows join does; an absolute one is followed as Wine does: Z:\ is
// "/", another drive letter is $WINEPREFIX/dosdevices/<letter>: when
// WINEPREFIX is set (else it cannot be resolved), and a path that starts with
// a backslash lies on the drive of `base`. A path the game would see as
// longer than 259 characters is TooLong.
Joined JoinConfigured(const std::string& base, const std::string& text);

// The path as it exists on disk. Windows finds names without regard to
// letter case; on Linux each missing part is looked up again that way, as
// Wine does. Answers `path` unchanged when nothing matches.
std::string OnDisk(const std::string& path);

// The path as the game sees it: itself on Windows; on Linux the Windows path
// that Wine gives it (Z:\ and the folder's parts with backslashes, or the
// drive of $WINEPREFIX/dosdevices that holds it). Path limits are measured on
// this text.
std::string GameSeenPath(const std::string& path);

PathKind KindOf(const std::string& path, uint64_t* size = nullptr);

// The time of the last change of a file, in seconds since 1970-01-01 UTC;
// false when there is no such file.
bool FileTime(const std::string& path, int64_t* seconds);

// Every entry of a folder but "." and "..", in the order in which the
// library's listing meets them: the system's order on Windows; on Linux the
// order of Wine's listing, by name with letter case set aside. False when the
// folder cannot be listed.
bool ListFolder(const std::string& folder, std::vector<Listed>* entries);

// The lead bytes of double-byte characters, as the library cuts stadium
// names: the ANSI code page's on Windows; null on Linux, where the code page
// that Wine gives the game is not known (names are taken as single-byte).
// Makes `folder` and the folders above it that are missing. True when it
// exists as a folder afterwards.
bool MakeFolders(const std::string& folder);

// Moves the file `from` to `to`, replacing a file at `to`. False (and `from`
// left in place) when it cannot, with the system's text for the error in
// `*reason` when `reason` is not null.
bool MoveOver(const std::string& from, const std::string& to, std::string* reason = nullptr);
bool RemoveFile(const std::string& path);

// The folder of the running program, and the current folder; empty when
// they cannot be read.
std::string ProgramFolder();
std::string CurrentFolder();

// Whether the program was started with a console of its own (a double-click
// on Windows), which closes when it ends; then WaitForKey keeps it open until
// the user presses Enter.
bool OwnConsole();
void WaitForKey();

// Linux only: the Wine prefix that holds `path`: $WINEPREFIX when set, else
// the folder above the path's drive_c when a dosdevices folder lies beside
// it; empty when none.
std::string WinePrefixOf(const std::string& path);
// Linux only: the ANSI code page that Wine gives the programs of `prefix`:
// its system.reg's, else the locale's (LC_ALL, LC_CTYPE, LANG), else 1252.
int AnsiCodePage(const std::string& prefix);
// Linux only: whether the game under Wine can open a file of this Linux
// name (UTF-8) in `codePage`.
bool NameInCodePage(const std::string& name, int codePage);

using LeadByteTest = bool (*)(unsigned char);
LeadByteTest LeadBytes();

}  // namespace check
