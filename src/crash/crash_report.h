#pragma once
// The text of one crash report in korvalin\crash.txt: what stopped the game,
// where, on which thread, and the patch files read last. Made in a buffer of
// the caller's, without allocating and without the C library's formatting
// (which may take locks that the crashing thread holds), so that a thread
// that stopped anywhere can write it.
#include <cstddef>
#include <cstdint>

#include "crash/recent_reads.h"

namespace crash {

// The kind of module an address lies in.
enum class ModuleKind {
  Game,      // the game's program
  Korvalin,  // korvalin.dll
  System,    // a DLL of the system folder
  Other,     // any other DLL
  None,      // no module: memory that no program or DLL maps
};

struct CrashTime {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct CrashFacts {
  CrashTime time;
  uint32_t code = 0;
  uint32_t address = 0;
  ModuleKind module = ModuleKind::None;
  const char* moduleName = "";  // the module's file name; "" when unknown
  uint32_t moduleOffset = 0;    // the address's offset in the module
  uint32_t thread = 0;
  const PatchRead* reads = nullptr;  // newest first
  size_t readCount = 0;
  // Per read: whether its load was still under way on the crashing thread.
  const bool* inProgress = nullptr;
};

// Writes the report into `out` (room for `capacity` bytes, at least 1) as
// lines ended by CR LF, terminated; answers its length. A report that does
// not fit is cut at a line's end with a last line that says so.
size_t FormatCrashReport(const CrashFacts& facts, char* out, size_t capacity);

// The one log line that points at the report, without its line end:
// "korvalin: the game stopped on exception C0000005 at 004D1F00; ...".
size_t FormatCrashLogLine(const CrashFacts& facts, const char* reportPath, char* out,
                          size_t capacity);

// A text that is built in a fixed buffer and cut where it is full.
class FixedText {
 public:
  FixedText(char* buffer, size_t capacity) : text_(buffer), room_(capacity) {
    if (room_ > 0) text_[0] = '\0';
  }
  FixedText& Add(const char* text);
  FixedText& Hex8(uint32_t value);  // eight digits, capital letters
  FixedText& Decimal(uint32_t value);
  FixedText& Signed(int32_t value);
  FixedText& TwoDigits(uint32_t value);
  size_t Length() const { return used_; }
  // Whether everything added so far fitted.
  bool Whole() const { return !cut_; }
  // Back to `length` bytes (a length this text had).
  void CutTo(size_t length);

 private:
  char* text_;
  size_t room_;
  size_t used_ = 0;
  bool cut_ = false;
};

}  // namespace crash
