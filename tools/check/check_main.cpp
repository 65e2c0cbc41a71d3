// korvalin-check: why a mod is or is not picked up. See Usage below.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/check/check_fs.h"
#include "tools/check/checker.h"
#include "tools/check/report_words.h"

namespace {

const char kUsage[] =
    "Usage: korvalin-check [--json] [--html FILE] [GAME_FOLDER]\n"
    "       korvalin-check --version\n"
    "\n"
    "Reads a game folder the way korvalin.dll reads it when the game starts, and\n"
    "changes nothing. GAME_FOLDER is the folder of the game's executable: it holds\n"
    "korvalin\\korvalin.xml and img\\. Without it, the folder that holds\n"
    "korvalin-check is checked when it holds korvalin\\ or img\\, else the current\n"
    "folder. Started from a double-click (a console window of its own), it also\n"
    "writes the page korvalin\\check.html, says where it is, and waits for Enter\n"
    "before the window closes.\n"
    "\n"
    "--html FILE writes the report as one page that any browser shows without\n"
    "network or script: the verdict first, then the game build, the ways of\n"
    "loading, the modules, and per archive a table of every entry with the file\n"
    "that serves it (its patch folder, its size against the entry's), the files\n"
    "it shadows, and the entries with a problem marked. The text is written as\n"
    "well, unless --json is given.\n"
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
    "     without a function that a game .exe imports from it; the launcher\n"
    "     without korvalin.dll; a folder with no game .exe and no img (not the\n"
    "     game's folder).\n"
    "  2  the command line is wrong, GAME_FOLDER does not exist or is not a\n"
    "     folder (with --json a JSON object {format, exitCode, error} is written),\n"
    "     or the --html file cannot be written.\n"
    "Warnings (likely mistakes that load anyway) and information (a patch file\n"
    "that an earlier patch folder or file shadows: that is how mods are layered)\n"
    "do not change the exit status.\n"
    "\n"
    "Paths: relative paths of korvalin.xml are taken inside the korvalin folder,\n"
    "as the library does. On Linux (a game run under Wine or Proton) backslashes\n"
    "are separators, names are found without regard to letter case, Z:\\ is /, and\n"
    "other drive letters are found in the Wine prefix's dosdevices: $WINEPREFIX,\n"
    "else the prefix that holds the game (a folder under <prefix>/drive_c/ with\n"
    "<prefix>/dosdevices beside it, seen as C:\\...). Path lengths are measured on\n"
    "the path the game sees. Names are judged in the prefix's ANSI code page (from\n"
    "its system.reg, else from the locale, else windows-1252). The files\n"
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
    "                   table, null without one), entrySizes [],\n"
    "                   blockSize, scanned,\n"
    "                   folders [{configured, folder, outcome}],\n"
    "                   registered [{entry, name, folder, size, archiveSize}],\n"
    "                   ignored [{name, folder, size, entry, reason, detail}]}]\n"
    "  loading         {plugIn, plugInVersion, launcher, logTime (of log.txt),\n"
    "                   proxies [{name, path, korvalin, version, chain,\n"
    "                   lastStart [], startTime, startOrder (last, earlier:\n"
    "                   log.txt is newer, unknown: no log.txt),\n"
    "                   exports (how many; null when not read),\n"
    "                   exportsUnreadable, games [{file, path, unreadable,\n"
    "                   imported, covered, missing [{name, ordinal}]}]}]}\n"
    "Absent values are null. Texts that are not valid UTF-8 have each byte from\n"
    "0x80 up written as \\u00XX.\n"
    "\n"
    "Codes of problems, warnings and notes (stable; the message may change):\n";

// The codes' part of the help, from the table of finding codes.
std::string CodesHelp() {
  std::string text;
  for (const check::FindingKind& kind : check::FindingTable()) {
    std::string line = std::string("  ") + kind.text;
    line.resize(line.size() < 30 ? 30 : line.size() + 1, ' ');
    text += line + check::SeverityText(kind.severity) + ": " + kind.meaning + "\n";
  }
  return text;
}

int Finish(int code, bool wait) {
  std::fflush(stdout);
  if (wait) check::WaitForKey();
  return code;
}

struct Options {
  bool json = false;
  std::string html;  // the page's file; empty for none
  std::string folder;
  bool haveFolder = false;
};

enum class Parsed {
  Run,    // check the folder
  Done,   // --help or --version was answered: exit 0
  Error,  // the command line is wrong (said on stderr): exit 2
};

Parsed UsageError(const std::string& message) {
  std::fprintf(stderr, "korvalin-check: %s (korvalin-check --help tells more)\n", message.c_str());
  return Parsed::Error;
}

Parsed ParseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--json") == 0) {
      options->json = true;
    } else if (std::strcmp(arg, "--html") == 0 && i + 1 < argc) {
      options->html = argv[++i];
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(CodesHelp().c_str(), stdout);
      return Parsed::Done;
    } else if (std::strcmp(arg, "--version") == 0) {
      std::printf("korvalin-check %s\n", KORVALIN_VERSION);
      return Parsed::Done;
    } else if (std::strcmp(arg, "--") == 0 && i + 1 < argc && !options->haveFolder) {
      options->folder = argv[++i];
      options->haveFolder = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      // A folder whose name starts with '-' is given after "--".
      return UsageError(std::string("unknown option ") + check::Printable(arg));
    } else if (!options->haveFolder) {
      options->folder = arg;
      options->haveFolder = true;
    } else {
      return UsageError("one game folder only");
    }
  }
  return Parsed::Run;
}

// A page that could be opened but not written whole (a full disk) is a
// failure as much as one that could not be opened, and says so the same way.
bool WritePage(const std::string& path, const check::Report& report) {
  bool written = false;
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    const std::string page = check::ToHtml(report);
    written = std::fwrite(page.data(), 1, page.size(), file) == page.size();
    written = std::fclose(file) == 0 && written;
  }
  if (!written) std::fprintf(stderr, "korvalin-check: cannot write %s\n", check::Printable(path).c_str());
  return written;
}

// Started by a double-click: the page goes beside korvalin.xml, and the
// window says where, so that it can be opened in a browser.
void WriteOwnPage(const check::Report& report) {
  check::MakeFolders(report.productFolder);
  const check::Joined path = check::JoinName(report.productFolder, "check.html");
  if (path.status != check::Joined::Status::Ok || !WritePage(path.path, report)) return;
  std::printf("\nThe same as a page: %s (open it in a web browser)\n", check::Printable(path.path).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const Parsed parsed = ParseArguments(argc, argv, &options);
  if (parsed != Parsed::Run) return parsed == Parsed::Done ? 0 : 2;
  const bool wait = check::OwnConsole();
  std::string folder = options.folder;
  if (!options.haveFolder) folder = check::DefaultGameFolder(check::ProgramFolder(), check::CurrentFolder());
  check::Report report;
  std::string error;
  if (!check::RunCheck(folder, &report, &error)) {
    if (options.json) {
      std::fputs(check::ErrorJson(error).c_str(), stdout);
    } else {
      std::fprintf(stderr, "korvalin-check: %s\n", error.c_str());
    }
    return Finish(2, wait);
  }
  if (options.json) {
    std::fputs(check::ToJson(report).c_str(), stdout);
  } else {
    check::WriteText(report, stdout);
  }
  if (!options.html.empty() && !WritePage(options.html, report)) return Finish(2, wait);
  if (wait) WriteOwnPage(report);
  return Finish(report.ExitCode(), wait);
}
