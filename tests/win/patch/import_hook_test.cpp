#include "patch/import_hook.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/patch/protect_recorder.h"

namespace {

// ---- The test program's own import table ---------------------------------

// The import address table slot of `function` in the first descriptor of
// `library` in the image at `base`, found through the import names.
uintptr_t* FindImportSlot(uintptr_t base, const char* library, const char* function,
                          std::vector<uintptr_t>* wholeTable = nullptr) {
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
       ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), library) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<uintptr_t*>(base + d->FirstThunk);
    uintptr_t* found = nullptr;
    for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
      if (wholeTable) wholeTable->push_back(slots[i]);
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        found = &slots[i];
      }
    }
    return found;  // only the first descriptor of the library
  }
  return nullptr;
}

using CounterFn = BOOL(WINAPI*)(LARGE_INTEGER*);
CounterFn g_realCounter = nullptr;
int g_replacementCalls = 0;

// One call through the program's import entry. Kept out of line: inside one
// function the compiler may load the entry once and reuse it.
__attribute__((noinline)) BOOL CounterThroughImport(LARGE_INTEGER* count) {
  return QueryPerformanceCounter(count);
}

BOOL WINAPI CountingCounter(LARGE_INTEGER* count) {
  ++g_replacementCalls;
  return g_realCounter(count);
}

TEST(HookImport, ReplacesTheProgramsOwnImportOnly) {
  const uintptr_t image = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  std::vector<uintptr_t> before;
  uintptr_t* slot = FindImportSlot(image, "kernel32.dll", "QueryPerformanceCounter", &before);
  ASSERT_NE(slot, nullptr) << "the test program imports QueryPerformanceCounter";
  g_realCounter = reinterpret_cast<CounterFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryPerformanceCounter")));
  ASSERT_EQ(*slot, reinterpret_cast<uintptr_t>(g_realCounter));
  MEMORY_BASIC_INFORMATION infoBefore = {};
  VirtualQuery(slot, &infoBefore, sizeof(infoBefore));

  g_replacementCalls = 0;
  const uintptr_t replacement = reinterpret_cast<uintptr_t>(&CountingCounter);
  ASSERT_EQ(HookImport("Kernel32.dll", "QueryPerformanceCounter", replacement), 1);

  EXPECT_EQ(*slot, replacement);
  LARGE_INTEGER count = {};
  EXPECT_NE(CounterThroughImport(&count), 0);
  EXPECT_GE(g_replacementCalls, 1);
  EXPECT_GT(count.QuadPart, 0);
  // Everyone else still reaches the real function.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(
                GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryPerformanceCounter")),
            reinterpret_cast<uintptr_t>(g_realCounter));
  // Only that one entry changed, and the region's protection is back.
  std::vector<uintptr_t> after;
  FindImportSlot(image, "kernel32.dll", "QueryPerformanceCounter", &after);
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    ++changed;
    EXPECT_EQ(after[i], replacement) << "entry " << i;
  }
  EXPECT_EQ(changed, 1);
  MEMORY_BASIC_INFORMATION infoAfter = {};
  VirtualQuery(slot, &infoAfter, sizeof(infoAfter));
  EXPECT_EQ(infoAfter.Protect, infoBefore.Protect);

  // Put the real function back (the same hook, the other way round).
  EXPECT_EQ(HookImportEntry("KERNEL32.DLL", replacement,
                            reinterpret_cast<uintptr_t>(g_realCounter), image),
            1);
  EXPECT_EQ(*slot, reinterpret_cast<uintptr_t>(g_realCounter));
  int calls = g_replacementCalls;
  CounterThroughImport(&count);
  EXPECT_EQ(g_replacementCalls, calls);
}

TEST(HookImport, LibraryNotImportedOrFunctionMissingAnswersZero) {
  const uintptr_t image = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  std::vector<uintptr_t> before;
  FindImportSlot(image, "kernel32.dll", "QueryPerformanceCounter", &before);
  EXPECT_EQ(HookImport("korvalin-none.dll", "QueryPerformanceCounter", 0x1234), 0);
  EXPECT_EQ(HookImport("Kernel32.dll", "NoSuchFunctionAnywhere", 0x1234), 0);
  std::vector<uintptr_t> after;
  FindImportSlot(image, "kernel32.dll", "QueryPerformanceCounter", &after);
  EXPECT_EQ(after, before);
}

// ---- A small image built in memory ----------------------------------------
//
// Headers at 0, import descriptors at 0x400, names at 0x600, the import
// address tables at 0x800/0x900/0xA00 and stubs at 0x1000; the tables' page
// is read-only and the stubs' page execute-read, as in a loaded program.
constexpr uint32_t kReal = 0x11223344u;
constexpr uint32_t kOther = 0x0BADF00Du;
constexpr uint32_t kReplacement = 0x55667788u;

class FakeImage {
 public:
  // `tables` holds the import address table of each descriptor; the value
  // kStubReal / kStubOther stands for the address of a stub pushing kReal /
  // kOther.
  static constexpr uintptr_t kStubReal = 1, kStubOther = 2;

  FakeImage(const std::vector<std::string>& libraries,
            const std::vector<std::vector<uintptr_t>>& tables) {
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 0x2000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base_);
    dos->e_magic = IMAGE_DOS_SIGNATURE;
    dos->e_lfanew = 0x80;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base_ + 0x80);
    nt->Signature = IMAGE_NT_SIGNATURE;
    nt->FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
    nt->FileHeader.SizeOfOptionalHeader = sizeof(nt->OptionalHeader);
    nt->FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE;
    nt->OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR_MAGIC;
    nt->OptionalHeader.SizeOfImage = 0x2000;
    nt->OptionalHeader.SizeOfHeaders = 0x400;
    nt->OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {
        0x400, static_cast<DWORD>(sizeof(IMAGE_IMPORT_DESCRIPTOR) * (libraries.size() + 1))};

    // Stubs: push imm32; ret.
    WriteStub(0x1000, kReal);
    WriteStub(0x1010, kOther);

    auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base_ + 0x400);
    uint32_t name = 0x600;
    for (size_t i = 0; i < libraries.size(); ++i) {
      std::memcpy(base_ + name, libraries[i].c_str(), libraries[i].size() + 1);
      desc[i].Name = name;
      desc[i].FirstThunk = static_cast<DWORD>(0x800 + 0x100 * i);
      name += 0x40;
      auto* table = Table(i);
      for (size_t k = 0; k < tables[i].size(); ++k) {
        uintptr_t v = tables[i][k];
        table[k] = v == kStubReal ? Address(0x1000) : v == kStubOther ? Address(0x1010) : v;
      }
    }
    DWORD old = 0;
    VirtualProtect(base_, 0x1000, PAGE_READONLY, &old);
    VirtualProtect(base_ + 0x1000, 0x1000, PAGE_EXECUTE_READ, &old);
  }
  ~FakeImage() { VirtualFree(base_, 0, MEM_RELEASE); }

  uintptr_t Base() const { return reinterpret_cast<uintptr_t>(base_); }
  uintptr_t Address(size_t offset) const { return Base() + offset; }
  uintptr_t* Table(size_t descriptor) const {
    return reinterpret_cast<uintptr_t*>(base_ + 0x800 + 0x100 * descriptor);
  }
  std::vector<uint8_t> Bytes(size_t offset, size_t n) const {
    return std::vector<uint8_t>(base_ + offset, base_ + offset + n);
  }
  std::vector<uint8_t> All() const { return Bytes(0, 0x2000); }

 private:
  void WriteStub(size_t at, uint32_t value) {
    base_[at] = 0x68;
    std::memcpy(base_ + at + 1, &value, 4);
    base_[at + 5] = 0xC3;
  }
  uint8_t* base_;
};

DWORD ProtectionOf(uintptr_t address) {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info));
  return info.Protect;
}

TEST(HookImportEntry, ReplacesTheEntryHoldingTheRealAddress) {
  FakeImage image({"USER32.dll", "KERNEL32.dll"},
                  {{kReal, 0}, {0x0A0A0A0A, kReal, 0x0B0B0B0B, 0}});
  EXPECT_EQ(HookImportEntry("Kernel32.dll", kReal, kReplacement, image.Base()), 1);
  uintptr_t* t = image.Table(1);
  EXPECT_EQ(t[0], 0x0A0A0A0Au);
  EXPECT_EQ(t[1], kReplacement);
  EXPECT_EQ(t[2], 0x0B0B0B0Bu);
  EXPECT_EQ(image.Table(0)[0], kReal) << "another library's table is not touched";
  EXPECT_EQ(ProtectionOf(image.Address(0x800)), static_cast<DWORD>(PAGE_READONLY));
}

TEST(HookImportEntry, WritesIntoAPushStub) {
  FakeImage image({"kernel32.dll"}, {{FakeImage::kStubOther, FakeImage::kStubReal, 0}});
  const uintptr_t stubReal = image.Table(0)[1];
  EXPECT_EQ(HookImportEntry("KERNEL32.dll", kReal, kReplacement, image.Base()), 1);
  EXPECT_EQ(image.Table(0)[1], stubReal) << "the entry itself is unchanged";
  EXPECT_EQ(image.Bytes(0x1000, 6), (std::vector<uint8_t>{0x68, 0x88, 0x77, 0x66, 0x55, 0xC3}));
  EXPECT_EQ(image.Bytes(0x1010, 6), (std::vector<uint8_t>{0x68, 0x0D, 0xF0, 0xAD, 0x0B, 0xC3}));
  EXPECT_EQ(ProtectionOf(image.Address(0x1000)), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// A push stub inside a larger block of code: only the page of the pushed
// value changes for the write, and it stays executable meanwhile, so that
// host threads running the code around it do not fault.
TEST(HookImportEntry, AStubAmongCodeChangesOnlyItsOwnPageAndKeepsItExecutable) {
  auto* code = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, 0x4000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(code, nullptr);
  std::memset(code, 0xCC, 0x4000);
  uint8_t* stub = code + 0x2100;
  stub[0] = 0x68;
  std::memcpy(stub + 1, &kReal, 4);
  stub[5] = 0xC3;
  DWORD old = 0;
  VirtualProtect(code, 0x4000, PAGE_EXECUTE_READ, &old);
  FakeImage image({"KERNEL32.dll"}, {{reinterpret_cast<uintptr_t>(stub), 0}});
  {
    testsupport::ProtectRecorder recorder;
    ASSERT_TRUE(recorder.Installed());
    EXPECT_EQ(HookImportEntry("Kernel32.dll", kReal, kReplacement, image.Base()), 1);
    std::vector<testsupport::ProtectCall> calls = recorder.Take();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
      EXPECT_EQ(call.address, reinterpret_cast<uintptr_t>(stub + 1));
      EXPECT_EQ(call.size, 4u);
    }
    EXPECT_EQ(calls[0].protection, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
    EXPECT_EQ(calls[1].protection, static_cast<DWORD>(PAGE_EXECUTE_READ));
  }
  uint32_t pushed = 0;
  std::memcpy(&pushed, stub + 1, 4);
  EXPECT_EQ(pushed, kReplacement);
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(code, &info, sizeof(info));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(info.RegionSize, 0x4000u);
  VirtualFree(code, 0, MEM_RELEASE);
}

TEST(HookImportEntry, FindsNothingWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> libraries;
    std::vector<std::vector<uintptr_t>> tables;
    const char* library;
  } cases[] = {
      {"stub pushing another address", {"KERNEL32.dll"}, {{FakeImage::kStubOther, 0}},
       "Kernel32.dll"},
      {"library not imported", {"USER32.dll", "GDI32.dll"}, {{kReal, 0}, {kReal, 0}},
       "Kernel32.dll"},
      {"only the first descriptor of the library is searched",
       {"KERNEL32.dll", "USER32.dll", "kernel32.dll"}, {{kOther, 0}, {0}, {kReal, 0}},
       "Kernel32.dll"},
      {"empty table", {"KERNEL32.dll"}, {{0}}, "Kernel32.dll"},
      {"name is not a prefix match", {"KERNEL32.dll.x"}, {{kReal, 0}}, "Kernel32.dll"},
  };
  for (const Case& c : cases) {
    FakeImage image(c.libraries, c.tables);
    std::vector<uint8_t> before = image.All();
    EXPECT_EQ(HookImportEntry(c.library, kReal, kReplacement, image.Base()), 0) << c.name;
    EXPECT_EQ(image.All(), before) << c.name;
  }
}

TEST(HookImportEntry, LibraryNameIgnoresAsciiCase) {
  for (const char* asked : {"kernel32.dll", "KERNEL32.DLL", "KeRnEl32.DlL"}) {
    FakeImage image({"Kernel32.dll"}, {{kReal, 0}});
    EXPECT_EQ(HookImportEntry(asked, kReal, kReplacement, image.Base()), 1) << asked;
    EXPECT_EQ(image.Table(0)[0], kReplacement) << asked;
  }
}

TEST(HookImportEntry, ImageWithoutImportsAnswersZero) {
  FakeImage image({}, {});
  // Drop the import directory altogether.
  DWORD old = 0;
  VirtualProtect(reinterpret_cast<void*>(image.Base()), 0x1000, PAGE_READWRITE, &old);
  reinterpret_cast<IMAGE_NT_HEADERS*>(image.Address(0x80))
      ->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {0, 0};
  EXPECT_EQ(HookImportEntry("Kernel32.dll", kReal, kReplacement, image.Base()), 0);
}

}  // namespace
