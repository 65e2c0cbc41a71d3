// The music and stadium selectors in a test program: Load where the host's
// tables are not there, and Load onto stand-in tables mapped at the host's
// addresses (when the process has those addresses free).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/little_endian.h"
#include "music/music_selector.h"
#include "patch/host_addresses.h"
#include "stadium/fixed_patches.h"
#include "stadium/stadium_selector.h"
#include "support/win_fixture.h"
#include "tables/string_area.h"

using testsupport::TempFolder;
using testsupport::WriteFileBytes;

namespace {

const char kMusicList[] =
    "<KORVALIN><MusicSelector>"
    "<Music name=\"Anthem\" artist=\"Band\" index=\"7\"/>"
    "<Music artist=\"Band\" index=\"-1\"/>"
    "</MusicSelector></KORVALIN>";

const char kStadiumList[] =
    "<KORVALIN><StadiumSelector>"
    "<Stadium name=\"Arena\" continent=\"Europe\" city=\"Munich\" audience=\"66,000\" "
    "licensed=\"300\"/>"
    "</StadiumSelector></KORVALIN>";

uintptr_t PageOf(uintptr_t address) { return address & ~uintptr_t{0xFFF}; }

// Pages committed at a fixed address for the length of a test, or nothing
// when the address range is taken in this process. A reservation starts on a
// 64 KB boundary, so the pages from that boundary up are committed.
class FixedPages {
 public:
  FixedPages(uintptr_t address, size_t size)
      : start_(PageOf(address)), end_(PageOf(address + size + 0xFFF)) {
    uintptr_t base = address & ~uintptr_t{0xFFFF};
    base_ = VirtualAlloc(reinterpret_cast<void*>(base), end_ - base, MEM_RESERVE | MEM_COMMIT,
                         PAGE_READWRITE);
  }
  ~FixedPages() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  bool Ok() const { return base_ != nullptr; }
  // Gives the pages that hold the range the given protection.
  void Protect(DWORD protection) {
    DWORD old;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(start_), end_ - start_, protection, &old));
  }

 private:
  uintptr_t start_;
  uintptr_t end_;
  void* base_ = nullptr;
};

DWORD ProtectionAt(uintptr_t address) {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info));
  return info.Protect;
}

bool Mapped(uintptr_t address) {
  MEMORY_BASIC_INFORMATION info = {};
  return VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)) != 0 &&
         info.State == MEM_COMMIT;
}

class SelectorTest : public ::testing::Test {
 protected:
  SelectorTest() : dir_("tables") {
    WriteFileBytes(dir_ / "music.xml", kMusicList);
    WriteFileBytes(dir_ / "stadium.xml", kStadiumList);
  }
  std::string MusicPath() const { return dir_ / "music.xml"; }
  std::string StadiumPath() const { return dir_ / "stadium.xml"; }
  TempFolder dir_;
};

TEST_F(SelectorTest, LoadFailsWhereTheHostTablesAreNotThere) {
  if (Mapped(host::kMusicTable) || Mapped(host::kStadiumTable)) {
    GTEST_FAIL() << "cannot run: this process has memory at the host's table addresses";
  }
  MusicSelector music;
  EXPECT_EQ(music.Load(MusicPath().c_str()), 0);
  StadiumSelector stadium;
  EXPECT_EQ(stadium.Load(StadiumPath().c_str()), 0);
  EXPECT_NE(music.Strings(), nullptr);
  EXPECT_NE(stadium.Strings(), nullptr);
}

TEST_F(SelectorTest, LoadFailsOnAMissingFileOrAWrongRoot) {
  FixedPages music(host::kMusicTable, 600);
  FixedPages stadium(host::kStadiumTable, 6372);
  WriteFileBytes(dir_ / "wrong.xml", "<MusicSelector><Music name=\"x\"/></MusicSelector>");
  const std::string paths[] = {dir_ / "missing.xml", dir_ / "wrong.xml", ""};
  for (const std::string& path : paths) {
    MusicSelector m;
    EXPECT_EQ(m.Load(path.c_str()), 0) << path;
    StadiumSelector s;
    EXPECT_EQ(s.Load(path.c_str()), 0) << path;
  }
  if (music.Ok()) {
    const uint8_t* table = reinterpret_cast<const uint8_t*>(host::kMusicTable);
    for (size_t i = 0; i < 600; ++i) ASSERT_EQ(table[i], 0) << i;
  }
}

TEST_F(SelectorTest, MusicLoadWritesTheTableBackAndRestoresItsProtection) {
  FixedPages pages(host::kMusicTable, 600);
  if (!pages.Ok()) GTEST_FAIL() << "cannot run: the music table's address is taken in this process";
  uint8_t* table = reinterpret_cast<uint8_t*>(host::kMusicTable);
  for (size_t i = 0; i < 600; ++i) table[i] = static_cast<uint8_t>(i + 1);
  uint8_t before[600];
  std::memcpy(before, table, sizeof(before));
  pages.Protect(PAGE_READONLY);

  auto* selector = new MusicSelector();
  EXPECT_EQ(selector->Load(MusicPath().c_str()), 1);
  const char* area = selector->Strings();
  uint32_t areaAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(area));
  delete selector;  // the area stays

  EXPECT_EQ(ProtectionAt(host::kMusicTable), static_cast<DWORD>(PAGE_READONLY));
  EXPECT_EQ(table[0] | table[1] << 8, 7);
  EXPECT_EQ(table[2], before[2]);
  EXPECT_EQ(table[3], before[3]);
  EXPECT_EQ(ReadLe32(table + 4), areaAddress);
  EXPECT_EQ(ReadLe32(table + 8), areaAddress + 7);
  EXPECT_EQ(std::string(area), "Anthem");
  EXPECT_EQ(std::string(area + 7), "Band");
  // Record 1: its own copy of the artist, the title pointer kept.
  EXPECT_EQ(table[12] | table[13] << 8, 0xFFFF);
  EXPECT_EQ(ReadLe32(table + 16), ReadLe32(before + 16));
  EXPECT_EQ(ReadLe32(table + 20), areaAddress + 12);
  EXPECT_EQ(std::string(area + 12), "Band");
  EXPECT_EQ(std::memcmp(table + 24, before + 24, 600 - 24), 0);
}

TEST_F(SelectorTest, StadiumLoadWritesTheTableBackAndRestoresItsProtection) {
  FixedPages pages(host::kStadiumTable, 6372);
  if (!pages.Ok()) GTEST_FAIL() << "cannot run: the stadium table's address is taken in this process";
  uint8_t* table = reinterpret_cast<uint8_t*>(host::kStadiumTable);
  std::memset(table, 0xEE, 6372);
  pages.Protect(PAGE_EXECUTE_READ);

  StadiumSelector selector;
  EXPECT_EQ(selector.Load(StadiumPath().c_str()), 1);
  uint32_t areaAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(selector.Strings()));

  EXPECT_EQ(ProtectionAt(host::kStadiumTable), static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(table[0], 44);
  EXPECT_EQ(table[1], 0xEE);
  EXPECT_EQ(ReadLe32(table + 8), 66u);
  EXPECT_EQ(ReadLe32(table + 12), 0xEEEEEEEEu);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table + 113)), "Arena");
  EXPECT_EQ(table[119], 0xEE);
  EXPECT_EQ(ReadLe32(table + 216), areaAddress);
  EXPECT_EQ(ReadLe32(table + 224), 0xEEEEEEEEu);
  EXPECT_EQ(ReadLe32(table + 232), areaAddress + 7);
  EXPECT_EQ(std::string(selector.Strings() + 7), "Munich");
  for (size_t i = 236; i < 6372; ++i) ASSERT_EQ(table[i], 0xEE) << i;
}

TEST_F(SelectorTest, TablesThatCannotBeMadeWritableAreLeftAlone) {
  // A read-only view of a section cannot be made PAGE_READWRITE. Views start
  // on a 64 KB boundary.
  uintptr_t base = host::kMusicTable & ~uintptr_t{0xFFFF};
  DWORD size = static_cast<DWORD>(PageOf(host::kMusicTable + 600 + 0xFFF) - base);
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, size,
                                      nullptr);
  ASSERT_NE(section, nullptr);
  void* view = MapViewOfFileEx(section, FILE_MAP_READ, 0, 0, size, reinterpret_cast<void*>(base));
  if (view == nullptr) {
    CloseHandle(section);
    GTEST_FAIL() << "cannot run: the music table's address is taken in this process";
  }
  DWORD old = 0;
  bool refused = !VirtualProtect(reinterpret_cast<void*>(host::kMusicTable), 600,
                                 PAGE_READWRITE, &old);
  if (refused) {
    MusicSelector selector;
    EXPECT_EQ(selector.Load(MusicPath().c_str()), 0);
    const uint8_t* table = reinterpret_cast<const uint8_t*>(host::kMusicTable);
    for (size_t i = 0; i < 600; ++i) ASSERT_EQ(table[i], 0) << i;
  }
  UnmapViewOfFile(view);
  CloseHandle(section);
  if (!refused) GTEST_FAIL() << "cannot run: this system lets a read-only view be made writable";
}


}  // namespace
