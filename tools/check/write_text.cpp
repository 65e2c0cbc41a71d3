// The report as text for people in a terminal.
#include <cstdio>
#include <string>

#include "tools/check/checker.h"
#include "tools/check/report_words.h"

namespace check {
namespace {

void Line(std::FILE* out, int indent, const std::string& text) {
  std::fprintf(out, "%*s%s\n", indent, "", text.c_str());
}

void WriteListEntry(std::FILE* out, const ListEntry& entry) {
  std::string line = "#" + std::to_string(entry.element + 1);
  line += entry.record >= 0 ? " -> record " + std::to_string(entry.record) + ":" : " (not read):";
  for (const auto& attribute : entry.attributes) line += " " + attribute.first + "=" + Quoted(attribute.second);
  for (const auto& number : entry.numbers) {
    bool differs = true;
    for (const auto& attribute : entry.attributes) {
      if (attribute.first == number.first && attribute.second == std::to_string(number.second)) differs = false;
    }
    if (differs) line += " [" + number.first + " stored as " + std::to_string(number.second) + "]";
  }
  Line(out, 6, line);
  for (const std::string& cut : entry.cut) Line(out, 8, "! " + cut);
}

void WriteList(std::FILE* out, const ListCheck& list) {
  if (list.configured.empty()) {
    Line(out, 4, "list file: none named");
    return;
  }
  std::string from = "list file: " + Quoted(list.configured) + " (" + list.attribute + ")";
  if (!list.path.empty()) from += " -> " + list.path;
  Line(out, 4, from);
  if (!list.pathProblem.empty()) {
    Line(out, 6, list.pathProblem);
    return;
  }
  if (list.path.empty()) return;
  if (!list.status.loaded) {
    Line(out, 6, "cannot be loaded: " + StatusLine(list.status));
    return;
  }
  if (!list.loads) {
    Line(out, 6, list.hasRoot ? "loaded, but the selector element is missing"
                              : "loaded, but the root element is not KORVALIN");
    return;
  }
  Line(out, 6, "loads: " + std::to_string(list.elements) + (list.elements == 1 ? " element, " : " elements, ") +
                   std::to_string(list.filled) + " of " + std::to_string(list.recordLimit) +
                   " records filled; string area " + std::to_string(list.areaUsed) + " of " +
                   std::to_string(list.areaSize) + " bytes used (" + std::to_string(list.areaNeeded) +
                   " needed)");
  for (const ListEntry& entry : list.entries) WriteListEntry(out, entry);
}

void WriteGameBuild(const GameBuildCheck& check, std::FILE* out) {
  Line(out, 0, std::string("Game build (GameCheck ") + (check.gameCheck ? "on" : "0: off") + "):");
  if (check.executables.empty()) Line(out, 2, "no .exe file in the game folder");
  for (const ExecutableCheck& exe : check.executables) {
    if (!exe.unreadable.empty()) {
      Line(out, 2, Printable(exe.file) + ": " + exe.unreadable);
      continue;
    }
    Line(out, 2, Printable(exe.file) + ": " + BuildText(exe.build));
    if (exe.build == GameBuild::Supported) continue;
    for (const SiteFinding& site : exe.sites.sites) {
      if (site.matches) continue;
      Line(out, 4, Hex8(site.start) + ": expected " + HexBytes(site.expected, site.length) + ", found " +
                       FoundText(site));
    }
  }
}

void WriteSpeed(std::FILE* out, const SpeedCheck& speed) {
  std::string line = "ratio " + Quoted(speed.ratioText) + " reads as " + NumberText(speed.value);
  if (!speed.installed) {
    line += ": nothing to change, the clock is left alone";
  } else if (speed.accepted) {
    line += ": the clock runs at " + NumberText(speed.used) + " times its speed";
  } else {
    line += ": refused, the clock keeps its speed";
  }
  Line(out, 4, line);
}

void WriteArchiveSettings(std::FILE* out, const ModuleCheck& module) {
  if (module.enabled) {
    Line(out, 4, module.watch ? "watch on: a change in a patch folder is picked up while the game "
                                "runs, at the next load of one of the archive's entries"
                              : "watch off: patch folders are read when the game opens an archive");
  }
  for (const PatchFolderConfig& folder : module.patchFolders) {
    std::string line = "patch folder " + Quoted(Printable(folder.configured)) + " -> ";
    line += !folder.problem.empty() ? folder.problem
                                    : Printable(folder.path) + (folder.exists ? "" : " (does not exist)");
    Line(out, 4, line);
  }
}

void WriteModules(const Report& report, std::FILE* out) {
  Line(out, 0, "Modules:");
  for (const ModuleCheck& module : report.modules) {
    std::string head = module.name + ": " + (module.enabled ? "on" : "off");
    // A configuration that does not load has no elements to speak of.
    if (!module.enabled && !module.hasElement && report.config.loaded && report.configStructure) {
      head += " (no Module element)";
    }
    Line(out, 2, head);
    switch (module.module) {
      case Module::MusicSelector:
      case Module::StadiumSelector:
        if (module.enabled) {
          WriteList(out, module.list);
        } else if (!module.list.configured.empty()) {
          Line(out, 4, "list file: " + Quoted(module.list.configured) + " (not read)");
        }
        break;
      case Module::SpeedAdjust:
        if (module.enabled) WriteSpeed(out, module.speed);
        break;
      case Module::AFSPatch: WriteArchiveSettings(out, module); break;
    }
  }
}

void WritePatchFile(std::FILE* out, const ArchiveCheck& archive, const PatchFile& file) {
  std::string entryName;
  if (archive.hasNames && file.entry >= 0 && static_cast<std::size_t>(file.entry) < archive.names.size()) {
    entryName = " (" + Printable(archive.names[static_cast<std::size_t>(file.entry)]) + ")";
  }
  if (file.outcome == PatchFileOutcome::Registered) {
    Line(out, 6, "entry " + std::to_string(file.entry) + entryName + " <- " + Printable(file.name) + ", " +
                     std::to_string(file.size) + " bytes (the archive's: " + std::to_string(file.archiveSize) +
                     ")" + (file.notInCodePage ? " - NOT USED: the game cannot open this name" : ""));
  } else {
    Line(out, 6, "not used: " + Printable(file.name) + ": " + PatchFileOutcomeText(file.outcome) +
                     (file.detail.empty() ? "" : " (" + file.detail + ")"));
  }
}

void WriteArchives(const Report& report, std::FILE* out) {
  Line(out, 0, "Archives in " + (report.imgFolder.empty() ? std::string("img") : Printable(report.imgFolder)) +
                   (report.imgExists ? ":" : ": no such folder"));
  for (const ArchiveCheck& archive : report.archives) {
    if (archive.table != AfsTableResult::Ok) {
      Line(out, 2, Printable(archive.file) + ": refused: " +
                       (archive.tooLargeFor32Bit ? std::string("its table is too large for a 32-bit game")
                                                 : std::string(TableResultText(archive.table))));
      continue;
    }
    Line(out, 2, Printable(archive.file) + ": " + std::to_string(archive.entryCount) + " entries" +
                     (archive.hasNames ? " with a name table" : "") +
                     (archive.scanned ? "" : " (patch folders not looked at: AFSPatch is off)"));
    for (const FolderScan& folder : archive.folders) {
      Line(out, 4, "folder " + (folder.folder.empty() ? Quoted(Printable(folder.configured)) : Printable(folder.folder)) +
                       ": " + FolderOutcomeText(folder.outcome));
      for (std::size_t i = folder.firstFile; i < folder.firstFile + folder.fileCount; ++i) {
        WritePatchFile(out, archive, archive.files[i]);
      }
    }
  }
}

void WriteProxyGames(const ProxyCheck& proxy, bool anyGame, std::FILE* out) {
  if (!proxy.exportsUnreadable.empty()) Line(out, 4, "its export table cannot be read: " + proxy.exportsUnreadable);
  for (const ProxyCoverage& game : proxy.games) {
    if (!game.unreadable.empty()) {
      Line(out, 4, Printable(game.file) + ": its import table cannot be read: " + game.unreadable);
      continue;
    }
    std::string line = Printable(game.file) + " imports " + std::to_string(game.imported) + " function" +
                       (game.imported == 1 ? "" : "s") + " from " + proxy.name;
    if (proxy.exportsUnreadable.empty()) {
      line += "; the proxy exports " + std::to_string(game.covered) + " of them";
      for (size_t i = 0; i < game.missing.size(); ++i) {
        line += (i == 0 ? "; not: " : ", ") + ImportText(game.missing[i]);
      }
    }
    Line(out, 4, line);
  }
  if (proxy.games.empty() && anyGame) {
    Line(out, 4, "no .exe here imports " + proxy.name + ": the game loads it only if it asks for it later, or not at all");
  }
}

void WriteLoading(const Report& report, std::FILE* out) {
  const LoadingCheck& loading = report.loading;
  bool anyGame = false;
  for (const ExecutableCheck& exe : report.gameBuild.executables) anyGame = anyGame || exe.unreadable.empty();
  Line(out, 0, "Loading korvalin.dll into the game:");
  Line(out, 2, std::string("korvalin.dll: ") + (loading.plugIn ? "here" : "not here") +
                   (loading.plugInVersion.empty() ? "" : ", version " + loading.plugInVersion));
  if (!loading.logTime.empty()) Line(out, 2, "korvalin\\log.txt: written " + loading.logTime);
  Line(out, 2, LauncherText(loading));
  bool anyProxy = false;
  for (const ProxyCheck& proxy : loading.proxies) {
    anyProxy = anyProxy || proxy.korvalins;
    Line(out, 2, "proxy " + proxy.name + ": " + ProxyText(proxy));
    if (proxy.lastStart.empty() && proxy.korvalins) {
      Line(out, 4, "no " + Printable(proxy.reportPath) + " yet: the game has not loaded this proxy since it was put here");
    }
    if (!proxy.lastStart.empty()) Line(out, 4, StartText(proxy, loading) + ":");
    for (const std::string& l : proxy.lastStart) Line(out, 6, Printable(l));
    if (proxy.korvalins) WriteProxyGames(proxy, anyGame, out);
  }
  if (!loading.launcher && !anyProxy) {
    Line(out, 2, "neither the launcher nor a proxy of korvalin is here: the game starts without korvalin "
                 "unless it is started by a launcher elsewhere");
  }
}

void WriteFindings(const Report& report, std::FILE* out) {
  if (!report.notes.empty()) {
    Line(out, 0, "Information (layered patch folders: the first file for an entry wins):");
    for (const Finding& n : report.notes) Line(out, 2, "- " + n.message);
  }
  if (!report.warnings.empty()) {
    Line(out, 0, "Warnings:");
    for (const Finding& w : report.warnings) Line(out, 2, "- " + w.message);
  }
  Line(out, 0, VerdictText(report));
  for (const Finding& p : report.problems) Line(out, 2, "- " + p.message);
}

}  // namespace

void WriteText(const Report& report, std::FILE* out) {
  Line(out, 0, "Game folder: " + Printable(report.gameFolder));
  Line(out, 0, "Configuration: " + Printable(report.configPath));
  if (!report.config.loaded) {
    Line(out, 2, "cannot be loaded: " + StatusLine(report.config));
  } else {
    Line(out, 2, "loaded (" + report.config.message + ")" +
                     (report.configStructure ? "" : ", but it has no KORVALIN / Configuration"));
  }
  Line(out, 2, std::string("console ") + (report.console ? "on" : "off") + ", log " +
                   (report.log ? "on: " + Printable(report.logPath) : std::string("off")));
  WriteGameBuild(report.gameBuild, out);
  WriteModules(report, out);
  WriteArchives(report, out);
  WriteLoading(report, out);
  WriteFindings(report, out);
}

}  // namespace check
