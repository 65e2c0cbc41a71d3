// The two forms of a report: text for people, JSON for tools.
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/check/checker.h"

namespace check {

const char* FindingCodeText(FindingCode code) {
  switch (code) {
    case FindingCode::ConfigNotLoaded: return "config-not-loaded";
    case FindingCode::ConfigNoRoot: return "config-no-root";
    case FindingCode::ListNotNamed: return "list-not-named";
    case FindingCode::ListPath: return "list-path";
    case FindingCode::ListNotLoaded: return "list-not-loaded";
    case FindingCode::ListNoRoot: return "list-no-root";
    case FindingCode::ListNoSelector: return "list-no-selector";
    case FindingCode::ListCut: return "list-cut";
    case FindingCode::ListEmpty: return "list-empty";
    case FindingCode::ListUtf8: return "list-utf8";
    case FindingCode::SpeedRatioRefused: return "speed-ratio-refused";
    case FindingCode::SpeedRatioText: return "speed-ratio-text";
    case FindingCode::ModuleUnknown: return "module-unknown";
    case FindingCode::ModuleEnable: return "module-enable";
    case FindingCode::ModuleRepeated: return "module-repeated";
    case FindingCode::NoModules: return "no-modules";
    case FindingCode::PatchFolderPath: return "patch-folder-path";
    case FindingCode::PatchFolderMissing: return "patch-folder-missing";
    case FindingCode::PatchFolderEmpty: return "patch-folder-empty";
    case FindingCode::NoPatchFolder: return "no-patch-folder";
    case FindingCode::PatchFolderNotListed: return "patch-folder-not-listed";
    case FindingCode::NoImg: return "no-img";
    case FindingCode::NoArchives: return "no-archives";
    case FindingCode::ArchiveRefused: return "archive-refused";
    case FindingCode::PatchFileIgnored: return "patch-file-ignored";
    case FindingCode::PatchFileTooLarge: return "patch-file-too-large";
    case FindingCode::PatchFileNotInCodePage: return "patch-file-not-in-code-page";
    case FindingCode::PatchFileEmpty: return "patch-file-empty";
    case FindingCode::ProxyWithoutPlugIn: return "proxy-without-plug-in";
    case FindingCode::ChainWithoutProxy: return "chain-without-proxy";
    case FindingCode::ModuleWatch: return "module-watch";
    case FindingCode::GameBuildUnknown: return "game-build-unknown";
    case FindingCode::GameCodeChanged: return "game-code-changed";
    case FindingCode::ProxyLacksImport: return "proxy-lacks-import";
    case FindingCode::ProxyExportsUnreadable: return "proxy-exports-unreadable";
    case FindingCode::GameImportsUnreadable: return "game-imports-unreadable";
    case FindingCode::PatchFileNameConfusion: return "patch-file-name-confusion";
    case FindingCode::PatchFileShadowed: return "patch-file-shadowed";
  }
  return "unknown";
}

const char* FolderOutcomeText(FolderOutcome outcome) {
  switch (outcome) {
    case FolderOutcome::Scanned: return "scanned";
    case FolderOutcome::Missing: return "missing";
    case FolderOutcome::PathTooLong: return "path too long";
    case FolderOutcome::NotEntered: return "not entered";
    case FolderOutcome::Unresolvable: return "unresolvable";
  }
  return "unknown";
}

const char* PatchFileOutcomeText(PatchFileOutcome outcome) {
  switch (outcome) {
    case PatchFileOutcome::Registered: return "registered";
    case PatchFileOutcome::BadName: return "bad name";
    case PatchFileOutcome::IndexOutOfRange: return "index out of range";
    case PatchFileOutcome::ShadowedByEarlierFolder: return "shadowed by an earlier folder";
    case PatchFileOutcome::ShadowedInSameFolder: return "shadowed by an earlier file of the same folder";
    case PatchFileOutcome::PathTooLong: return "path too long";
    case PatchFileOutcome::NotAFile: return "not a file";
    case PatchFileOutcome::NotOpened: return "archive not read";
  }
  return "unknown";
}

const char* TableResultText(AfsTableResult result) {
  switch (result) {
    case AfsTableResult::Ok: return "ok";
    case AfsTableResult::NotOpened: return "cannot be opened";
    case AfsTableResult::ShortHeader: return "shorter than its 8-byte header";
    case AfsTableResult::BadMagic: return "not an AFS archive (its first bytes are not \"AFS\" and a zero)";
    case AfsTableResult::CountTooLarge: return "entry count too large";
    case AfsTableResult::TableBeyondFile: return "the file ends before its table of contents";
    case AfsTableResult::NoMemory: return "out of memory for its table";
  }
  return "unknown";
}

std::string Printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\x%02X", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string ImportText(const PeImport& function) {
  return function.byOrdinal ? "ordinal " + std::to_string(function.ordinal) : Printable(function.name);
}

namespace {

// ------------------------------------------------------------------ text

std::string Q(const std::string& text) { return "\"" + Printable(text) + "\""; }

void Line(std::FILE* out, int indent, const std::string& text) {
  std::fprintf(out, "%*s%s\n", indent, "", text.c_str());
}

std::string StatusLine(const XmlStatus& status) {
  return status.message + PlaceText(status);
}

std::string Number(double value) {
  if (!std::isfinite(value)) return value != value ? "nan" : (value > 0 ? "inf" : "-inf");
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.9g", value);
  return buffer;
}

void WriteListText(std::FILE* out, const ListCheck& list) {
  if (list.configured.empty()) {
    Line(out, 4, "list file: none named");
    return;
  }
  std::string from = "list file: " + Q(list.configured) + " (" + list.attribute + ")";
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
  for (const ListEntry& entry : list.entries) {
    std::string line = "#" + std::to_string(entry.element + 1);
    line += entry.record >= 0 ? " -> record " + std::to_string(entry.record) + ":" : " (not read):";
    for (const auto& attribute : entry.attributes) line += " " + attribute.first + "=" + Q(attribute.second);
    for (const auto& number : entry.numbers) {
      bool differs = true;
      for (const auto& attribute : entry.attributes) {
        if (attribute.first == number.first && attribute.second == std::to_string(number.second)) {
          differs = false;
        }
      }
      if (differs) line += " [" + number.first + " stored as " + std::to_string(number.second) + "]";
    }
    Line(out, 6, line);
    for (const std::string& cut : entry.cut) Line(out, 8, "! " + cut);
  }
}

// ------------------------------------------------------------------ JSON

bool ValidUtf8(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

class Json {
 public:
  std::string text;

  void Key(const char* key) {
    Comma();
    text += JsonString(key);
    text += ':';
    afterKey_ = true;
  }
  void Open(char bracket) {
    Comma();
    text += bracket;
    first_ = true;
  }
  void Close(char bracket) {
    text += bracket;
    first_ = false;
  }
  void String(const std::string& value) {
    Comma();
    text += JsonString(value);
  }
  void StringOrNull(const std::string& value) {
    if (value.empty()) {
      Raw("null");
    } else {
      String(value);
    }
  }
  void Int(int64_t value) { Raw(std::to_string(value)); }
  void Bool(bool value) { Raw(value ? "true" : "false"); }
  void Double(double value) {
    if (!std::isfinite(value)) {
      Raw("null");
      return;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.9g", value);
    Raw(buffer);
  }
  void Raw(const std::string& value) {
    Comma();
    text += value;
  }

 private:
  void Comma() {
    if (afterKey_) {
      afterKey_ = false;
      first_ = false;
      return;
    }
    if (!first_) text += ',';
    first_ = false;
  }
  bool first_ = true;
  bool afterKey_ = false;
};

void StatusJson(Json& j, const XmlStatus& status) {
  j.Key("loaded");
  j.Bool(status.loaded);
  j.Key("status");
  j.String(status.message);
  j.Key("offset");
  if (status.hasPosition) j.Int(status.position.offset); else j.Raw("null");
  j.Key("line");
  if (status.hasPosition) j.Int(status.position.line); else j.Raw("null");
  j.Key("column");
  if (status.hasPosition) j.Int(status.position.column); else j.Raw("null");
}

void ListJson(Json& j, const ListCheck& list) {
  j.Open('{');
  j.Key("attribute");
  j.StringOrNull(list.attribute);
  j.Key("configured");
  j.String(list.configured);
  j.Key("path");
  j.StringOrNull(list.path);
  j.Key("pathProblem");
  j.StringOrNull(list.pathProblem);
  StatusJson(j, list.status);
  j.Key("hasRoot");
  j.Bool(list.hasRoot);
  j.Key("hasSelector");
  j.Bool(list.hasSelector);
  j.Key("loads");
  j.Bool(list.loads);
  j.Key("elements");
  j.Int(list.elements);
  j.Key("filled");
  j.Int(list.filled);
  j.Key("records");
  j.Int(list.recordLimit);
  j.Key("stringArea");
  j.Open('{');
  j.Key("size");
  j.Int(static_cast<int64_t>(list.areaSize));
  j.Key("used");
  j.Int(static_cast<int64_t>(list.areaUsed));
  j.Key("needed");
  j.Int(static_cast<int64_t>(list.areaNeeded));
  j.Close('}');
  j.Key("entries");
  j.Open('[');
  for (const ListEntry& entry : list.entries) {
    j.Open('{');
    j.Key("element");
    j.Int(entry.element);
    j.Key("record");
    if (entry.record >= 0) j.Int(entry.record); else j.Raw("null");
    j.Key("attributes");
    j.Open('{');
    for (const auto& attribute : entry.attributes) {
      j.Key(attribute.first.c_str());
      j.String(attribute.second);
    }
    j.Close('}');
    j.Key("stored");
    j.Open('{');
    for (const auto& number : entry.numbers) {
      j.Key(number.first.c_str());
      j.Int(number.second);
    }
    j.Close('}');
    j.Key("cut");
    j.Open('[');
    for (const std::string& cut : entry.cut) j.String(cut);
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
}

void Strings(Json& j, const char* key, const std::vector<std::string>& values) {
  j.Key(key);
  j.Open('[');
  for (const std::string& value : values) j.String(value);
  j.Close(']');
}

void Findings(Json& j, const char* key, const std::vector<Finding>& values) {
  j.Key(key);
  j.Open('[');
  for (const Finding& value : values) {
    j.Open('{');
    j.Key("code");
    j.String(FindingCodeText(value.code));
    j.Key("message");
    j.String(value.message);
    j.Key("module");
    j.StringOrNull(value.module);
    j.Key("archive");
    j.StringOrNull(value.archive);
    j.Key("file");
    j.StringOrNull(value.file);
    j.Close('}');
  }
  j.Close(']');
}

}  // namespace

std::string JsonString(const std::string& text) {
  const bool utf8 = ValidUtf8(text);
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string ErrorJson(const std::string& message) {
  Json j;
  j.Open('{');
  j.Key("format");
  j.String("korvalin-check 2");
  j.Key("exitCode");
  j.Int(2);
  j.Key("error");
  j.String(message);
  j.Close('}');
  j.text += '\n';
  return j.text;
}

namespace {

std::string Hex8(uintptr_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(address));
  return text;
}

const char* BuildText(GameBuild build) {
  switch (build) {
    case GameBuild::Supported:
      return "supported game build";
    case GameBuild::Changed:
      return "the supported game build, with another program's hook at these sites";
    case GameBuild::Unknown:
      break;
  }
  return "not the game build korvalin supports: a site differs, and not as another program's hook";
}

std::string FoundText(const SiteFinding& site) {
  return site.readable ? HexBytes(site.found, site.length) : std::string("(not in the file)");
}

void WriteGameBuildText(const GameBuildCheck& check, std::FILE* out) {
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
      Line(out, 4, Hex8(site.start) + ": expected " + HexBytes(site.expected, site.length) +
                       ", found " + FoundText(site));
    }
  }
}

void GameBuildJson(Json& j, const GameBuildCheck& check) {
  j.Key("gameBuild");
  j.Open('{');
  j.Key("gameCheck");
  j.Bool(check.gameCheck);
  j.Key("executables");
  j.Open('[');
  for (const ExecutableCheck& exe : check.executables) {
    j.Open('{');
    j.Key("file");
    j.String(exe.file);
    j.Key("path");
    j.String(exe.path);
    j.Key("unreadable");
    j.StringOrNull(exe.unreadable);
    j.Key("build");
    j.String(!exe.unreadable.empty()                ? "unreadable"
             : exe.build == GameBuild::Supported ? "supported"
             : exe.build == GameBuild::Changed   ? "changed"
                                                 : "unknown");
    j.Key("sites");
    j.Open('[');
    if (exe.unreadable.empty()) {
      for (const SiteFinding& site : exe.sites.sites) {
        j.Open('{');
        j.Key("address");
        j.String(Hex8(site.start));
        j.Key("matches");
        j.Bool(site.matches);
        j.Key("expected");
        j.String(HexBytes(site.expected, site.length));
        j.Key("found");
        j.StringOrNull(site.readable ? HexBytes(site.found, site.length) : std::string());
        j.Close('}');
      }
    }
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
}

}  // namespace

std::string ToJson(const Report& report) {
  Json j;
  j.Open('{');
  j.Key("format");
  j.String("korvalin-check 2");
  j.Key("gameFolder");
  j.String(report.gameFolder);
  j.Key("productFolder");
  j.String(report.productFolder);
  j.Key("exitCode");
  j.Int(report.ExitCode());
  Findings(j, "problems", report.problems);
  Findings(j, "warnings", report.warnings);
  Findings(j, "notes", report.notes);

  j.Key("configuration");
  j.Open('{');
  j.Key("path");
  j.String(report.configPath);
  StatusJson(j, report.config);
  j.Key("structure");
  j.Bool(report.configStructure);
  j.Key("console");
  j.Bool(report.console);
  j.Key("log");
  j.Bool(report.log);
  j.Key("logPath");
  j.StringOrNull(report.logPath);
  j.Close('}');

  GameBuildJson(j, report.gameBuild);

  j.Key("modules");
  j.Open('{');
  for (const ModuleCheck& module : report.modules) {
    j.Key(module.name.c_str());
    j.Open('{');
    j.Key("enabled");
    j.Bool(module.enabled);
    j.Key("present");
    j.Bool(module.hasElement);
    if (module.name == "MusicSelector" || module.name == "StadiumSelector") {
      j.Key("list");
      ListJson(j, module.list);
    } else if (module.name == "SpeedAdjust") {
      j.Key("ratio");
      j.Open('{');
      j.Key("text");
      j.String(module.speed.ratioText);
      j.Key("value");
      j.Double(module.speed.value);
      j.Key("installed");
      j.Bool(module.speed.installed);
      j.Key("accepted");
      j.Bool(module.speed.accepted);
      j.Key("used");
      j.Double(module.speed.used);
      j.Close('}');
    } else {
      j.Key("watch");
      j.Bool(module.watch);
      j.Key("patchFolders");
      j.Open('[');
      for (const PatchFolderConfig& folder : module.patchFolders) {
        j.Open('{');
        j.Key("configured");
        j.String(folder.configured);
        j.Key("path");
        j.StringOrNull(folder.path);
        j.Key("problem");
        j.StringOrNull(folder.problem);
        j.Key("exists");
        j.Bool(folder.exists);
        j.Close('}');
      }
      j.Close(']');
    }
    j.Close('}');
  }
  j.Close('}');

  j.Key("img");
  j.Open('{');
  j.Key("path");
  j.StringOrNull(report.imgFolder);
  j.Key("exists");
  j.Bool(report.imgExists);
  j.Close('}');

  j.Key("archives");
  j.Open('[');
  for (const ArchiveCheck& archive : report.archives) {
    j.Open('{');
    j.Key("file");
    j.String(archive.file);
    j.Key("path");
    j.String(archive.path);
    j.Key("table");
    j.String(TableResultText(archive.table));
    const bool ok = archive.table == AfsTableResult::Ok;
    j.Key("entries");
    if (ok || archive.entryCount > 0) j.Int(archive.entryCount); else j.Raw("null");
    j.Key("names");
    if (archive.hasNames) {
      j.Open('[');
      for (const std::string& name : archive.names) j.String(name);
      j.Close(']');
    } else {
      j.Raw("null");
    }
    j.Key("blockSize");
    if (ok) j.Int(archive.blockSize); else j.Raw("null");
    j.Key("scanned");
    j.Bool(archive.scanned);
    j.Key("folders");
    j.Open('[');
    for (const FolderScan& folder : archive.folders) {
      j.Open('{');
      j.Key("configured");
      j.String(folder.configured);
      j.Key("folder");
      j.StringOrNull(folder.folder);
      j.Key("outcome");
      j.String(FolderOutcomeText(folder.outcome));
      j.Close('}');
    }
    j.Close(']');
    j.Key("registered");
    j.Open('[');
    for (const PatchFile& file : archive.files) {
      if (file.outcome != PatchFileOutcome::Registered) continue;
      j.Open('{');
      j.Key("entry");
      j.Int(file.entry);
      j.Key("name");
      j.String(file.name);
      j.Key("folder");
      j.String(file.folder);
      j.Key("size");
      j.Int(static_cast<int64_t>(file.size));
      j.Key("archiveSize");
      j.Int(file.archiveSize);
      j.Close('}');
    }
    j.Close(']');
    j.Key("ignored");
    j.Open('[');
    for (const PatchFile& file : archive.files) {
      if (file.outcome == PatchFileOutcome::Registered) continue;
      j.Open('{');
      j.Key("name");
      j.String(file.name);
      j.Key("folder");
      j.String(file.folder);
      j.Key("size");
      j.Int(static_cast<int64_t>(file.size));
      j.Key("entry");
      if (file.hasEntry) j.Int(file.entry); else j.Raw("null");
      j.Key("reason");
      j.String(PatchFileOutcomeText(file.outcome));
      j.Key("detail");
      j.String(file.detail);
      j.Close('}');
    }
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');

  j.Key("loading");
  j.Open('{');
  j.Key("plugIn");
  j.Bool(report.loading.plugIn);
  j.Key("launcher");
  j.Bool(report.loading.launcher);
  j.Key("proxies");
  j.Open('[');
  for (const ProxyCheck& proxy : report.loading.proxies) {
    j.Open('{');
    j.Key("name");
    j.String(proxy.name);
    j.Key("path");
    j.StringOrNull(proxy.path);
    j.Key("korvalin");
    j.Bool(proxy.korvalins);
    j.Key("chain");
    j.StringOrNull(proxy.chainPath);
    Strings(j, "lastStart", proxy.lastStart);
    j.Key("exports");
    if (proxy.korvalins && proxy.exportsUnreadable.empty()) {
      j.Int(static_cast<int64_t>(proxy.exports.size()));
    } else {
      j.Raw("null");
    }
    j.Key("exportsUnreadable");
    j.StringOrNull(proxy.exportsUnreadable);
    j.Key("games");
    j.Open('[');
    for (const ProxyCoverage& game : proxy.games) {
      j.Open('{');
      j.Key("file");
      j.String(game.file);
      j.Key("path");
      j.String(game.path);
      j.Key("unreadable");
      j.StringOrNull(game.unreadable);
      j.Key("imported");
      j.Int(game.imported);
      j.Key("covered");
      if (game.unreadable.empty() && proxy.exportsUnreadable.empty()) j.Int(game.covered); else j.Raw("null");
      j.Key("missing");
      j.Open('[');
      for (const PeImport& function : game.missing) {
        j.Open('{');
        j.Key("name");
        j.StringOrNull(function.name);
        j.Key("ordinal");
        if (function.byOrdinal) j.Int(function.ordinal); else j.Raw("null");
        j.Close('}');
      }
      j.Close(']');
      j.Close('}');
    }
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  j.Close('}');
  j.text += '\n';
  return j.text;
}

namespace {

void WriteLoadingText(const LoadingCheck& loading, bool anyGame, std::FILE* out) {
  Line(out, 0, "Loading korvalin.dll into the game:");
  Line(out, 2, std::string("korvalin.dll: ") + (loading.plugIn ? "here" : "not here"));
  Line(out, 2, loading.launcher ? "korvalin-launch.exe: here; starting the game with it loads korvalin.dll"
                                : "korvalin-launch.exe: not here");
  bool anyProxy = false;
  for (const ProxyCheck& proxy : loading.proxies) {
    std::string line = "proxy " + proxy.name + ": ";
    const std::string base = proxy.name.substr(0, proxy.name.size() - 4);
    if (proxy.korvalins) {
      anyProxy = true;
      line += "korvalin's proxy; the game loads it when it imports " + proxy.name +
              " (under Proton or Wine only with WINEDLLOVERRIDES=\"" + base + "=n,b\")";
      if (!proxy.chainPath.empty()) line += "; it passes calls on to " + Printable(proxy.chainPath);
    } else if (!proxy.path.empty()) {
      line += "another program's DLL, not korvalin's" +
              (proxy.chainPath.empty() ? std::string() : "; " + base + ".chain.dll is not used");
    } else {
      line += "not here, but " + Printable(proxy.chainPath) + " is (not used)";
    }
    Line(out, 2, line);
    if (proxy.lastStart.empty() && proxy.korvalins) {
      Line(out, 4, "no " + Printable(proxy.reportPath) + " yet: the game has not loaded this proxy since it was put here");
    }
    for (const std::string& l : proxy.lastStart) Line(out, 4, "last start: " + Printable(l));
    if (!proxy.korvalins) continue;
    if (!proxy.exportsUnreadable.empty()) {
      Line(out, 4, "its export table cannot be read: " + proxy.exportsUnreadable);
    }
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
      Line(out, 4, "no .exe here imports " + proxy.name +
                       ": the game loads it only if it asks for it later, or not at all");
    }
  }
  if (!loading.launcher && !anyProxy) {
    Line(out, 2, "neither the launcher nor a proxy of korvalin is here: the game starts without korvalin "
                 "unless it is started by a launcher elsewhere");
  }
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

  WriteGameBuildText(report.gameBuild, out);

  Line(out, 0, "Modules:");
  for (const ModuleCheck& module : report.modules) {
    std::string head = module.name + ": " + (module.enabled ? "on" : "off");
    // A configuration that does not load has no elements to speak of.
    if (!module.enabled && !module.hasElement && report.config.loaded && report.configStructure) {
      head += " (no Module element)";
    }
    Line(out, 2, head);
    if (module.name == "MusicSelector" || module.name == "StadiumSelector") {
      if (module.enabled) {
        WriteListText(out, module.list);
      } else if (!module.list.configured.empty()) {
        Line(out, 4, "list file: " + Q(module.list.configured) + " (not read)");
      }
    } else if (module.name == "SpeedAdjust") {
      if (!module.enabled) continue;
      const SpeedCheck& speed = module.speed;
      std::string line = "ratio " + Q(speed.ratioText) + " reads as " + Number(speed.value);
      if (!speed.installed) {
        line += ": nothing to change, the clock is left alone";
      } else if (speed.accepted) {
        line += ": the clock runs at " + Number(speed.used) + " times its speed";
      } else {
        line += ": refused, the clock keeps its speed";
      }
      Line(out, 4, line);
    } else {
      if (module.enabled) {
        Line(out, 4, module.watch ? "watch on: a change in a patch folder is picked up while the game "
                                    "runs, at the next load of one of the archive's entries"
                                  : "watch off: patch folders are read when the game opens an archive");
      }
      for (const PatchFolderConfig& folder : module.patchFolders) {
        std::string line = "patch folder " + Q(Printable(folder.configured)) + " -> ";
        if (!folder.problem.empty()) {
          line += folder.problem;
        } else {
          line += Printable(folder.path) + (folder.exists ? "" : " (does not exist)");
        }
        Line(out, 4, line);
      }
    }
  }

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
      Line(out, 4, "folder " + (folder.folder.empty() ? Q(Printable(folder.configured)) : Printable(folder.folder)) +
                       ": " + FolderOutcomeText(folder.outcome));
      for (std::size_t i = folder.firstFile; i < folder.firstFile + folder.fileCount; ++i) {
        const PatchFile& file = archive.files[i];
        std::string entryName;
        if (archive.hasNames && file.entry >= 0 && static_cast<std::size_t>(file.entry) < archive.names.size()) {
          entryName = " (" + Printable(archive.names[static_cast<std::size_t>(file.entry)]) + ")";
        }
        if (file.outcome == PatchFileOutcome::Registered) {
          Line(out, 6, "entry " + std::to_string(file.entry) + entryName + " <- " + Printable(file.name) + ", " +
                           std::to_string(file.size) + " bytes (the archive's: " +
                           std::to_string(file.archiveSize) + ")" +
                           (file.notInCodePage ? " - NOT USED: the game cannot open this name" : ""));
        } else {
          Line(out, 6, "not used: " + Printable(file.name) + ": " + PatchFileOutcomeText(file.outcome) +
                           (file.detail.empty() ? "" : " (" + file.detail + ")"));
        }
      }
    }
  }

  bool anyGame = false;
  for (const ExecutableCheck& exe : report.gameBuild.executables) anyGame = anyGame || exe.unreadable.empty();
  WriteLoadingText(report.loading, anyGame, out);

  if (!report.notes.empty()) {
    Line(out, 0, "Information (layered patch folders: the first file for an entry wins):");
    for (const Finding& n : report.notes) Line(out, 2, "- " + n.message);
  }
  if (!report.warnings.empty()) {
    Line(out, 0, "Warnings:");
    for (const Finding& w : report.warnings) Line(out, 2, "- " + w.message);
  }
  if (report.problems.empty()) {
    Line(out, 0, "Everything loads.");
  } else {
    Line(out, 0, "Problems (" + std::to_string(report.problems.size()) + "): something put there is not used as intended");
    for (const Finding& p : report.problems) Line(out, 2, "- " + p.message);
  }
}

}  // namespace check
