#include "tools/check/pe_image.h"

#include <algorithm>
#include <utility>

namespace check {
namespace {

// A little-endian field of the headers; the caller has checked that it lies
// in `b`.
uint32_t Le(const std::string& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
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

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool PeImage::Parse(std::string bytes, std::string* why) {
  bytes_ = std::move(bytes);
  sections_.clear();
  exportTable_ = Directory();
  importTable_ = Directory();
  lastSection_ = 0;
  if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z') {
    *why = "not a Windows program";
    return false;
  }
  const uint32_t nt = Le(bytes_, 0x3C, 4);
  if (nt > bytes_.size() || bytes_.size() - nt < 24 + 96 || Le(bytes_, nt, 4) != 0x00004550) {
    *why = "not a Windows program";
    return false;
  }
  const uint32_t sectionCount = Le(bytes_, nt + 6, 2);
  const uint32_t optionalSize = Le(bytes_, nt + 20, 2);
  const size_t optional = size_t{nt} + 24;
  if (Le(bytes_, optional, 2) != 0x10B) {
    *why = "not a 32-bit program";
    return false;
  }
  imageBase_ = Le(bytes_, optional + kImageBaseField, 4);
  headerSize_ = Le(bytes_, optional + kHeaderSizeField, 4);
  const size_t table = optional + optionalSize;
  if (table + size_t{40} * sectionCount > bytes_.size()) {
    *why = "its section table is cut short";
    return false;
  }
  // As the loader maps a section: its data starts at its file offset
  // rounded down to the file alignment, and it takes its size in memory (a
  // size of 0 stands for the file data's) rounded up to the section
  // alignment: file data past that is not mapped, and what the file data
  // does not fill reads as zeros.
  const uint32_t sectionAlignment = Le(bytes_, optional + kSectionAlignmentField, 4);
  const uint32_t fileAlignment = Le(bytes_, optional + kFileAlignmentField, 4);
  auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const size_t at = table + 40 * size_t{i};
    Section section = {Le(bytes_, at + 12, 4), Le(bytes_, at + 8, 4), Le(bytes_, at + 20, 4), Le(bytes_, at + 16, 4)};
    if (powerOfTwo(fileAlignment)) section.fileOffset &= ~(fileAlignment - 1);
    if (section.size == 0) section.size = section.fileSize;
    if (powerOfTwo(sectionAlignment)) {
      const uint64_t rounded = (uint64_t{section.size} + sectionAlignment - 1) & ~uint64_t{sectionAlignment - 1};
      section.size = rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded);
    }
    if (section.fileSize > section.size) section.fileSize = section.size;
    sections_.push_back(section);
  }
  // The tables' places, where the optional header holds them; a directory
  // it does not hold is absent, as for the loader.
  const uint32_t directoryCount = Le(bytes_, optional + kDirectoryCountField, 4);
  auto directory = [&](uint32_t index) {
    Directory d;
    const size_t at = optional + kDirectories + 8 * size_t{index};
    if (index < directoryCount && at + 8 <= table && at + 8 <= bytes_.size()) {
      d.address = Le(bytes_, at, 4);
      d.size = Le(bytes_, at + 4, 4);
    }
    return d;
  };
  exportTable_ = directory(kExportDirectory);
  importTable_ = directory(kImportDirectory);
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
  *out = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

bool PeImage::Read16(uint64_t rva, uint32_t* out) const {
  uint8_t b[2];
  if (!ReadRva(rva, b, 2)) return false;
  *out = uint32_t{b[0]} | uint32_t{b[1]} << 8;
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

bool PeImage::Exports(std::vector<PeExport>* exports, std::string* why) const {
  exports->clear();
  if (exportTable_.address == 0) return true;
  const uint64_t d = exportTable_.address;
  uint32_t base = 0, functionCount = 0, nameCount = 0, functions = 0, names = 0, nameOrdinals = 0;
  if (!Read32(d + kExportOrdinalBase, &base) || !Read32(d + kExportFunctionCount, &functionCount) ||
      !Read32(d + kExportNameCount, &nameCount) || !Read32(d + kExportFunctions, &functions) ||
      !Read32(d + kExportNames, &names) || !Read32(d + kExportNameOrdinals, &nameOrdinals)) {
    *why = "its export table lies outside the file";
    return false;
  }
  if (functionCount > kMaxTableEntries || nameCount > kMaxTableEntries) {
    *why = "its export table claims " + std::to_string(functionCount) + " functions and " +
           std::to_string(nameCount) + " names, more than a DLL can export";
    return false;
  }
  std::vector<uint32_t> addresses(functionCount);
  for (uint32_t i = 0; i < functionCount; ++i) {
    if (!Read32(functions + uint64_t{4} * i, &addresses[i])) {
      *why = "its list of exported functions lies outside the file";
      return false;
    }
  }
  std::vector<std::pair<uint32_t, std::string>> named;  // (function index, name)
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint32_t nameAddress = 0, index = 0;
    std::string name;
    if (!Read32(names + uint64_t{4} * i, &nameAddress) || !Read16(nameOrdinals + uint64_t{2} * i, &index) ||
        !ReadName(nameAddress, &name)) {
      *why = "its list of exported names lies outside the file";
      return false;
    }
    if (index >= functionCount) {
      *why = "its export of \"" + name + "\" points past its " + std::to_string(functionCount) + " functions";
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

bool PeImage::Imports(std::vector<PeImport>* imports, std::string* why) const {
  imports->clear();
  if (importTable_.address == 0) return true;
  for (uint64_t d = importTable_.address;; d += kImportDescriptorSize) {
    uint32_t nameList = 0, library = 0, slots = 0;
    if (d - importTable_.address >= uint64_t{kImportDescriptorSize} * kMaxTableEntries) {
      imports->clear();
      *why = "its import table does not end";
      return false;
    }
    if (!Read32(d + kImportNameList, &nameList) || !Read32(d + kImportLibrary, &library) ||
        !Read32(d + kImportSlots, &slots)) {
      imports->clear();
      *why = "its import table lies outside the file";
      return false;
    }
    if (library == 0 || slots == 0) return true;
    PeImport import;
    if (!ReadName(library, &import.library)) {
      imports->clear();
      *why = "the name of a DLL it imports from lies outside the file";
      return false;
    }
    const uint64_t list = nameList != 0 ? nameList : slots;
    for (uint64_t at = list;; at += 4) {
      uint32_t entry = 0;
      if (!Read32(at, &entry)) {
        imports->clear();
        *why = "its list of functions imported from " + import.library + " lies outside the file";
        return false;
      }
      if (entry == 0) break;
      if (imports->size() >= kMaxTableEntries) {
        imports->clear();
        *why = "its import table lists more than " + std::to_string(kMaxTableEntries) + " functions";
        return false;
      }
      import.byOrdinal = (entry & kImportByOrdinal) != 0;
      import.ordinal = import.byOrdinal ? (entry & 0xFFFF) : 0;
      import.name.clear();
      if (!import.byOrdinal && !ReadName(uint64_t{entry} + 2, &import.name)) {
        imports->clear();
        *why = "the name of a function it imports from " + import.library + " lies outside the file";
        return false;
      }
      imports->push_back(import);
    }
  }
}

bool SameLibrary(const std::string& library, const std::string& fileName) {
  std::string name = library;
  if (name.find('.') == std::string::npos) name += ".dll";
  if (name.size() != fileName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Lower(name[i]) != Lower(fileName[i])) return false;
  }
  return true;
}

}  // namespace check
