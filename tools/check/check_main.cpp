// korvalin-check: why a mod is or is not picked up. See Usage below.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/check/check_fs.h"
#include "tools/check/checker.h"

namespace {

const char kUsage[] =
    "Usage: korvalin-check [--json] [GAME_FOLDER]\n"
    "\n"
    "Reads a game folder the way korvalin.dll reads it when the game starts, and\n"
    "changes nothing. GAME_FOLDER is the folder of the game's executable: it holds\n"
    "korvalin\\korvalin.xml and img\\. Without it, the folder that holds\n"
    "korvalin-check is checked when it holds korvalin\\ or img\\, else the current\n"
    "folder. Started from a double-click (a console window of its own), it waits\n"
    "for Enter before the window closes.\n"
    "\n"
    "It reports the configuration's parse result (with line and column), each\n"
    "module on or off with its resolved settings, each list file's entries and\n"
    "what would be cut, and for every .afs archive in img the patch files that\n"
    "would replace its entries and every file that would not be used, with the\n"
    "reason.\n"
    "\n"
    "Game build: every .exe in GAME_FOLDER (but korvalin's own tools) is read\n"
    "from disk, and the bytes at the eleven code sites that korvalin writes over\n"
    "are compared with the supported game build's, as korvalin does in the\n"
    "running game. It says \"supported game build\", or lists each site that\n"
    "differs with the expected and the found bytes, and shows GameCheck.\n"
    "\n"
    "Loading: korvalin.dll, korvalin-launch.exe and the DLLs named like one of\n"
    "korvalin's proxies. For each of korvalin's proxies, its export table is\n"
    "read, and each game .exe's imports from that DLL name: how many the proxy\n"
    "exports, and every function it does not (the game would not start with\n"
    "that proxy).\n"
    "\n"
    "Exit status:\n"
    "  0  everything put there is used as intended (warnings and information\n"
    "     may still be shown).\n"
    "  1  something put there is not used as intended: korvalin.xml missing,\n"
    "     unreadable, not well formed, or without KORVALIN/Configuration; an\n"
    "     enabled list module whose list file is not named, cannot be resolved or\n"
    "     loaded, or lacks its elements; list entries that would be cut; a speed\n"
    "     ratio the library refuses; with AFSPatch on: an archive the library\n"
    "     refuses, a patch folder that cannot be resolved, formed or listed, a\n"
    "     file in a patch folder that would be ignored (bad name, entry out of\n"
    "     range, path too long, a folder) or that the game cannot open (a name\n"
    "     outside its code page); no executable that is the supported game\n"
    "     build, or one whose code differs at some of the sites; korvalin's proxy\n"
    "     without korvalin.dll, with an export table that cannot be read, or\n"
    "     without a function that a game .exe imports from it.\n"
    "  2  the command line is wrong, or GAME_FOLDER does not exist or is not a\n"
    "     folder (with --json a JSON object {format, exitCode, error} is written).\n"
    "Warnings (likely mistakes that load anyway) and information (a patch file\n"
    "that an earlier patch folder or file shadows: that is how mods are layered)\n"
    "do not change the exit status.\n"
    "\n"
    "Paths: relative paths of korvalin.xml are taken inside the korvalin folder,\n"
    "as the library does. On Linux (a game run under Wine or Proton) backslashes\n"
    "are separators, names are found without regard to letter case, Z:\\ is /, and\n"
    "other drive letters are found in $WINEPREFIX/dosdevices when WINEPREFIX is\n"
    "set. Path lengths are measured on the path the game sees (Z:\\...). The files\n"
    "of one patch folder are taken in the system's listing order on Windows, and\n"
    "on Linux in Wine's: by name, letter case set aside. The first file for an\n"
    "entry wins. Control characters in names are shown as \\xNN.\n"
    "\n"
    "--json writes one JSON object instead of the text:\n"
    "  format          \"korvalin-check 2\"\n"
    "  gameFolder, productFolder, exitCode,\n"
    "  problems[], warnings[], notes[]  each {code, message, module, archive, file}\n"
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
    "    watch         (archives) true when watch=\"1\"\n"
    "    patchFolders  (archives) [{configured, path, problem, exists}]\n"
    "  gameBuild       {gameCheck, executables [{file, path, unreadable, build\n"
    "                   (supported, changed, unknown, unreadable),\n"
    "                   sites [{address, matches, expected, found}]}]}\n"
    "  img             {path, exists}\n"
    "  archives        [{file, path, table, entries, names [] (the archive's name\n"
    "                   table, null without one), blockSize, scanned,\n"
    "                   folders [{configured, folder, outcome}],\n"
    "                   registered [{entry, name, folder, size, archiveSize}],\n"
    "                   ignored [{name, folder, size, entry, reason, detail}]}]\n"
    "  loading         {plugIn, launcher, proxies [{name, path, korvalin, chain,\n"
    "                   lastStart [], exports (how many; null when not read),\n"
    "                   exportsUnreadable, games [{file, path, unreadable,\n"
    "                   imported, covered, missing [{name, ordinal}]}]}]}\n"
    "Absent values are null. Texts that are not valid UTF-8 have each byte from\n"
    "0x80 up written as \\u00XX.\n"
    "\n"
    "Codes of problems, warnings and notes (stable; the message may change):\n"
    "  config-not-loaded config-no-root list-not-named list-path list-not-loaded\n"
    "  list-no-root list-no-selector list-cut speed-ratio-refused\n"
    "  patch-folder-path patch-folder-not-listed archive-refused\n"
    "  patch-file-ignored patch-file-too-large patch-file-not-in-code-page\n"
    "  proxy-without-plug-in game-build-unknown game-code-changed\n"
    "  proxy-lacks-import proxy-exports-unreadable\n"
    "                                                   (problems)\n"
    "  list-empty list-utf8 speed-ratio-text module-unknown module-enable\n"
    "  module-repeated no-modules patch-folder-missing patch-folder-empty\n"
    "  no-patch-folder no-img no-archives archive-refused (AFSPatch off)\n"
    "  patch-file-empty patch-file-name-confusion chain-without-proxy\n"
    "  module-watch game-imports-unreadable\n"
    "                                                   (warnings)\n"
    "  patch-file-shadowed                              (notes)\n";

int Finish(int code, bool wait) {
  std::fflush(stdout);
  if (wait) check::WaitForKey();
  return code;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "korvalin-check: %s (korvalin-check --help tells more)\n", message.c_str());
  return 2;
}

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
    } else if (arg[0] == '-' && arg[1] != '\0') {
      // A folder whose name starts with '-' is given after "--".
      return UsageError(std::string("unknown option ") + check::Printable(arg));
    } else if (!haveFolder) {
      folder = arg;
      haveFolder = true;
    } else {
      return UsageError("one game folder only");
    }
  }
  const bool wait = check::OwnConsole();
  if (!haveFolder) folder = check::DefaultGameFolder(check::ProgramFolder(), check::CurrentFolder());
  check::Report report;
  std::string error;
  if (!check::RunCheck(folder, &report, &error)) {
    if (json) {
      std::fputs(check::ErrorJson(error).c_str(), stdout);
    } else {
      std::fprintf(stderr, "korvalin-check: %s\n", error.c_str());
    }
    return Finish(2, wait);
  }
  if (json) {
    std::fputs(check::ToJson(report).c_str(), stdout);
  } else {
    check::WriteText(report, stdout);
  }
  return Finish(report.ExitCode(), wait);
}
