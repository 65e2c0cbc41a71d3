#pragma once
// The archive and patch files that the Windows benchmarks of the archive
// module register: an archive of `entries` 16-byte entries and one patch file
// for each entry, patch_<n>.bin of 16 to 79 bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/afs_writer.h"
#include "support/win_fixture.h"

namespace bench {

// Writes the archive at `archivePath` and the patch files into `folder`
// (which must exist), saying so on standard output. False, with the file
// that could not be written on standard error, when one cannot be written.
inline bool WriteArchiveAndPatchFiles(const std::string& archivePath, const std::string& folder,
                                      uint32_t entries) {
  std::printf("making an archive of %u entries and %u patch files...\n", entries, entries);
  std::fflush(stdout);
  if (!testsupport::WriteFileBytes(archivePath, testsupport::AfsNumberedImage(entries, 16))) {
    std::fprintf(stderr, "cannot write %s\n", archivePath.c_str());
    return false;
  }
  for (uint32_t i = 0; i < entries; ++i) {
    const std::string file = folder + "\\patch_" + std::to_string(i) + ".bin";
    if (!testsupport::WriteFileBytes(file, std::string(16 + i % 64, 'p'))) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace bench
