// korvalin-afs: from an archive entry to a patch file. See kUsage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/afs/afs_tool.h"
#include "tools/check/check_fs.h"
#include "tools/check/checker.h"

namespace {

const char kUsage[] =
    "Usage: korvalin-afs list ARCHIVE [--json]\n"
    "       korvalin-afs extract ARCHIVE [ENTRY...] [--to FOLDER] [--force]\n"
    "       korvalin-afs --version\n"
    "\n"
    "Reads an AFS archive with korvalin.dll's own table code: an archive the\n"
    "plug-in refuses is refused here, with the reason.\n"
    "\n"
    "list     every entry's number, position and size, and, when the archive has\n"
    "         a name table, its name and date; with the patch file name that\n"
    "         extract writes for it. --json writes one JSON object: {format\n"
    "         \"korvalin-afs 1\", archive, file, fileSize, entryCount, blockSize,\n"
    "         nameTable {position, size} or null, entries [{entry, position, size,\n"
    "         name, date, patchFile, sanitised, adx, beyondFile}]}.\n"
    "\n"
    "extract  writes the named entries (all when none is named) as patch files\n"
    "         that the plug-in takes for the same entries: the entry's name\n"
    "         without its extension, _<entry number>, and .bin (.adx for ADX\n"
    "         sound); without a name table <archive name>_<n>.bin. Characters\n"
    "         that Windows or the game would trip on (outside printable ASCII,\n"
    "         or <>:\"/\\|?*) become _ and the line says so.\n"
    "         --to FOLDER  the folder to write into (default: the current\n"
    "                      folder). When it is a game folder (it holds img\\ or\n"
    "                      korvalin\\), the files go into the first PatchFolder\n"
    "                      of korvalin\\korvalin.xml: korvalin\\<PatchFolder>\\\n"
    "                      <archive file name>\\, made when missing.\n"
    "         --force      replace files that exist (kept otherwise).\n"
    "         Each file is written under <name>.part and renamed when complete,\n"
    "         so a failed write leaves nothing under the final name. Progress is\n"
    "         shown on standard error for long extractions.\n"
    "\n"
    "         In a game folder, the patch folders are then scanned as the\n"
    "         plug-in scans them, and each entry's line says which file serves\n"
    "         it; a warning names both files when a new file shadows an older\n"
    "         one, or when another file (of an earlier patch folder, or met\n"
    "         first in the same folder) serves the entry instead.\n"
    "         Lines about entries not written, and warnings, go to standard\n"
    "         error.\n"
    "\n"
    "Exit status: 0 done; 1 some entries not written (an entry the archive\n"
    "does not have, a file that exists, an entry past the end of the archive,\n"
    "or a write that failed; each is named), or a file written into a game\n"
    "folder that the plug-in would not use (another file serves its entry, or\n"
    "AFSPatch is off); 2 a wrong command line, or an archive that cannot be\n"
    "read or that the plug-in refuses (with --json a JSON object {format,\n"
    "exitCode, error}).\n";

bool ParseEntry(const char* text, uint32_t* entry) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || value > 0xFFFFFFFFull) return false;
  *entry = static_cast<uint32_t>(value);
  return true;
}

// The command line, as read.
struct CommandLine {
  std::string command;  // "list" or "extract"
  bool json = false;
  std::string archivePath;
  afstool::ExtractOptions options;
};

enum class Parsed {
  Run,      // `line` holds a command to run
  Done,     // help or the version was printed: exit 0
  Refused,  // a usage error was printed: exit 2
};

Parsed UsageError(const std::string& message) {
  std::fprintf(stderr, "korvalin-afs: %s (korvalin-afs --help tells more)\n", message.c_str());
  return Parsed::Refused;
}

Parsed ParseCommandLine(int argc, char** argv, CommandLine* line) {
  const char* first = argc >= 2 ? argv[1] : "";
  if (std::strcmp(first, "--version") == 0) {
    std::printf("korvalin-afs %s\n", KORVALIN_VERSION);
    return Parsed::Done;
  }
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 || std::strcmp(first, "/?") == 0) {
    std::fputs(kUsage, stdout);
    return Parsed::Done;
  }
  if (argc < 2) return UsageError("name a command: list or extract");
  line->command = first;
  if (line->command != "list" && line->command != "extract") {
    return UsageError("unknown command " + check::Printable(line->command));
  }
  const bool extract = line->command == "extract";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    uint32_t entry = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return Parsed::Done;
    } else if (arg == "--json" && !extract) {
      line->json = true;
    } else if (arg == "--force" && extract) {
      line->options.force = true;
    } else if (arg == "--to" && extract) {
      if (i + 1 >= argc) return UsageError("--to needs a folder");
      line->options.to = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + check::Printable(arg) + " for " + line->command);
    } else if (line->archivePath.empty()) {
      line->archivePath = arg;
    } else if (!extract) {
      return UsageError("list takes one archive");
    } else if (ParseEntry(arg.c_str(), &entry)) {
      line->options.entries.push_back(entry);
    } else {
      return UsageError("not an entry number: " + check::Printable(arg));
    }
  }
  if (line->archivePath.empty()) return UsageError("name an archive");
  return Parsed::Run;
}

// extract, after the archive was read: exit status as kUsage gives it.
int RunExtract(const afstool::Archive& archive, const afstool::ExtractOptions& options) {
  std::string folder;
  std::string error;
  bool gameFolder = false;
  if (!afstool::TargetFolder(options.to, archive.file, &folder, &gameFolder, &error)) {
    std::fprintf(stderr, "korvalin-afs: %s\n", error.c_str());
    return 2;
  }
  if (gameFolder) {
    std::printf("game folder: writing into its first patch folder for %s: %s\n",
                check::Printable(archive.file).c_str(), check::Printable(folder).c_str());
  }
  std::vector<uint32_t> written;
  int status = afstool::Extract(archive, options, folder, stdout, stderr, stderr, &written);
  if (gameFolder) {
    std::fflush(stdout);
    const std::string game = check::AbsoluteFolder(options.to.empty() ? "." : options.to);
    if (afstool::ReportServing(archive, game, folder, written, stdout, stderr) != 0) status = 1;
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  const Parsed parsed = ParseCommandLine(argc, argv, &line);
  if (parsed != Parsed::Run) return parsed == Parsed::Done ? 0 : 2;

  afstool::Archive archive;
  const afstool::ReadResult read = afstool::ReadArchive(line.archivePath, &archive);
  if (read != afstool::ReadResult::Ok) {
    const std::string error = afstool::ReadFailureText(archive, read);
    if (line.json) {
      std::fputs(afstool::ErrorJson(error).c_str(), stdout);
    } else {
      std::fprintf(stderr, "korvalin-afs: %s\n", error.c_str());
    }
    return 2;
  }
  if (line.command == "list") {
    std::fputs((line.json ? afstool::ListJson(archive) : afstool::ListText(archive)).c_str(), stdout);
    return 0;
  }
  return RunExtract(archive, line.options);
}
