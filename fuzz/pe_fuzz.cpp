// Fuzz target: the checker's reading of Portable Executable files (the
// section mapping, the export table and the import table). The input is the
// file. Whatever it holds, reading ends, stays inside the input, and answers
// either a whole table or none with a reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/check/pe_image.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "pe_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  check::PeImage image;
  check::PeFault fault;
  if (!image.Parse(std::string(reinterpret_cast<const char*>(data), size), &fault)) {
    Check(fault.kind != check::PeFaultKind::None, "a refused file without a reason");
    return 0;
  }

  std::vector<check::PeExport> exports;
  fault = check::PeFault();
  if (image.Exports(&exports, &fault)) {
    Check(fault.kind == check::PeFaultKind::None, "a read export table with a reason");
    Check(exports.size() <= 2 * size_t{check::PeImage::kMaxTableEntries}, "more exports than the limits allow");
    for (const check::PeExport& e : exports) {
      Check(e.name.size() <= check::PeImage::kMaxNameLength, "an export name past the limit");
    }
  } else {
    Check(fault.kind != check::PeFaultKind::None && exports.empty(), "an unread export table with exports or without a reason");
  }

  std::vector<check::PeImport> imports;
  fault = check::PeFault();
  if (image.Imports(&imports, &fault)) {
    Check(fault.kind == check::PeFaultKind::None, "a read import table with a reason");
    Check(imports.size() <= check::PeImage::kMaxTableEntries, "more imports than the limit");
    for (const check::PeImport& i : imports) {
      Check(i.byOrdinal ? i.name.empty() && i.ordinal <= 0xFFFF : !i.name.empty() || i.ordinal == 0,
            "an import both by name and by ordinal");
      Check(i.library.size() <= check::PeImage::kMaxNameLength, "a library name past the limit");
      check::SameLibrary(i.library, "dinput8.dll");
    }
  } else {
    Check(fault.kind != check::PeFaultKind::None && imports.empty(), "an unread import table with imports or without a reason");
  }

  // Reads anywhere, across the ends of headers and sections.
  uint8_t bytes[16];
  for (uint64_t rva : {uint64_t{0}, uint64_t{0xFFF8}, uint64_t{0xFFFFFFF8}, uint64_t{size}}) {
    image.ReadRva(rva, bytes, sizeof(bytes));
  }
  return 0;
}
