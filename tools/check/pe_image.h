#pragma once
// A 32-bit Portable Executable file read from its bytes, as the system's
// loader would map it: the headers and the sections placed at their
// addresses, and the import and export tables. Every offset, address and
// count that the file gives is checked before it is followed, so that a file
// cut short or made to lie is refused with a reason and never read outside
// its bytes. Not thread-safe: one reader per object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace check {

// One function of an export table: its ordinal, and its name when it is
// exported by name (one entry per name; empty for an ordinal alone).
struct PeExport {
  uint32_t ordinal = 0;
  std::string name;
};

// One function of an import table.
struct PeImport {
  std::string library;      // the DLL's name as the file writes it ("DINPUT8.dll")
  std::string name;         // empty when imported by ordinal
  uint32_t ordinal = 0;     // by ordinal: the ordinal (0 to 65535)
  bool byOrdinal = false;
};

class PeImage {
 public:
  // At most this many functions (or names) in one export table, or imported
  // functions in one import table; more is taken for a lying table.
  static constexpr uint32_t kMaxTableEntries = 0x10000;
  // The longest name read (a DLL or function name); a longer one, or one
  // without its closing zero, makes the table unreadable.
  static constexpr uint32_t kMaxNameLength = 4096;

  // False when `bytes` is no 32-bit Portable Executable (the headers or the
  // section table are cut short, or another machine's format); `*why` says
  // why, and nothing may be read.
  bool Parse(std::string bytes, std::string* why);

  uint32_t ImageBase() const { return imageBase_; }

  // Copies `size` bytes of the mapped image at `rva` (an address relative to
  // the image base) to `out`. The part of a section past its file data reads
  // as zeros. False when any byte lies in no header or section, or past the
  // end of the file; `out` may then be partly written.
  bool ReadRva(uint64_t rva, uint8_t* out, size_t size) const;

  // The functions of the export table, in ordinal order; an export whose
  // address is 0 (a gap in the ordinals) is left out. True with none when
  // the file has no export table. False, with `*why` set and `*exports`
  // empty, when the table cannot be read whole.
  bool Exports(std::vector<PeExport>* exports, std::string* why) const;

  // Every function of the import table (not the delay-load one), in the
  // file's order. True with none when the file has no import table. False,
  // with `*why` set and `*imports` empty, when the table cannot be read whole.
  bool Imports(std::vector<PeImport>* imports, std::string* why) const;

 private:
  struct Section {
    // As mapped: `size` bytes from `address` (its size in memory, to the
    // section alignment), the first `fileSize` of them from `fileOffset`.
    uint32_t address, size, fileOffset, fileSize;
  };
  struct Directory {
    uint32_t address = 0, size = 0;
  };
  bool ReadByte(uint64_t rva, uint8_t* out) const;
  bool Read32(uint64_t rva, uint32_t* out) const;
  bool Read16(uint64_t rva, uint32_t* out) const;
  bool ReadName(uint64_t rva, std::string* out) const;

  std::string bytes_;
  uint32_t imageBase_ = 0;
  uint32_t headerSize_ = 0;
  std::vector<Section> sections_;
  Directory exportTable_;
  Directory importTable_;
  mutable size_t lastSection_ = 0;  // where the last read was found: reads run in order
};

// Whether an import of `library` names the DLL `fileName` ("dinput8.dll"):
// letter case set aside, and ".dll" added to a name without a dot, as the
// loader does.
bool SameLibrary(const std::string& library, const std::string& fileName);

}  // namespace check
