#include "tools/check/pe_image.h"

#include <algorithm>
#include <utility>

#include "common/ascii_case.h"
#include "common/little_endian.h"

namespace check {
namespace {

// A little-endian field of the headers; the caller has checked that it lies
// in `b`.
uint32_t Le32(const std::string& b, size_t at) { return ReadLe32(reinterpret_cast<const uint8_t*>(b.data()) + at); }
uint32_t Le16(const std::string& b, size_t at) { return ReadLe16(reinterpret_cast<const uint8_t*>(b.data()) + at); }

// Sets `*fault` to `kind` found at `at`; answers false for the caller to
// return.
bool Fail(PeFault* fault, PeFaultKind kind, uint64_t at) {
  *fault = PeFault();
  fault->kind = kind;
  fault->at = at;
  return false;
}

// Optional header (32-bit): where its fields lie.
constexpr size_t kImageBaseField = 28;
constexpr size_t kSectionAlignmentField = 32;
constexpr size_t kFileAlignmentField = 36;
constexpr size_t kHeaderSizeField = 60;
constexpr size_t kDirectoryCountField = 92;
constexpr size_t kDirectories = 96;
constexpr uint32_t kExportDirectory = 0;
constexpr uint32_t kImportDirectory = 1;

// Export directory: its fields, 40 bytes in all.
constexpr uint32_t kExportOrdinalBase = 16;
constexpr uint32_t kExportFunctionCount = 20;
constexpr uint32_t kExportNameCount = 24;
constexpr uint32_t kExportFunctions = 28;
constexpr uint32_t kExportNames = 32;
constexpr uint32_t kExportNameOrdinals = 36;

// Import descriptor: its fields, 20 bytes in all.
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kImportNameList = 0;  // the lookup list; 0 when only the slots hold the names
constexpr uint32_t kImportLibrary = 12;
constexpr uint32_t kImportSlots = 16;
constexpr uint32_t kImportByOrdinal = 0x80000000u;

}  // namespace

// As the loader maps a section: its data starts at its file offset rounded
// down to the file alignment, and it takes its size in memory (a size of 0
// stands for the file data's) rounded up to the section alignment: file data
// past that is not mapped, and what the file data does not fill reads as
// zeros.
PeImage::Section PeImage::AsMapped(Section section, uint32_t fileAlignment, uint32_t sectionAlignment) {
  auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (powerOfTwo(fileAlignment)) section.fileOffset &= ~(fileAlignment - 1);
  if (section.size == 0) section.size = section.fileSize;
  if (powerOfTwo(sectionAlignment)) {
    const uint64_t rounded = (uint64_t{section.size} + sectionAlignment - 1) & ~uint64_t{sectionAlignment - 1};
    section.size = rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded);
  }
  if (section.fileSize > section.size) section.fileSize = section.size;
  return section;
}

bool PeImage::Parse(std::string bytes, PeFault* fault) {
  bytes_ = std::move(bytes);
  sections_.clear();
  exportTable_ = Directory();
  importTable_ = Directory();
  lastSection_ = 0;
  if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z') return Fail(fault, PeFaultKind::NotAProgram, 0);
  const uint32_t nt = Le32(bytes_, 0x3C);
  if (nt > bytes_.size() || bytes_.size() - nt < 24 + 96 || Le32(bytes_, nt) != 0x00004550) {
    return Fail(fault, PeFaultKind::NotAProgram, nt);
  }
  const uint32_t sectionCount = Le16(bytes_, nt + 6);
  const uint32_t optionalSize = Le16(bytes_, nt + 20);
  const size_t optional = size_t{nt} + 24;
  if (Le16(bytes_, optional) != 0x10B) return Fail(fault, PeFaultKind::Not32Bit, optional);
  imageBase_ = Le32(bytes_, optional + kImageBaseField);
  headerSize_ = Le32(bytes_, optional + kHeaderSizeField);
  const size_t table = optional + optionalSize;
  if (table + size_t{40} * sectionCount > bytes_.size()) return Fail(fault, PeFaultKind::SectionTableCut, table);
  const uint32_t sectionAlignment = Le32(bytes_, optional + kSectionAlignmentField);
  const uint32_t fileAlignment = Le32(bytes_, optional + kFileAlignmentField);
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const size_t at = table + 40 * size_t{i};
    Section section = {Le32(bytes_, at + 12), Le32(bytes_, at + 8), Le32(bytes_, at + 20), Le32(bytes_, at + 16)};
    sections_.push_back(AsMapped(section, fileAlignment, sectionAlignment));
  }
  // The tables' places, where the optional header holds them; a directory
  // it does not hold is absent, as for the loader.
  const uint32_t directoryCount = Le32(bytes_, optional + kDirectoryCountField);
  auto directory = [&](uint32_t index) {
    Directory d;
    const size_t at = optional + kDirectories + 8 * size_t{index};
    if (index < directoryCount && at + 8 <= table && at + 8 <= bytes_.size()) {
      d.address = Le32(bytes_, at);
      d.size = Le32(bytes_, at + 4);
    }
    return d;
  };
  exportTable_ = directory(kExportDirectory);
  importTable_ = directory(kImportDirectory);
  *fault = PeFault();
  return true;
}

bool PeImage::ReadByte(uint64_t rva, uint8_t* out) const {
  if (rva < headerSize_) {
    if (rva >= bytes_.size()) return false;
    *out = static_cast<uint8_t>(bytes_[static_cast<size_t>(rva)]);
    return true;
  }
  for (size_t k = 0; k < sections_.size(); ++k) {
    // The section of the last read first: tables and names are read in order.
    const size_t i = k == 0 ? lastSection_ : (k <= lastSection_ ? k - 1 : k);
    if (i >= sections_.size()) continue;
    const Section& s = sections_[i];
    if (rva < s.address || rva - s.address >= s.size) continue;
    lastSection_ = i;
    const uint64_t within = rva - s.address;
    if (within >= s.fileSize) {
      *out = 0;  // past the file data: zeros in the mapped image
      return true;
    }
    const uint64_t at = uint64_t{s.fileOffset} + within;
    if (at >= bytes_.size()) return false;
    *out = static_cast<uint8_t>(bytes_[static_cast<size_t>(at)]);
    return true;
  }
  return false;
}

bool PeImage::ReadRva(uint64_t rva, uint8_t* out, size_t size) const {
  for (size_t i = 0; i < size; ++i) {
    if (!ReadByte(rva + i, out + i)) return false;
  }
  return true;
}

bool PeImage::Read32(uint64_t rva, uint32_t* out) const {
  uint8_t b[4];
  if (!ReadRva(rva, b, 4)) return false;
  *out = ReadLe32(b);
  return true;
}

bool PeImage::Read16(uint64_t rva, uint32_t* out) const {
  uint8_t b[2];
  if (!ReadRva(rva, b, 2)) return false;
  *out = ReadLe16(b);
  return true;
}

bool PeImage::ReadName(uint64_t rva, std::string* out) const {
  out->clear();
  for (uint32_t i = 0; i <= kMaxNameLength; ++i) {
    uint8_t c = 0;
    if (!ReadByte(rva + i, &c)) return false;
    if (c == 0) return true;
    out->push_back(static_cast<char>(c));
  }
  return false;
}

bool PeImage::Exports(std::vector<PeExport>* exports, PeFault* fault) const {
  exports->clear();
  *fault = PeFault();
  if (exportTable_.address == 0) return true;
  const uint64_t d = exportTable_.address;
  uint32_t base = 0, functionCount = 0, nameCount = 0, functions = 0, names = 0, nameOrdinals = 0;
  if (!Read32(d + kExportOrdinalBase, &base) || !Read32(d + kExportFunctionCount, &functionCount) ||
      !Read32(d + kExportNameCount, &nameCount) || !Read32(d + kExportFunctions, &functions) ||
      !Read32(d + kExportNames, &names) || !Read32(d + kExportNameOrdinals, &nameOrdinals)) {
    return Fail(fault, PeFaultKind::ExportTableOutside, d);
  }
  if (functionCount > kMaxTableEntries || nameCount > kMaxTableEntries) {
    Fail(fault, PeFaultKind::ExportCountTooLarge, d);
    fault->functions = functionCount;
    fault->names = nameCount;
    return false;
  }
  std::vector<uint32_t> addresses(functionCount);
  for (uint32_t i = 0; i < functionCount; ++i) {
    const uint64_t at = functions + uint64_t{4} * i;
    if (!Read32(at, &addresses[i])) return Fail(fault, PeFaultKind::ExportFunctionsOutside, at);
  }
  std::vector<std::pair<uint32_t, std::string>> named;  // (function index, name)
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint32_t nameAddress = 0, index = 0;
    std::string name;
    const uint64_t at = names + uint64_t{4} * i;
    if (!Read32(at, &nameAddress) || !Read16(nameOrdinals + uint64_t{2} * i, &index) ||
        !ReadName(nameAddress, &name)) {
      return Fail(fault, PeFaultKind::ExportNamesOutside, at);
    }
    if (index >= functionCount) {
      Fail(fault, PeFaultKind::ExportPastFunctions, at);
      fault->name = name;
      fault->functions = functionCount;
      return false;
    }
    named.emplace_back(index, std::move(name));
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const std::pair<uint32_t, std::string>& a, const std::pair<uint32_t, std::string>& b) {
                     return a.first < b.first;
                   });
  size_t n = 0;
  for (uint32_t i = 0; i < functionCount; ++i) {
    const bool exported = addresses[i] != 0;
    bool anyName = false;
    for (; n < named.size() && named[n].first == i; ++n) {
      anyName = true;
      if (exported) exports->push_back({base + i, named[n].second});
    }
    if (exported && !anyName) exports->push_back({base + i, std::string()});
  }
  return true;
}

bool PeImage::Imports(std::vector<PeImport>* imports, PeFault* fault) const {
  imports->clear();
  *fault = PeFault();
  if (importTable_.address == 0) return true;
  for (uint64_t d = importTable_.address;; d += kImportDescriptorSize) {
    uint32_t nameList = 0, library = 0, slots = 0;
    if (d - importTable_.address >= uint64_t{kImportDescriptorSize} * kMaxTableEntries) {
      imports->clear();
      return Fail(fault, PeFaultKind::ImportTableUnended, d);
    }
    if (!Read32(d + kImportNameList, &nameList) || !Read32(d + kImportLibrary, &library) ||
        !Read32(d + kImportSlots, &slots)) {
      imports->clear();
      return Fail(fault, PeFaultKind::ImportTableOutside, d);
    }
    if (library == 0 || slots == 0) return true;
    PeImport import;
    if (!ReadName(library, &import.library)) {
      imports->clear();
      return Fail(fault, PeFaultKind::ImportLibraryOutside, library);
    }
    if (!ReadImportList(nameList != 0 ? nameList : slots, import, imports, fault)) {
      imports->clear();
      return false;
    }
  }
}

// The functions of one DLL's list at `list`, appended to `imports`.
bool PeImage::ReadImportList(uint64_t list, PeImport import, std::vector<PeImport>* imports,
                             PeFault* fault) const {
  for (uint64_t at = list;; at += 4) {
    uint32_t entry = 0;
    PeFaultKind kind = PeFaultKind::None;
    if (!Read32(at, &entry)) {
      kind = PeFaultKind::ImportListOutside;
    } else if (entry == 0) {
      return true;
    } else if (imports->size() >= kMaxTableEntries) {
      kind = PeFaultKind::ImportCountTooLarge;
    } else {
      import.byOrdinal = (entry & kImportByOrdinal) != 0;
      import.ordinal = import.byOrdinal ? (entry & 0xFFFF) : 0;
      import.name.clear();
      if (!import.byOrdinal && !ReadName(uint64_t{entry} + 2, &import.name)) kind = PeFaultKind::ImportNameOutside;
    }
    if (kind != PeFaultKind::None) {
      Fail(fault, kind, at);
      fault->library = import.library;
      return false;
    }
    imports->push_back(import);
  }
}

std::string PeFaultText(const PeFault& fault) {
  switch (fault.kind) {
    case PeFaultKind::None: return std::string();
    case PeFaultKind::NotAProgram: return "not a Windows program";
    case PeFaultKind::Not32Bit: return "not a 32-bit program";
    case PeFaultKind::SectionTableCut: return "its section table is cut short";
    case PeFaultKind::ExportTableOutside: return "its export table lies outside the file";
    case PeFaultKind::ExportCountTooLarge:
      return "its export table claims " + std::to_string(fault.functions) + " functions and " +
             std::to_string(fault.names) + " names, more than a DLL can export";
    case PeFaultKind::ExportFunctionsOutside: return "its list of exported functions lies outside the file";
    case PeFaultKind::ExportNamesOutside: return "its list of exported names lies outside the file";
    case PeFaultKind::ExportPastFunctions:
      return "its export of \"" + fault.name + "\" points past its " + std::to_string(fault.functions) +
             " functions";
    case PeFaultKind::ImportTableUnended: return "its import table does not end";
    case PeFaultKind::ImportTableOutside: return "its import table lies outside the file";
    case PeFaultKind::ImportLibraryOutside: return "the name of a DLL it imports from lies outside the file";
    case PeFaultKind::ImportListOutside:
      return "its list of functions imported from " + fault.library + " lies outside the file";
    case PeFaultKind::ImportCountTooLarge:
      return "its import table lists more than " + std::to_string(PeImage::kMaxTableEntries) + " functions";
    case PeFaultKind::ImportNameOutside:
      return "the name of a function it imports from " + fault.library + " lies outside the file";
  }
  return "unknown";
}

bool SameLibrary(const std::string& library, const std::string& fileName) {
  std::string name = library;
  if (name.find('.') == std::string::npos) name += ".dll";
  return SameNoCase(name, fileName);
}

}  // namespace check
