// The report as one HTML page: everything in the file (no network), readable
// without script; a small script only adds a filter box over the entries.
// Built to stay quick with archives of many thousand entries: one plain
// table row per entry, closing tags left out where HTML allows.
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tools/check/checker.h"
#include "tools/check/report_words.h"

namespace check {
namespace {

// Text for the page: markup characters escaped, control characters as \xNN;
// a text that is not UTF-8 has each byte from 0x80 up read as Latin-1.
std::string H(const std::string& text) {
  const bool utf8 = IsValidUtf8(text);
  std::string out;
  for (const char c : Printable(text)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 && !utf8) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

const char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:0 1.5em 2em;color:#222}"
    "h1{font-size:1.6em;margin:.6em 0 .3em}h2{font-size:1.25em;margin:1.4em 0 .3em}h3{margin:1em 0 .2em}"
    "#verdict{padding:.6em 1em;border-radius:6px;margin-top:1em}"
    ".ok{background:#e3f4e1;border:1px solid #7bb872}.bad{background:#fbe4e1;border:1px solid #d77a6c}"
    "ol,ul{margin:.3em 0}li{margin:.2em 0}"
    "table{border-collapse:collapse;margin:.4em 0}td,th{border:1px solid #ccc;padding:2px 6px;text-align:left;"
    "vertical-align:top}th{background:#f0f0f0;position:sticky;top:0}"
    "td.n,.entries td:first-child,.entries td:nth-child(3){text-align:right;font-variant-numeric:tabular-nums}"
    "tr.served{background:#eef5ff}tr.problem{background:#fbe4e1}tr.problem td:first-child::before{content:'! '}"
    ".differs{color:#a33;font-weight:600}.muted{color:#777}.code{font-family:monospace;color:#555}"
    "#filter{font-size:1em;padding:3px 6px;width:22em}";

// Filters the entry rows by their text, the entries from the archive
// included; the page is whole without it.
const char kScript[] =
    "var f=document.getElementById('filter');f.hidden=false;"
    "f.addEventListener('input',function(){var q=f.value.toLowerCase();"
    "var rows=document.querySelectorAll('table.entries tbody tr');"
    "for(var i=0;i<rows.length;i++){var r=rows[i];"
    "r.style.display=!q||r.textContent.toLowerCase().indexOf(q)>=0?'':'none';}"
    "var rest=document.querySelectorAll('details.rest');for(var k=0;k<rest.length;k++)rest[k].open=!!q;});";

void FindingList(std::string& page, const std::vector<Finding>& findings) {
  page += "<ol>";
  for (const Finding& f : findings) {
    page += "<li>" + H(f.message) + " <span class=code>" + FindingCodeText(f.code) + "</span>";
  }
  page += "</ol>";
}

void Verdict(std::string& page, const Report& report) {
  const std::size_t problems = report.problems.size();
  page += std::string("<section id=verdict class=") + (problems == 0 ? "ok" : "bad") + "><h1>";
  page += problems == 0 ? std::string("Everything loads.")
                        : std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
                              ": something put there is not used as intended";
  page += "</h1>";
  if (problems > 0) FindingList(page, report.problems);
  if (!report.warnings.empty()) {
    page += "<h3>Warnings (" + std::to_string(report.warnings.size()) + ")</h3>";
    FindingList(page, report.warnings);
  }
  page += "</section>";
}

void GameBuildPart(std::string& page, const Report& report) {
  const GameBuildCheck& check = report.gameBuild;
  page += std::string("<h2 id=game-build>Game build</h2><p>GameCheck ") + (check.gameCheck ? "on" : "0: off");
  page += "<p>Game folder: " + H(report.gameFolder) + "<br>Configuration: " + H(report.configPath) + " (" +
          H(report.config.loaded ? "loaded" : "cannot be loaded: " + StatusLine(report.config)) + ")";
  if (check.executables.empty()) page += "<p>No .exe file in the game folder.";
  page += "<ul>";
  for (const ExecutableCheck& exe : check.executables) {
    page += "<li>" + H(exe.file) + ": " + H(exe.unreadable.empty() ? BuildText(exe.build) : exe.unreadable);
    if (!exe.unreadable.empty() || exe.build == GameBuild::Supported) continue;
    std::string sites;
    int differing = 0;
    for (const SiteFinding& site : exe.sites.sites) {
      if (site.matches) continue;
      ++differing;
      sites += "<li>" + Hex8(site.start) + ": expected " + HexBytes(site.expected, site.length) + ", found " +
               FoundText(site);
    }
    page += "<details><summary>" + std::to_string(differing) + (differing == 1 ? " site differs" : " sites differ") +
            "</summary><ul>" + sites + "</ul></details>";
  }
  page += "</ul>";
}

void LoadingPart(std::string& page, const LoadingCheck& loading) {
  page += "<h2 id=loading>Ways of loading</h2><ul>";
  page += std::string("<li>korvalin.dll: ") + (loading.plugIn ? "here" : "not here") +
          H(loading.plugInVersion.empty() ? "" : ", version " + loading.plugInVersion);
  if (!loading.logTime.empty()) page += "<li>korvalin\\log.txt: written " + H(loading.logTime);
  page += "<li>" + H(LauncherText(loading));
  for (const ProxyCheck& proxy : loading.proxies) {
    page += "<li>proxy " + H(proxy.name) + ": " + H(ProxyText(proxy));
    if (proxy.lastStart.empty()) continue;
    page += "<br>" + H(StartText(proxy, loading)) + ":<ul>";
    for (const std::string& line : proxy.lastStart) page += "<li>" + H(line);
    page += "</ul>";
  }
  page += "</ul>";
}

std::string ModuleSettings(const ModuleCheck& module) {
  switch (module.module) {
    case Module::MusicSelector:
    case Module::StadiumSelector: {
      const ListCheck& list = module.list;
      if (list.configured.empty()) return "no list file named";
      std::string text = "list file " + H(list.path.empty() ? list.configured : list.path);
      if (module.enabled && list.loads) {
        text += ": " + std::to_string(list.filled) + " of " + std::to_string(list.recordLimit) + " records filled";
      }
      return text;
    }
    case Module::SpeedAdjust:
      return "ratio \"" + H(module.speed.ratioText) + "\"" +
             (module.enabled && module.speed.accepted ? ": the clock runs at " + NumberText(module.speed.used) : "");
    case Module::AFSPatch: break;
  }
  std::string text = module.watch ? "watch on; " : "";
  for (std::size_t i = 0; i < module.patchFolders.size(); ++i) {
    const PatchFolderConfig& folder = module.patchFolders[i];
    text += (i == 0 ? "patch folders: " : ", ") + H(folder.path.empty() ? folder.configured : folder.path) +
            (folder.exists ? "" : " (not there)");
  }
  return text;
}

void ModulesPart(std::string& page, const Report& report) {
  page += "<h2 id=modules>Modules</h2><table><thead><tr><th>Module<th>On<th>Settings</thead><tbody>";
  for (const ModuleCheck& module : report.modules) {
    page += "<tr><td>" + module.name + "<td>" + (module.enabled ? "on" : "off") + "<td>" + ModuleSettings(module);
  }
  page += "</tbody></table>";
}

// Whether a file of a patch folder is something to mend.
bool IsProblem(const PatchFile& file) {
  switch (file.outcome) {
    case PatchFileOutcome::Registered: return file.notInCodePage || file.size > 0xFFFFFFFFu || file.size == 0;
    case PatchFileOutcome::ShadowedByEarlierFolder:
    case PatchFileOutcome::ShadowedInSameFolder: return false;
    default: return true;
  }
}

// Per entry of one archive: the file that serves it and the files it shadows.
struct EntryFiles {
  std::vector<int32_t> serving;                // index into files, -1 for none
  std::vector<std::vector<std::size_t>> other; // shadowed and ignored files naming the entry
  std::vector<char> problem;
};

EntryFiles IndexFiles(const ArchiveCheck& archive) {
  EntryFiles index;
  index.serving.assign(archive.entryCount, -1);
  index.other.resize(archive.entryCount);
  index.problem.assign(archive.entryCount, 0);
  for (std::size_t i = 0; i < archive.files.size(); ++i) {
    const PatchFile& file = archive.files[i];
    if (!file.hasEntry || file.entry < 0 || static_cast<uint32_t>(file.entry) >= archive.entryCount) continue;
    const std::size_t entry = static_cast<std::size_t>(file.entry);
    if (file.outcome == PatchFileOutcome::Registered) {
      index.serving[entry] = static_cast<int32_t>(i);
    } else {
      index.other[entry].push_back(i);
    }
    if (IsProblem(file)) index.problem[entry] = 1;
  }
  return index;
}

std::string FileCell(const PatchFile& file) {
  return H(file.name) + " <span class=muted>in " + H(file.folder) + "</span>";
}

// An entry's number, name and size: the cells every row starts with.
void EntryCells(std::string& page, const ArchiveCheck& archive, uint32_t entry) {
  const uint32_t size = entry < archive.entrySizes.size() ? archive.entrySizes[entry] : 0;
  page += "<td>" + std::to_string(entry) + "<td>" +
          (archive.hasNames && entry < archive.names.size() ? H(archive.names[entry]) : std::string()) + "<td>" +
          std::to_string(size);
}

void EntryRow(std::string& page, const ArchiveCheck& archive, const EntryFiles& index, uint32_t entry) {
  const int32_t serving = index.serving[entry];
  page += index.problem[entry] ? "<tr class=problem>" : serving >= 0 ? "<tr class=served>" : "<tr>";
  const uint32_t size = entry < archive.entrySizes.size() ? archive.entrySizes[entry] : 0;
  EntryCells(page, archive, entry);
  if (serving < 0) {
    page += "<td class=muted>the archive<td>";
  } else {
    const PatchFile& file = archive.files[static_cast<std::size_t>(serving)];
    page += "<td>" + FileCell(file) + (file.notInCodePage ? " <b>the game cannot open this name</b>" : "") +
            "<td class=\"n" + (file.size != size ? " differs" : "") + "\">" + std::to_string(file.size);
  }
  page += "<td>";
  for (std::size_t i : index.other[entry]) {
    const PatchFile& file = archive.files[i];
    page += "<div>" + FileCell(file) + ": " + PatchFileOutcomeText(file.outcome) + "</div>";
  }
}

// Files that name no entry of the archive.
void UnusedFiles(std::string& page, const ArchiveCheck& archive) {
  std::string rows;
  for (const PatchFile& file : archive.files) {
    if (file.hasEntry && file.entry >= 0 && static_cast<uint32_t>(file.entry) < archive.entryCount) continue;
    rows += "<li>" + FileCell(file) + ": " + PatchFileOutcomeText(file.outcome) +
            (file.detail.empty() ? "" : " (" + H(file.detail) + ")");
  }
  if (!rows.empty()) page += "<p>Files that replace no entry:<ul class=problem>" + rows + "</ul>";
}

void ArchivePart(std::string& page, const ArchiveCheck& archive) {
  page += "<h3>" + H(archive.file) + "</h3>";
  if (archive.table != AfsTableResult::Ok) {
    page += "<p class=differs>refused: " + H(TableResultText(archive.table));
    return;
  }
  std::size_t served = 0;
  for (const PatchFile& file : archive.files) served += file.outcome == PatchFileOutcome::Registered ? 1 : 0;
  page += "<p>" + std::to_string(archive.entryCount) + " entries, " + std::to_string(served) +
          " served from patch files" + (archive.scanned ? "" : " (patch folders not looked at: AFSPatch is off)");
  UnusedFiles(page, archive);
  // The entries that a patch file names come first; the others, which the
  // game reads from the archive, follow folded, so that a page of many
  // thousand entries stays quick to show and to read.
  const EntryFiles index = IndexFiles(archive);
  std::string rest;
  uint32_t restCount = 0;
  page += "<table class=entries><thead><tr><th>Entry<th>Name<th>Size<th>Served by<th>File size<th>"
          "Shadowed and ignored files</thead><tbody>";
  for (uint32_t entry = 0; entry < archive.entryCount; ++entry) {
    if (index.serving[entry] >= 0 || !index.other[entry].empty()) {
      EntryRow(page, archive, index, entry);
    } else {
      rest += "<tr>";
      EntryCells(rest, archive, entry);
      ++restCount;
    }
  }
  page += "</tbody></table>";
  if (restCount == 0) return;
  page += "<details class=rest><summary>The other " + std::to_string(restCount) +
          " entries, read from the archive</summary><table class=entries><thead><tr><th>Entry<th>Name<th>Size"
          "</thead><tbody>" + rest + "</tbody></table></details>";
}

}  // namespace

std::string ToHtml(const Report& report) {
  std::string page = "<!DOCTYPE html><html lang=en><head><meta charset=utf-8>"
                     "<meta name=viewport content=\"width=device-width\"><title>korvalin-check: " +
                     H(report.gameFolder) + "</title><style>" + kStyle + "</style></head><body>";
  Verdict(page, report);
  GameBuildPart(page, report);
  LoadingPart(page, report.loading);
  ModulesPart(page, report);
  page += "<h2 id=archives>Archives</h2><p><input id=filter type=search placeholder=\"filter the entries\" hidden>";
  if (!report.imgExists) page += "<p>There is no img folder here.";
  for (const ArchiveCheck& archive : report.archives) ArchivePart(page, archive);
  if (!report.notes.empty()) {
    page += "<h2 id=notes>Layered patch folders</h2>";
    FindingList(page, report.notes);
  }
  page += std::string("<script>") + kScript + "</script></body></html>\n";
  return page;
}

}  // namespace check
