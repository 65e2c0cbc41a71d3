// The job dispatch site with and without its detour, for a job that is no
// file read: the cost that the archive module adds to every job of the game.
//
// The program runs the synthetic host (synthhost.exe and korvalin.dll beside
// it) in a fresh game folder with the archive module on. In that one process
// the host's dispatch site is timed as the game has it, then the library is
// loaded and the same site, now a call of the detour, is timed again, in turn
// with the detour's previous form (which saved every register and the flags
// for every job; the host keeps a copy of it as the baseline). Each side is
// the best of several rounds; the program prints the nanoseconds per dispatch
// of the three, the cost each form adds to the host's site, and the ratio of
// the two added costs. Where 32-bit code runs only under emulation (qemu), the
// nanoseconds are the emulator's: then only the ratios mean something, and the
// output says so.
//
//   afs_dispatch_bench.exe [dispatches per round] [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/synth_host.h"

int main(int argc, char** argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  testsupport::SynthHost host("dispatchbench");
  host.Game().WriteConfig(
      "<KORVALIN><Configuration><Modules><Module name=\"AFSPatch\" enable=\"1\">"
      "<PatchFolder>mods</PatchFolder></Module></Modules></Configuration></KORVALIN>");
  const std::string round = "dispatchbench " + std::to_string(count);
  std::vector<std::string> commands;
  for (int i = 0; i < rounds; ++i) commands.push_back(round);
  commands.push_back("load");
  for (int i = 0; i < rounds; ++i) {
    commands.push_back(round + " previous");
    commands.push_back(round);
  }
  testsupport::SynthOutput out = host.Run(commands);
  if (!out.Ok()) {
    std::printf("synthhost failed:\n%s\n", out.Output().c_str());
    return 1;
  }
  double hostNs = 1e30, detourNs = 1e30, previousNs = 1e30;
  for (const std::string& line : out.LinesOf("dispatchbench")) {
    double ns = std::atof(testsupport::SynthField(line, "ns").c_str());
    const std::string site = testsupport::SynthField(line, "site");
    double& best = site == "detour" ? detourNs : site == "previous" ? previousNs : hostNs;
    best = std::min(best, ns);
  }
  if (detourNs > 1e29 || previousNs > 1e29 || hostNs > 1e29) {
    std::printf("the detour was not installed:\n%s\n", out.Output().c_str());
    return 1;
  }
  const bool emulated = GetEnvironmentVariableA("QEMU_GUEST_BASE", nullptr, 0) != 0;
  const char* note =
      emulated ? " (EMULATED: 32-bit code runs under qemu; only the ratios count)" : "";
  std::printf("job dispatch, job that is no file read, %u dispatches, best of %d%s\n", count,
              rounds, note);
  std::printf("  host site         %8.2f ns per dispatch\n", hostNs);
  std::printf("  previous detour   %8.2f ns per dispatch, added %8.2f ns\n", previousNs,
              previousNs - hostNs);
  std::printf("  detour            %8.2f ns per dispatch, added %8.2f ns\n", detourNs,
              detourNs - hostNs);
  std::printf("  added cost now / before: %.2f\n", (detourNs - hostNs) / (previousNs - hostNs));
  return 0;
}
