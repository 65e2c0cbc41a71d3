#pragma once
// The archive and patch files that the Windows benchmarks of the archive
// module register: an archive of `entries` 16-byte entries and one patch file
// for each entry, patch_<n>.bin of 16 to 79 bytes.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Such an archive where the read path looks for it: <tag>-<process id>.afs in
// the img folder beside this program, its patch files in the folder of that
// name in a temporary patch folder. The archive and the patch folder are
// deleted with this object.
class ImgArchive {
 public:
  ImgArchive(const std::string& tag, uint32_t entries)
      : name_(tag + "-" + std::to_string(GetCurrentProcessId()) + ".afs"),
        path_(testsupport::BinFolder() + "\\img\\" + name_),
        patches_(tag) {
    CreateDirectoryA((testsupport::BinFolder() + "\\img").c_str(), nullptr);
    const std::string folder = patches_ / name_;
    CreateDirectoryA(folder.c_str(), nullptr);
    written_ = WriteArchiveAndPatchFiles(path_, folder, entries);
  }
  ~ImgArchive() { DeleteFileA(path_.c_str()); }
  ImgArchive(const ImgArchive&) = delete;
  ImgArchive& operator=(const ImgArchive&) = delete;

  // Whether the archive and every patch file were written.
  bool Written() const { return written_; }
  // The archive's path as the game names it when it opens the archive.
  std::string HostPath() const { return "D:\\game\\img\\" + name_; }
  // The patch folders to register the archive with: the one that holds its
  // patch files.
  std::vector<std::string> PatchFolders() const { return {patches_.Path()}; }

 private:
  std::string name_;
  std::string path_;
  testsupport::TempFolder patches_;
  bool written_ = false;
};

}  // namespace bench
