// The naming of an entry with the patch folders watched and nothing changed,
// against the same naming without `watch`: the cost that watching adds to
// every entry the game loads (a tick-count compare; the look at the folders'
// notifications runs at most once every 250 ms per archive).
//
// The program makes two game folders for the synthetic host (synthhost.exe
// and korvalin.dll beside it), alike but for the `watch` attribute: an
// archive in img\ and a patch folder holding one patch file for it. Each
// synthetic game loads the library, registers the archive and names one of
// its entries again and again through the game's call site. The two run in
// turn, several times; each side is the best of its rounds, and the program
// prints the nanoseconds per naming of both, the difference and the ratio.
// Where 32-bit code runs only under emulation (qemu), the nanoseconds are the
// emulator's: then the ratio says more than the difference, and the output
// says so. On a busy machine the two processes differ by more than the cost
// looked for, so the program also times, in its own process and in turn,
// what watching adds to a naming when nothing changed: the gate in front of
// the look (PatchFolderCheckDue), with watching on and off.
//
//   afs_naming_bench.exe [namings per round] [rounds] [passes]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "afs/patch_watch.h"
#include "support/afs_writer.h"
#include "support/synth_host.h"

namespace {

constexpr uint32_t kText = static_cast<uint32_t>(synth::kScratch) + 0x1000;

struct Side {
  testsupport::SynthHost host;
  double best = 1e30;

  Side(const char* tag, bool watch) : host(tag) {
    const std::string product = host.Game().ProductFolder();
    CreateDirectoryA((host.Game() / "img").c_str(), nullptr);
    testsupport::WriteFileBytes(host.Game() / "img\\X.afs", testsupport::AfsNumberedImage(16));
    CreateDirectoryA((product + "\\mods").c_str(), nullptr);
    CreateDirectoryA((product + "\\mods\\X.afs").c_str(), nullptr);
    testsupport::WriteFileBytes(product + "\\mods\\X.afs\\ab_12.bin", std::string(5000, 'p'));
    host.Game().WriteConfig(std::string("<KORVALIN><Configuration><Modules>") +
                            "<Module name=\"AFSPatch\" enable=\"1\"" + (watch ? " watch=\"1\"" : "") +
                            "><PatchFolder>mods</PatchFolder></Module></Modules></Configuration></KORVALIN>");
  }

  bool Run(unsigned count, int rounds) {
    std::vector<std::string> commands = {
        "load", "pokes " + testsupport::Hex32(kText) + " X.afs",
        "run archiveopen edi=3 esi=0x0BEC0000 eax=" + testsupport::Hex32(kText)};
    for (int i = 0; i < rounds; ++i) commands.push_back("namebench " + std::to_string(count) + " 3 5");
    testsupport::SynthOutput out = host.Run(commands);
    if (!out.Ok()) {
      std::printf("synthhost failed:\n%s\n", out.Output().c_str());
      return false;
    }
    for (const std::string& line : out.LinesOf("namebench")) {
      if (testsupport::SynthField(line, "site") != "detour") {
        std::printf("the detour was not installed:\n%s\n", out.Output().c_str());
        return false;
      }
      best = std::min(best, std::atof(testsupport::SynthField(line, "ns").c_str()));
    }
    return true;
  }
};

// Nanoseconds per call of the gate of archive 3, with watching on or off.
double GateNs(bool on, unsigned count) {
  SetPatchFolderWatch(on);
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  volatile unsigned due = 0;
  QueryPerformanceCounter(&start);
  for (unsigned i = 0; i < count; ++i) due = due + (PatchFolderCheckDue(3) ? 1u : 0u);
  QueryPerformanceCounter(&stop);
  SetPatchFolderWatch(false);
  const double seconds =
      static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  return count ? seconds * 1e9 / count : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 200000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int passes = argc > 3 ? std::atoi(argv[3]) : 2;
  Side off("namebench-off", false);
  Side on("namebench-on", true);
  for (int pass = 0; pass < passes; ++pass) {
    if (!off.Run(count, rounds) || !on.Run(count, rounds)) return 1;
  }
  const bool emulated = GetEnvironmentVariableA("QEMU_GUEST_BASE", nullptr, 0) != 0;
  std::printf("naming of an entry through the game's call, %u namings, best of %d rounds x %d passes%s\n",
              count, rounds, passes,
              emulated ? " (EMULATED: 32-bit code runs under qemu; the ratio says more)" : "");
  std::printf("  without watch           %8.2f ns per naming\n", off.best);
  std::printf("  watch, nothing changed  %8.2f ns per naming\n", on.best);
  std::printf("  added                   %8.2f ns, ratio %.3f\n", on.best - off.best, on.best / off.best);

  double gateOff = 1e30, gateOn = 1e30;
  for (int round = 0; round < rounds * passes; ++round) {
    gateOff = std::min(gateOff, GateNs(false, count));
    gateOn = std::min(gateOn, GateNs(true, count));
  }
  std::printf("what watching adds to a naming when nothing changed, in one process, best of %d:\n",
              rounds * passes);
  std::printf("  gate, watch off          %8.2f ns per naming\n", gateOff);
  std::printf("  gate, watch on           %8.2f ns per naming\n", gateOn);
  std::printf("  added                    %8.2f ns\n", gateOn - gateOff);
  return 0;
}
