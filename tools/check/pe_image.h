#pragma once
// A 32-bit Portable Executable file read from its bytes, as the system's
// loader would map it: the headers and the sections placed at their
// addresses, and the import and export tables. Every offset, address and
// count that the file gives is checked before it is followed, so that a file
// cut short or made to lie is refused with a fault and its place, and never
// read outside its bytes. Not thread-safe: one reader per object.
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

// Why a file, or one of its tables, cannot be read.
enum class PeFaultKind {
  None,                 // nothing is wrong
  NotAProgram,          // no DOS header, or no PE signature where it points
  Not32Bit,             // the optional header is not the 32-bit one
  SectionTableCut,      // the section table passes the end of the file
  ExportTableOutside,   // the export directory lies outside the file
  ExportCountTooLarge,  // the export table claims more than kMaxTableEntries functions or names
  ExportFunctionsOutside,  // its list of exported functions lies outside the file
  ExportNamesOutside,   // its list of exported names (or their ordinals, or a name) lies outside
  ExportPastFunctions,  // an exported name points past the table's functions
  ImportTableUnended,   // no closing descriptor within kMaxTableEntries descriptors
  ImportTableOutside,   // an import descriptor lies outside the file
  ImportLibraryOutside, // the name of a DLL imported from lies outside the file
  ImportListOutside,    // the list of functions imported from `library` lies outside
  ImportCountTooLarge,  // more than kMaxTableEntries imported functions
  ImportNameOutside,    // the name of a function imported from `library` lies outside
};

// A fault and where it was found: the kind says what, the other fields the
// place, each where the kind has one. A caller that prints it makes its own
// sentence (PeFaultText gives the checker's).
struct PeFault {
  PeFaultKind kind = PeFaultKind::None;
  uint64_t at = 0;        // the file offset (headers) or address (tables) of the read that failed
  std::string library;    // Import{List,Name}Outside: the DLL's name as the file writes it
  std::string name;       // ExportPastFunctions: the exported name
  uint32_t functions = 0; // ExportCountTooLarge, ExportPastFunctions: the table's function count
  uint32_t names = 0;     // ExportCountTooLarge: the table's name count
};

// The fault in the checker's words, e.g. "its import table does not end".
std::string PeFaultText(const PeFault& fault);

class PeImage {
 public:
  // At most this many functions (or names) in one export table, or imported
  // functions in one import table; more is taken for a lying table.
  static constexpr uint32_t kMaxTableEntries = 0x10000;
  // The longest name read (a DLL or function name); a longer one, or one
  // without its closing zero, makes the table unreadable.
  static constexpr uint32_t kMaxNameLength = 4096;

  // False when `bytes` is no 32-bit Portable Executable (the headers or the
  // section table are cut short, or another machine's format); `*fault`
  // says why, and nothing may be read.
  bool Parse(std::string bytes, PeFault* fault);

  uint32_t ImageBase() const { return imageBase_; }

  // Copies `size` bytes of the mapped image at `rva` (an address relative to
  // the image base) to `out`. The part of a section past its file data reads
  // as zeros. False when any byte lies in no header or section, or past the
  // end of the file; `out` may then be partly written.
  bool ReadRva(uint64_t rva, uint8_t* out, size_t size) const;

  // The functions of the export table, in ordinal order; an export whose
  // address is 0 (a gap in the ordinals) is left out. True with none when
  // the file has no export table. False, with `*fault` set and `*exports`
  // empty, when the table cannot be read whole.
  bool Exports(std::vector<PeExport>* exports, PeFault* fault) const;

  // Every function of the import table (not the delay-load one), in the
  // file's order. True with none when the file has no import table. False,
  // with `*fault` set and `*imports` empty, when the table cannot be read
  // whole.
  bool Imports(std::vector<PeImport>* imports, PeFault* fault) const;

 private:
  struct Section {
    // As mapped: `size` bytes from `address` (its size in memory, to the
    // section alignment), the first `fileSize` of them from `fileOffset`.
    uint32_t address, size, fileOffset, fileSize;
  };
  static Section AsMapped(Section section, uint32_t fileAlignment, uint32_t sectionAlignment);
  struct Directory {
    uint32_t address = 0, size = 0;
  };
  bool ReadByte(uint64_t rva, uint8_t* out) const;
  bool Read32(uint64_t rva, uint32_t* out) const;
  bool Read16(uint64_t rva, uint32_t* out) const;
  bool ReadName(uint64_t rva, std::string* out) const;
  bool ReadImportList(uint64_t list, PeImport import, std::vector<PeImport>* imports, PeFault* fault) const;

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
