// How long a file-read job of the game waits while an archive is registered.
//
// An archive of 10,000 entries is put into the img folder beside this
// program, with a patch folder that holds one patch file for each entry.
// One thread runs the read redirection of a file-read job in a loop, as the
// game's job dispatch does on its threads, and keeps the longest time one
// call took. First it runs alone (the baseline: what a call costs when no
// archive is being registered); then the main thread registers the archive
// again and again, as the game's archive-open site does. The program prints
// the longest wait of a job in both phases, the median time of a
// registration, and the ratio of the longest wait during registrations to a
// registration: near 1 when a job waits for whole folder scans, near 0 when
// it does not. The trace outputs are off, as in a game without debug output.
//
//   afs_register_wait_bench.exe [entries] [registrations]
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "afs/afs_archive_set.h"
#include "afs/redirect_routines.h"
#include "bench/win/bench_archive.h"
#include "bench/win/bench_jobs.h"
#include "bench/win/bench_timing.h"

using bench::Median;
using bench::Now;

int main(int argc, char** argv) {
  const uint32_t entries = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10000;
  const int registrations = argc > 2 ? std::atoi(argv[2]) : 9;
  if (entries == 0 || registrations <= 0) {
    std::fprintf(stderr, "usage: afs_register_wait_bench.exe [entries] [registrations]\n");
    return 2;
  }

  bench::ImgArchive archive("wait-bench", entries);
  if (!archive.Written()) return 1;
  const std::vector<std::string> folders = archive.PatchFolders();
  const std::string hostPath = archive.HostPath();
  // One registration first, unmeasured, so that the folder is warm.
  LoadAfs(5, hostPath.c_str(), folders);
  const bool indexed = TheArchiveSet().GetArchive(5) != nullptr &&
                       TheArchiveSet().GetArchive(5)->IsPatched(static_cast<int32_t>(entries - 1));

  // A file-read job whose request's event has no patch file bound.
  bench::FileReadJob job(0x7FFFFFF0u);
  bench::JobReader reader(job.job);
  Sleep(300);
  reader.Reset();
  Sleep(700);
  const double idle = reader.Longest();
  const uint64_t idleCalls = reader.Calls();

  reader.Reset();
  Sleep(50);
  std::vector<double> times;
  for (int r = 0; r < registrations; ++r) {
    const double t0 = Now();
    LoadAfs(5, hostPath.c_str(), folders);
    times.push_back(Now() - t0);
    Sleep(5);
  }
  const double during = reader.Longest();
  reader.Stop();

  if (!indexed) {
    std::fprintf(stderr, "the registration did not index every patch file\n");
    return 1;
  }
  const double registration = Median(times);
  std::printf("entries and patch files: %u, registrations: %d, job calls: %llu\n", entries,
              registrations, static_cast<unsigned long long>(reader.Calls()));
  std::printf("longest wait of a file-read job, no registration:      %.3f ms (%llu calls)\n",
              idle * 1e3, static_cast<unsigned long long>(idleCalls));
  std::printf("longest wait of a file-read job, during registrations: %.3f ms\n", during * 1e3);
  std::printf("registration of the archive:                          median %.3f ms\n",
              registration * 1e3);
  std::printf("ratio longest wait / registration: %.2f (near 0: jobs do not wait for scans)\n",
              during / registration);
  return 0;
}
