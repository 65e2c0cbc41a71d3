// The checker's PE reader: what it answers for files cut short or made to
// lie, as a kind and a place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/little_endian.h"
#include "support/dll_image.h"
#include "support/game_exe.h"
#include "tools/check/pe_image.h"

using check::PeFault;
using check::PeFaultKind;

namespace {

std::string With32(std::string bytes, uint32_t at, uint32_t value) {
  WriteLe32(reinterpret_cast<uint8_t*>(&bytes[at]), value);
  return bytes;
}

// A file, and the fault the reader must answer for it and where.
struct FaultCase {
  const char* what;
  std::string bytes;
  PeFaultKind kind;
  uint64_t at;
};

uint32_t Get32(const std::string& bytes, uint32_t at) {
  return ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

}  // namespace

TEST(PeImage, AnExportTableThatCannotBeReadIsAKindAndAPlace) {
  const std::string good = testsupport::DllImage({{1, "DirectInput8Create"}, {2, "DllCanUnloadNow"}});
  // The DLL's one section lies at 0x1000 in memory and 0x200 in the file.
  auto fileOffset = [](uint32_t rva) { return rva - 0x1000 + 0x200; };
  const uint32_t directory = 0x1000;
  const uint32_t names = Get32(good, testsupport::kDllExportNames);
  const uint32_t lastName = Get32(good, fileOffset(names) + 4);
  std::string unended = good;
  for (uint32_t i = fileOffset(lastName); i < testsupport::kDllFileSize; ++i) unended[i] = 'z';
  const FaultCase cases[] = {
      {"a whole table", good, PeFaultKind::None, 0},
      {"cut inside the export directory", good.substr(0, testsupport::kDllExportDirectory + 8),
       PeFaultKind::ExportTableOutside, directory},
      {"a count that lies", With32(good, testsupport::kDllExportNameCount, 0x7FFFFFFF),
       PeFaultKind::ExportCountTooLarge, directory},
      {"the functions outside every section", With32(good, testsupport::kDllExportFunctions, 0x7FFFFF00),
       PeFaultKind::ExportFunctionsOutside, 0x7FFFFF00},
      {"the names outside every section", With32(good, testsupport::kDllExportNames, 0xFFFFFFFC),
       PeFaultKind::ExportNamesOutside, 0xFFFFFFFC},
      {"a name without its end", unended, PeFaultKind::ExportNamesOutside, names + 4},
      {"fewer functions than the names point at", With32(good, testsupport::kDllExportFunctionCount, 1),
       PeFaultKind::ExportPastFunctions, names + 4},
  };
  for (const FaultCase& c : cases) {
    check::PeImage image;
    PeFault fault;
    ASSERT_TRUE(image.Parse(c.bytes, &fault)) << c.what;
    std::vector<check::PeExport> exports;
    EXPECT_EQ(image.Exports(&exports, &fault), c.kind == PeFaultKind::None) << c.what;
    EXPECT_EQ(fault.kind, c.kind) << c.what;
    EXPECT_EQ(fault.at, c.at) << c.what;
    EXPECT_EQ(exports.size(), c.kind == PeFaultKind::None ? 2u : 0u) << c.what;
  }
}

TEST(PeImage, AFileThatIsNoProgramIsAKindAndAPlace) {
  const std::string good = testsupport::DllImage({{1, "DirectInput8Create"}});
  const uint32_t nt = Get32(good, 0x3C);
  const FaultCase cases[] = {
      {"no DOS header", std::string(100, 'x'), PeFaultKind::NotAProgram, 0},
      {"no PE signature", std::string("MZ") + std::string(100, 'x'), PeFaultKind::NotAProgram, 0x78787878},
      {"a 64-bit program", With32(good, nt + 24, 0x20B), PeFaultKind::Not32Bit, nt + 24},
      {"a section table past the end", good.substr(0, nt + 24 + 0xE0 + 20), PeFaultKind::SectionTableCut,
       nt + 24 + 0xE0},
  };
  for (const FaultCase& c : cases) {
    check::PeImage image;
    PeFault fault;
    EXPECT_FALSE(image.Parse(c.bytes, &fault)) << c.what;
    EXPECT_EQ(fault.kind, c.kind) << c.what;
    EXPECT_EQ(fault.at, c.at) << c.what;
  }
}

TEST(PeImage, AnImportTableThatCannotBeReadNamesItsLibrary) {
  const uint32_t second = testsupport::kGameExeImports + 20;
  const std::vector<testsupport::ImportedLibrary> dinput = {{"DINPUT8.dll", {{"DirectInput8Create", 0}}}};
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, std::string>> changes;
    PeFaultKind kind;
    std::string library;
  } cases[] = {
      {"a whole table", {}, PeFaultKind::None, ""},
      {"a DLL name outside the image", {{second + 12, "\xF0\xFF\xFF\x7F"}}, PeFaultKind::ImportLibraryOutside, ""},
      {"a function list outside the image",
       {{second + 0, "\xF0\xFF\xFF\x7F"}},
       PeFaultKind::ImportListOutside,
       "DINPUT8.dll"},
  };
  for (const Case& c : cases) {
    check::PeImage image;
    PeFault fault;
    ASSERT_TRUE(image.Parse(testsupport::GameExe(c.changes, nullptr, dinput), &fault)) << c.what;
    std::vector<check::PeImport> imports;
    EXPECT_EQ(image.Imports(&imports, &fault), c.kind == PeFaultKind::None) << c.what;
    EXPECT_EQ(fault.kind, c.kind) << c.what;
    EXPECT_EQ(fault.library, c.library) << c.what;
    EXPECT_EQ(imports.empty(), c.kind != PeFaultKind::None) << c.what;
  }
}

// The sentences the checker prints for the reader's faults, the place's
// details in them where the fault has any.
TEST(PeFaultText, SaysEachFaultInTheCheckersWords) {
  auto fault = [](PeFaultKind kind) {
    PeFault f;
    f.kind = kind;
    f.library = "DINPUT8.dll";
    f.name = "DllCanUnloadNow";
    f.functions = 2;
    f.names = 2147483647;
    return f;
  };
  struct Case {
    PeFaultKind kind;
    const char* text;
  } cases[] = {
      {PeFaultKind::None, ""},
      {PeFaultKind::NotAProgram, "not a Windows program"},
      {PeFaultKind::Not32Bit, "not a 32-bit program"},
      {PeFaultKind::SectionTableCut, "its section table is cut short"},
      {PeFaultKind::ExportTableOutside, "its export table lies outside the file"},
      {PeFaultKind::ExportCountTooLarge,
       "its export table claims 2 functions and 2147483647 names, more than a DLL can export"},
      {PeFaultKind::ExportFunctionsOutside, "its list of exported functions lies outside the file"},
      {PeFaultKind::ExportNamesOutside, "its list of exported names lies outside the file"},
      {PeFaultKind::ExportPastFunctions, "its export of \"DllCanUnloadNow\" points past its 2 functions"},
      {PeFaultKind::ImportTableUnended, "its import table does not end"},
      {PeFaultKind::ImportTableOutside, "its import table lies outside the file"},
      {PeFaultKind::ImportLibraryOutside, "the name of a DLL it imports from lies outside the file"},
      {PeFaultKind::ImportListOutside, "its list of functions imported from DINPUT8.dll lies outside the file"},
      {PeFaultKind::ImportCountTooLarge, "its import table lists more than 65536 functions"},
      {PeFaultKind::ImportNameOutside, "the name of a function it imports from DINPUT8.dll lies outside the file"},
  };
  for (const Case& c : cases) EXPECT_EQ(check::PeFaultText(fault(c.kind)), c.text) << static_cast<int>(c.kind);
}
