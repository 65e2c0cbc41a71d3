// The report as JSON for tools: one object, its fields listed in --help.
#include <string>

#include "tools/check/checker.h"
#include "tools/check/report_words.h"
#include "tools/common/json_writer.h"

namespace check {
namespace {

using json::Writer;

// The format's name and version, which every object of it starts with.
constexpr char kFormat[] = "korvalin-check 2";

void IntOrNull(Writer& j, bool has, int64_t value) {
  if (has) j.Int(value); else j.Null();
}

void StatusJson(Writer& j, const XmlStatus& status) {
  j.Key("loaded");
  j.Bool(status.loaded);
  j.Key("status");
  j.String(status.message);
  j.Key("offset");
  IntOrNull(j, status.hasPosition, status.position.offset);
  j.Key("line");
  IntOrNull(j, status.hasPosition, status.position.line);
  j.Key("column");
  IntOrNull(j, status.hasPosition, status.position.column);
}

// `key` null: the array alone, as a value.
void Strings(Writer& j, const char* key, const std::vector<std::string>& values) {
  if (key != nullptr) j.Key(key);
  j.Open('[');
  for (const std::string& value : values) j.String(value);
  j.Close(']');
}

void ListEntryJson(Writer& j, const ListEntry& entry) {
  j.Open('{');
  j.Key("element");
  j.Int(entry.element);
  j.Key("record");
  IntOrNull(j, entry.record >= 0, entry.record);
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
  Strings(j, "cut", entry.cut);
  j.Close('}');
}

void ListJson(Writer& j, const ListCheck& list) {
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
  for (const ListEntry& entry : list.entries) ListEntryJson(j, entry);
  j.Close(']');
  j.Close('}');
}

void FindingsJson(Writer& j, const char* key, const std::vector<Finding>& values) {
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

void ConfigurationJson(Writer& j, const Report& report) {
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
}

const char* BuildWord(const ExecutableCheck& exe) {
  if (!exe.unreadable.empty()) return "unreadable";
  switch (exe.build) {
    case GameBuild::Supported: return "supported";
    case GameBuild::Changed: return "changed";
    case GameBuild::Unknown: break;
  }
  return "unknown";
}

void GameBuildJson(Writer& j, const GameBuildCheck& check) {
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
    j.String(BuildWord(exe));
    j.Key("sites");
    j.Open('[');
    for (const SiteFinding& site : exe.sites.sites) {
      if (!exe.unreadable.empty()) break;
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
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
}

void ModuleSettingsJson(Writer& j, const ModuleCheck& module) {
  switch (module.module) {
    case Module::MusicSelector:
    case Module::StadiumSelector:
      j.Key("list");
      ListJson(j, module.list);
      return;
    case Module::SpeedAdjust:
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
      return;
    case Module::AFSPatch: break;
  }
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

void ModulesJson(Writer& j, const Report& report) {
  j.Key("modules");
  j.Open('{');
  for (const ModuleCheck& module : report.modules) {
    j.Key(module.name.c_str());
    j.Open('{');
    j.Key("enabled");
    j.Bool(module.enabled);
    j.Key("present");
    j.Bool(module.hasElement);
    ModuleSettingsJson(j, module);
    j.Close('}');
  }
  j.Close('}');
}

void PatchFileJson(Writer& j, const PatchFile& file) {
  j.Open('{');
  const bool registered = file.outcome == PatchFileOutcome::Registered;
  if (registered) {
    j.Key("entry");
    j.Int(file.entry);
  }
  j.Key("name");
  j.String(file.name);
  j.Key("folder");
  j.String(file.folder);
  j.Key("size");
  j.Int(static_cast<int64_t>(file.size));
  if (registered) {
    j.Key("archiveSize");
    j.Int(file.archiveSize);
  } else {
    j.Key("entry");
    IntOrNull(j, file.hasEntry, file.entry);
    j.Key("reason");
    j.String(PatchFileOutcomeText(file.outcome));
    j.Key("detail");
    j.String(file.detail);
  }
  j.Close('}');
}

void ArchiveJson(Writer& j, const ArchiveCheck& archive) {
  j.Open('{');
  j.Key("file");
  j.String(archive.file);
  j.Key("path");
  j.String(archive.path);
  j.Key("table");
  j.String(TableResultText(archive.table));
  const bool ok = archive.table == AfsTableResult::Ok;
  j.Key("entries");
  IntOrNull(j, ok || archive.entryCount > 0, archive.entryCount);
  j.Key("names");
  if (archive.hasNames) Strings(j, nullptr, archive.names); else j.Null();
  j.Key("entrySizes");
  j.Open('[');
  for (uint32_t size : archive.entrySizes) j.Int(size);
  j.Close(']');
  j.Key("blockSize");
  IntOrNull(j, ok, archive.blockSize);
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
  for (const bool registered : {true, false}) {
    j.Key(registered ? "registered" : "ignored");
    j.Open('[');
    for (const PatchFile& file : archive.files) {
      if ((file.outcome == PatchFileOutcome::Registered) == registered) PatchFileJson(j, file);
    }
    j.Close(']');
  }
  j.Close('}');
}

void CoverageJson(Writer& j, const ProxyCheck& proxy, const ProxyCoverage& game) {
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
  IntOrNull(j, game.unreadable.empty() && proxy.exportsUnreadable.empty(), game.covered);
  j.Key("missing");
  j.Open('[');
  for (const PeImport& function : game.missing) {
    j.Open('{');
    j.Key("name");
    j.StringOrNull(function.name);
    j.Key("ordinal");
    IntOrNull(j, function.byOrdinal, function.ordinal);
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
}

const char* OrderWord(StartOrder order) {
  switch (order) {
    case StartOrder::Last: return "last";
    case StartOrder::Earlier: return "earlier";
    case StartOrder::Unknown: break;
  }
  return "unknown";
}

void ProxyJson(Writer& j, const ProxyCheck& proxy) {
  j.Open('{');
  j.Key("name");
  j.String(proxy.name);
  j.Key("path");
  j.StringOrNull(proxy.path);
  j.Key("korvalin");
  j.Bool(proxy.korvalins);
  j.Key("version");
  j.StringOrNull(proxy.version);
  j.Key("chain");
  j.StringOrNull(proxy.chainPath);
  Strings(j, "lastStart", proxy.lastStart);
  j.Key("startTime");
  j.StringOrNull(proxy.startTime);
  j.Key("startOrder");
  if (proxy.lastStart.empty()) j.Null(); else j.String(OrderWord(proxy.order));
  j.Key("exports");
  IntOrNull(j, proxy.korvalins && proxy.exportsUnreadable.empty(), static_cast<int64_t>(proxy.exports.size()));
  j.Key("exportsUnreadable");
  j.StringOrNull(proxy.exportsUnreadable);
  j.Key("games");
  j.Open('[');
  for (const ProxyCoverage& game : proxy.games) CoverageJson(j, proxy, game);
  j.Close(']');
  j.Close('}');
}

void LoadingJson(Writer& j, const LoadingCheck& loading) {
  j.Key("loading");
  j.Open('{');
  j.Key("plugIn");
  j.Bool(loading.plugIn);
  j.Key("plugInVersion");
  j.StringOrNull(loading.plugInVersion);
  j.Key("launcher");
  j.Bool(loading.launcher);
  j.Key("logTime");
  j.StringOrNull(loading.logTime);
  j.Key("proxies");
  j.Open('[');
  for (const ProxyCheck& proxy : loading.proxies) ProxyJson(j, proxy);
  j.Close(']');
  j.Close('}');
}

}  // namespace

std::string ErrorJson(const std::string& message) { return json::ErrorObject(kFormat, message); }

std::string ToJson(const Report& report) {
  Writer j;
  j.Open('{');
  j.Key("format");
  j.String(kFormat);
  j.Key("gameFolder");
  j.String(report.gameFolder);
  j.Key("productFolder");
  j.String(report.productFolder);
  j.Key("exitCode");
  j.Int(report.ExitCode());
  FindingsJson(j, "problems", report.problems);
  FindingsJson(j, "warnings", report.warnings);
  FindingsJson(j, "notes", report.notes);
  ConfigurationJson(j, report);
  GameBuildJson(j, report.gameBuild);
  ModulesJson(j, report);
  j.Key("img");
  j.Open('{');
  j.Key("path");
  j.StringOrNull(report.imgFolder);
  j.Key("exists");
  j.Bool(report.imgExists);
  j.Close('}');
  j.Key("archives");
  j.Open('[');
  for (const ArchiveCheck& archive : report.archives) ArchiveJson(j, archive);
  j.Close(']');
  LoadingJson(j, report.loading);
  j.Close('}');
  return j.Text() + '\n';
}

}  // namespace check
