// korvalin-check: why a mod is or is not picked up. See Usage below.
#include <cstdio>
#include <cstring>
#include <string>

#include "checker.h"

namespace {

const char kUsage[] =
    "Usage: korvalin-check [--json] GAME_FOLDER\n"
    "\n"
    "Reads a game folder the way korvalin.dll reads it when the game starts, and\n"
    "changes nothing. GAME_FOLDER is the folder of the game's executable: it holds\n"
    "korvalin\\korvalin.xml and img\\.\n"
    "\n"
    "It reports the configuration's parse result (with line and column), each\n"
    "module on or off with its resolved settings, each list file's entries and\n"
    "what would be cut, and for every .afs archive in img the patch files that\n"
    "would replace its entries and every file that would be ignored, with the\n"
    "reason.\n"
    "\n"
    "Game build: every .exe in GAME_FOLDER (but korvalin's own tools) is read\n"
    "from disk, and the bytes at the eleven code sites that korvalin writes over\n"
    "are compared with the supported game build's, as korvalin does in the\n"
    "running game. It says \"supported game build\", or lists each site that\n"
    "differs with the expected and the found bytes, and shows GameCheck.\n"
    "\n"
    "Exit status:\n"
    "  0  everything loads.\n"
    "  1  something does not load: korvalin.xml missing, unreadable, not well\n"
    "     formed, or without KORVALIN/Configuration; an enabled list module whose\n"
    "     list file is not named, cannot be resolved or loaded, or lacks its\n"
    "     elements; list entries that would be cut (elements past the table's\n"
    "     records, stadium names over 102 bytes, texts that do not fit in the\n"
    "     string area); a speed ratio the library refuses; with AFSPatch on:\n"
    "     an archive the library refuses, a patch folder that\n"
    "     cannot be resolved, formed or listed, and any file in a patch folder\n"
    "     that would be ignored (bad name, entry out of range, shadowed by an\n"
    "     earlier folder or an earlier file of the same folder, path too long,\n"
    "     a folder); no executable that is the supported game build, or one\n"
    "     whose code differs at some of the sites.\n"
    "  2  the command line is wrong or GAME_FOLDER is not a folder.\n"
    "Warnings (a Module name that matches no module, enable other than \"1\" or\n"
    "\"0\", a missing patch folder, no img folder, ...) do not change the exit\n"
    "status.\n"
    "\n"
    "Paths: relative paths of korvalin.xml are taken inside the korvalin folder,\n"
    "as the library does. On Linux (a game run under Wine or Proton) backslashes\n"
    "are separators and names are found without regard to letter case; an\n"
    "absolute Windows path (D:\\mods, \\mods) cannot be followed there and is\n"
    "reported as such. The files of one patch folder are taken in the system's\n"
    "listing order on Windows, and on Linux in Wine's: by name, letter case set\n"
    "aside. The first file for an entry wins.\n"
    "\n"
    "--json writes one JSON object instead of the text:\n"
    "  format          \"korvalin-check 1\"\n"
    "  gameFolder, productFolder, exitCode, problems[], warnings[]\n"
    "  configuration   {path, loaded, status, offset, line, column, structure,\n"
    "                   console, log, logPath}\n"
    "  modules         {MusicSelector, StadiumSelector, SpeedAdjust, AFSPatch}, each\n"
    "                  {enabled, present, ...}:\n"
    "    list          (music, stadium) {attribute, configured, path, pathProblem,\n"
    "                  loaded, status, offset, line, column, hasRoot, hasSelector,\n"
    "                  loads, elements, filled, records,\n"
    "                  stringArea {size, used, needed},\n"
    "                  entries [{element, record, attributes {}, stored {}, cut []}]}\n"
    "    ratio         (speed) {text, value, installed, accepted, used}\n"
    "    patchFolders  (archives) [{configured, path, problem, exists}]\n"
    "  gameBuild       {gameCheck, executables [{file, path, unreadable, build\n"
    "                   (supported, changed, unknown, unreadable),\n"
    "                   sites [{address, matches, expected, found}]}]}\n"
    "  img             {path, exists}\n"
    "  archives        [{file, path, table, entries, blockSize, scanned,\n"
    "                   folders [{configured, folder, outcome}],\n"
    "                   registered [{entry, name, folder, size, archiveSize}],\n"
    "                   ignored [{name, folder, size, entry, reason, detail}]}]\n"
    "Absent values are null. Texts that are not valid UTF-8 have each byte from\n"
    "0x80 up written as \\u00XX.\n";

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::string folder;
  bool haveFolder = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--json") == 0) {
      json = true;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
               std::strcmp(arg, "/?") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(arg, "--") == 0 && i + 1 < argc && !haveFolder) {
      folder = argv[++i];
      haveFolder = true;
    } else if (arg[0] == '-' && arg[1] == '-') {
      std::fprintf(stderr, "korvalin-check: unknown option %s\n\n%s", arg, kUsage);
      return 2;
    } else if (!haveFolder) {
      folder = arg;
      haveFolder = true;
    } else {
      std::fprintf(stderr, "korvalin-check: one game folder only\n\n%s", kUsage);
      return 2;
    }
  }
  if (!haveFolder) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  check::Report report;
  std::string error;
  if (!check::RunCheck(folder, &report, &error)) {
    std::fprintf(stderr, "korvalin-check: %s\n", error.c_str());
    return 2;
  }
  if (json) {
    std::fputs(check::ToJson(report).c_str(), stdout);
  } else {
    check::WriteText(report, stdout);
  }
  std::fflush(stdout);
  return report.ExitCode();
}
