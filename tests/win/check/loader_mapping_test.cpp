// The checker reads a game executable as the system's loader maps it: on the
// two hand-made files where a plain reading of the file differs, the bytes
// that Windows maps are the bytes the checker's reader gives.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "support/loader_mapping.h"
#include "support/win_fixture.h"
#include "tools/check/pe_image.h"

using testsupport::TempFolder;

TEST(LoaderMapping, TheCheckersReaderGivesTheBytesTheLoaderMaps) {
  TempFolder folder("mapping");
  int n = 0;
  for (const testsupport::LoaderMappingCase& c : testsupport::LoaderMappingCases()) {
    SCOPED_TRACE(c.what);
    const std::string path = folder / ("game" + std::to_string(++n) + ".exe");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
    std::fclose(file);
    // Mapped as an image, neither started nor relocated.
    const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "the loader refuses the file: error " << GetLastError();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t{3});
    check::PeImage image;
    std::string why;
    ASSERT_TRUE(image.Parse(c.bytes, &why)) << why;
    // The code section's start, and site 7 with the bytes around it.
    const uint32_t site = testsupport::kGameExeSite7 - testsupport::kGameExeBase;
    for (const uint32_t rva : {site & ~0xFFFu, site - 0x10}) {
      uint8_t read[0x20] = {};
      ASSERT_TRUE(image.ReadRva(rva, read, sizeof(read))) << std::hex << rva;
      for (size_t i = 0; i < sizeof(read); ++i) {
        EXPECT_EQ(read[i], base[rva + i]) << "rva 0x" << std::hex << rva + i;
      }
    }
    if (c.unmapped != 0) {
      // Past the mapped size the file's bytes are not in the image: the
      // checker gives none, and the loader zeros or nothing.
      const uint32_t rva = c.unmapped - testsupport::kGameExeBase;
      uint8_t byte = 0;
      EXPECT_FALSE(image.ReadRva(rva, &byte, 1));
      MEMORY_BASIC_INFORMATION info = {};
      ASSERT_NE(VirtualQuery(base + rva, &info, sizeof(info)), 0u);
      const bool readable = info.State == MEM_COMMIT && (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0;
      for (uint32_t i = 0; readable && i < 8; ++i) EXPECT_EQ(base[rva + i], 0) << "rva 0x" << std::hex << rva + i;
    }
    FreeLibrary(module);
  }
}
