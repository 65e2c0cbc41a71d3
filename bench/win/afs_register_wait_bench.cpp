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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "afs/afs_archive_set.h"
#include "afs/redirect_routines.h"
#include "bench/win/bench_archive.h"
#include "bench/win/bench_timing.h"
#include "common/little_endian.h"
#include "patch/host_addresses.h"
#include "support/afs_writer.h"
#include "support/win_fixture.h"

namespace {

using bench::Median;
using bench::Now;

struct Reader {
  std::atomic<bool> stop{false};
  std::atomic<bool> reset{false};
  std::atomic<uint64_t> calls{0};
  // The longest call, in seconds, since the last reset.
  std::atomic<double> longest{0};
};

DWORD WINAPI ReadJobs(void* parameter) {
  Reader& reader = *static_cast<Reader*>(parameter);
  // A file-read job whose request's event has no patch file bound.
  alignas(4) uint8_t request[0x40] = {};
  alignas(4) uint8_t job[0x40] = {};
  WriteLe32(request + host::kRequestEventOffset, 0x7FFFFFF0u);
  WriteLe32(job + host::kJobRoutineOffset, static_cast<uint32_t>(host::kFileReadJobRoutine));
  WriteLe32(job + host::kJobArgumentOffset,
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request)));
  double longest = 0;
  while (!reader.stop) {
    if (reader.reset.exchange(false)) {
      longest = 0;
      reader.longest = 0;
    }
    const double t0 = Now();
    RedirectReadJob(job);
    const double t = Now() - t0;
    if (t > longest) {
      longest = t;
      reader.longest = t;
    }
    ++reader.calls;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10000;
  const int registrations = argc > 2 ? std::atoi(argv[2]) : 9;
  if (entries == 0 || registrations <= 0) {
    std::fprintf(stderr, "usage: afs_register_wait_bench.exe [entries] [registrations]\n");
    return 2;
  }

  const std::string name = "wait-bench-" + std::to_string(GetCurrentProcessId()) + ".afs";
  const std::string images = testsupport::BinFolder() + "\\img";
  CreateDirectoryA(images.c_str(), nullptr);
  const std::string archivePath = images + "\\" + name;
  testsupport::TempFolder patches("wait-bench");
  CreateDirectoryA(patches.Path().c_str(), nullptr);
  const std::string folder = patches / name;
  CreateDirectoryA(folder.c_str(), nullptr);

  if (!bench::WriteArchiveAndPatchFiles(archivePath, folder, entries)) {
    DeleteFileA(archivePath.c_str());
    return 1;
  }
  const std::vector<std::string> folders = {patches.Path()};
  const std::string hostPath = "D:\\game\\img\\" + name;
  // One registration first, unmeasured, so that the folder is warm.
  LoadAfs(5, hostPath.c_str(), folders);
  const bool indexed = TheArchiveSet().GetArchive(5) != nullptr &&
                       TheArchiveSet().GetArchive(5)->IsPatched(static_cast<int32_t>(entries - 1));

  Reader reader;
  HANDLE thread = CreateThread(nullptr, 0, ReadJobs, &reader, 0, nullptr);
  Sleep(300);
  reader.reset = true;
  Sleep(700);
  const double idle = reader.longest;
  const uint64_t idleCalls = reader.calls;

  reader.reset = true;
  Sleep(50);
  std::vector<double> times;
  for (int r = 0; r < registrations; ++r) {
    const double t0 = Now();
    LoadAfs(5, hostPath.c_str(), folders);
    times.push_back(Now() - t0);
    Sleep(5);
  }
  const double during = reader.longest;
  reader.stop = true;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  DeleteFileA(archivePath.c_str());

  if (!indexed) {
    std::fprintf(stderr, "the registration did not index every patch file\n");
    return 1;
  }
  const double registration = Median(times);
  std::printf("entries and patch files: %u, registrations: %d, job calls: %llu\n", entries,
              registrations, static_cast<unsigned long long>(reader.calls.load()));
  std::printf("longest wait of a file-read job, no registration:      %.3f ms (%llu calls)\n",
              idle * 1e3, static_cast<unsigned long long>(idleCalls));
  std::printf("longest wait of a file-read job, during registrations: %.3f ms\n", during * 1e3);
  std::printf("registration of the archive:                          median %.3f ms\n",
              registration * 1e3);
  std::printf("ratio longest wait / registration: %.2f (near 0: jobs do not wait for scans)\n",
              during / registration);
  return 0;
}
