// Opening an archive against listing its patch folder.
//
// An archive of 10,000 entries and a patch folder holding one patch file for
// each entry are made in a temporary folder. Then, in the same process and
// in alternation, the program times AfsArchive::Open of that archive (the
// table read and the whole folder indexed) and a bare FindFirstFileA /
// FindNextFileA listing of the same folder, and prints the median of each
// and their ratio. The target is a ratio of at most 1.5: indexing should
// cost little beside the listing that it cannot avoid.
//
//   afs_open_bench.exe [entries] [repetitions]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "bench/win/bench_archive.h"
#include "bench/win/bench_timing.h"
#include "support/afs_writer.h"
#include "support/win_fixture.h"

namespace {

using bench::Median;
using bench::Now;
using testsupport::RemoveTree;

// The listing that Open cannot do without: every name of the folder that
// matches the pattern, with its size.
std::size_t ListFolder(const std::string& folder, uint64_t* sizes) {
  std::size_t count = 0;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((folder + "\\*_*.*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    ++count;
    *sizes += data.nFileSizeLow;
  } while (FindNextFileA(h, &data));
  FindClose(h);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;
  if (entries == 0 || repetitions <= 0) {
    std::fprintf(stderr, "usage: afs_open_bench.exe [entries] [repetitions]\n");
    return 2;
  }

  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof(temp), temp);
  const std::string root =
      std::string(temp) + "korvalin-afs-open-bench-" + std::to_string(GetCurrentProcessId());
  const std::string archivePath = root + "\\X.afs";
  const std::string patches = root + "\\patches";
  const std::string folder = patches + "\\X.afs";
  RemoveTree(root);
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA(patches.c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);

  if (!bench::WriteArchiveAndPatchFiles(archivePath, folder, entries)) return 1;

  const std::vector<std::string> folders = {patches};
  std::vector<double> openTimes, listTimes;
  uint64_t sink = 0;
  bool allIndexed = true;
  // One round of each first, unmeasured, so that both find the folder warm.
  for (int round = -1; round < repetitions; ++round) {
    double t0 = Now();
    const std::size_t listed = ListFolder(folder, &sink);
    double t1 = Now();
    AfsArchive archive;
    const bool opened = archive.Open(0, archivePath.c_str(), folders);
    double t2 = Now();
    allIndexed = allIndexed && opened && listed == entries && archive.IsPatched(0) &&
                 archive.IsPatched(static_cast<int32_t>(entries - 1));
    if (round >= 0) {
      listTimes.push_back(t1 - t0);
      openTimes.push_back(t2 - t1);
    }
  }
  RemoveTree(root);

  if (!allIndexed) {
    std::fprintf(stderr, "Open did not index every patch file\n");
    return 1;
  }
  const double open = Median(openTimes), list = Median(listTimes);
  std::printf("entries and patch files: %u, repetitions: %d\n", entries, repetitions);
  std::printf("listing of the folder (FindFirstFileA/FindNextFileA): median %.3f ms\n", list * 1e3);
  std::printf("AfsArchive::Open (table and index):                    median %.3f ms\n", open * 1e3);
  std::printf("ratio Open / listing: %.2f (target at most 1.50)\n", open / list);
  return 0;
}
