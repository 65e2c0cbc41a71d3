// korvalin.xml: whether it loads, its Module elements, and each module's
// settings as the library reads them.
#include <cstdlib>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "common/ascii_case.h"
#include "speed/counter_scale.h"
#include "startup/config_query.h"
#include "tools/check/check_fs.h"
#include "tools/check/check_parts.h"

namespace check {

const char* ModuleName(Module module) {
  switch (module) {
    case Module::MusicSelector: return "MusicSelector";
    case Module::StadiumSelector: return "StadiumSelector";
    case Module::SpeedAdjust: return "SpeedAdjust";
    case Module::AFSPatch: return "AFSPatch";
  }
  return "unknown";
}

XmlStatus StatusOf(const XmlDocument& document, bool loaded) {
  XmlStatus status;
  status.loaded = loaded;
  status.message = document.Status();
  status.hasPosition = !loaded && document.FailurePosition(&status.position);
  return status;
}

namespace {

bool IsModuleName(const std::string& name) {
  for (Module module : kModules) {
    if (name == ModuleName(module)) return true;
  }
  return false;
}

void CheckModuleElements(XmlDocument& document, Report* report) {
  document.Rewind();
  const char* path[] = {"KORVALIN", "Configuration", "Modules"};
  for (const char* name : path) {
    if (!document.FindElement(name)) {
      Add(&report->warnings, FindingCode::NoModules,
          "korvalin.xml: no Modules element under Configuration: every module is off");
      return;
    }
    document.EnterElement();
  }
  std::vector<std::string> seen;
  while (document.FindElement("Module")) {
    const std::string name = document.GetAttribute("name");
    const std::string enable = document.GetAttribute("enable");
    if (!IsModuleName(name)) {
      std::string line = "korvalin.xml: a Module named " + Quoted(name) + " is no module";
      for (Module m : kModules) {
        const char* module = ModuleName(m);
        if (SameNoCase(name, module)) line += " (names compare with letter case: " + Quoted(module) + ")";
      }
      Add(&report->warnings, FindingCode::ModuleUnknown, line + "; it is ignored", name);
      continue;
    }
    if (!enable.empty() && enable != "1" && enable != "0") {
      Add(&report->warnings, FindingCode::ModuleEnable, "korvalin.xml: Module " + name + " has enable=" + Quoted(enable) +
                                 ", which is not \"1\": this element does not switch it on; write enable=\"1\"", name);
    }
    for (const std::string& earlier : seen) {
      if (earlier == name) {
        Add(&report->warnings, FindingCode::ModuleRepeated,
            "korvalin.xml: more than one Module " + name + ": the settings are taken from the first",
            name);
        break;
      }
    }
    seen.push_back(name);
  }
}


// What to do about a korvalin.xml that does not load.
std::string ConfigAdvice(const Report& report, bool tooLong, std::size_t seenLength) {
  if (tooLong) {
    return "The game sees its path with " + std::to_string(seenLength) +
           " characters, more than the 259 the plug-in takes: move the game to a shorter folder";
  }
  if (KindOf(report.configPath) == PathKind::None) {
    const Joined defaults = JoinName(JoinName(report.productFolder, "default").path, "korvalin.xml");
    if (defaults.status == Joined::Status::Ok && KindOf(OnDisk(defaults.path)) == PathKind::File) {
      // A fresh unpack: the defaults ship in korvalin\default\ so that a
      // newer package never replaces the player's own files.
      return "The package's defaults are in " + Printable(OnDisk(JoinName(report.productFolder, "default").path)) +
             ": copy korvalin\\default\\*.xml into korvalin\\ (" + Printable(report.productFolder) +
             ") and edit them there";
    }
    return "Put korvalin.xml into " + Printable(report.productFolder) +
           " (the korvalin folder beside the game's program)";
  }
  if (report.config.hasPosition) {
    return "Open " + Printable(report.configPath) + " in a text editor and mend the XML at line " +
           std::to_string(report.config.position.line) + ", column " +
           std::to_string(report.config.position.column) + " (or just before it)";
  }
  return "Open " + Printable(report.configPath) + " in a text editor and check that it is well-formed XML";
}

void ReadSpeed(XmlDocument& document, ModuleCheck& module, Report* report) {
  const char* name = "SpeedAdjust";
  const std::string who = "SpeedAdjust: ";
  SpeedCheck& speed = module.speed;
  speed.ratioText = config::GetModuleAttribute(document, name, "ratio");
  speed.value = std::atof(speed.ratioText.c_str());
  if (!module.enabled) return;
  speed.installed = speed.value != 1.0;
  speed.accepted = speed.installed && AcceptsSpeedRatio(static_cast<float>(speed.value), kCommonCounterFrequency);
  speed.used = speed.accepted ? static_cast<double>(static_cast<float>(speed.value)) : 1.0;
  if (speed.installed && !speed.accepted) {
    const bool outOfRange = IsSpeedRatioOutOfRange(static_cast<float>(speed.value), kCommonCounterFrequency);
    Add(&report->problems, FindingCode::SpeedRatioRefused,
        who + "ratio " + Quoted(speed.ratioText) + " is refused by the library" +
            (outOfRange ? " (so large it would stop the game's clock)" : "") +
            ": the clock keeps its speed; write a number such as 1.25",
        name);
  }
  char* end = nullptr;
  const char* text = speed.ratioText.c_str();
  std::strtod(text, &end);
  while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
  if (end != nullptr && *end != '\0' && end != text) {
    Add(&report->warnings, FindingCode::SpeedRatioText,
        who + "ratio " + Quoted(speed.ratioText) + ": only the number at its start is read", name);
  }
}

// One PatchFolder text resolved, with its findings when the module is on.
PatchFolderConfig ReadPatchFolder(const std::string& text, bool enabled, Report* report) {
  const char* name = "AFSPatch";
  const std::string who = "AFSPatch: ";
  PatchFolderConfig folder;
  folder.configured = text;
  const Joined joined = JoinConfigured(report->productFolder, text);
  if (joined.status == Joined::Status::TooLong) {
    folder.problem = "the path is longer than the 259 characters the library takes";
    folder.tooLong = true;
  } else if (joined.status == Joined::Status::Unresolvable) {
    folder.problem = UnresolvableText(text, "korvalin-check.exe");
  } else {
    folder.path = OnDisk(joined.path);
    folder.exists = KindOf(folder.path) == PathKind::Folder;
  }
  if (!enabled) return folder;
  if (!folder.problem.empty()) {
    Add(&report->problems, FindingCode::PatchFolderPath, who + "patch folder " + Quoted(text) + ": " + folder.problem,
        name);
  } else if (!folder.exists) {
    Add(&report->warnings, FindingCode::PatchFolderMissing,
        who + "patch folder " + Quoted(text) + " (" + Printable(folder.path) + ") does not exist", name,
        std::string(), folder.path);
  }
  if (text.empty()) {
    Add(&report->warnings, FindingCode::PatchFolderEmpty,
        who + "an empty PatchFolder stands for the korvalin folder itself", name);
  }
  return folder;
}

void ReadArchiveSettings(XmlDocument& document, const std::vector<std::string>& folders, ModuleCheck& module,
                         Report* report) {
  const char* name = "AFSPatch";
  module.watchText = config::GetModuleAttribute(document, name, "watch");
  module.watch = module.watchText == "1";
  if (!module.watchText.empty() && !module.watch && module.watchText != "0") {
    Add(&report->warnings, FindingCode::ModuleWatch,
        "AFSPatch: watch=" + Quoted(module.watchText) + ", which is not \"1\": the patch folders are not watched",
        name);
  }
  for (const std::string& text : folders) module.patchFolders.push_back(ReadPatchFolder(text, module.enabled, report));
  if (module.enabled && folders.empty()) {
    Add(&report->warnings, FindingCode::NoPatchFolder,
        "AFSPatch: no PatchFolder: no archive entry can be replaced; add <PatchFolder>patch</PatchFolder>", name);
  }
}

}  // namespace

bool CheckConfiguration(XmlDocument& document, Report* report) {
  // The plug-in forms no path longer than 259 characters, as the game sees it.
  const std::size_t seenLength = GameSeenPath(report->configPath).size();
  const bool tooLong = seenLength + 1 > kAfsPathSlotBytes;
  const bool loaded = !tooLong && document.LoadFile(report->configPath.c_str());
  report->config = StatusOf(document, loaded);
  if (tooLong) report->config.message = "its path is too long";
  if (!loaded) {
    Add(&report->problems, FindingCode::ConfigNotLoaded,
        "korvalin.xml cannot be loaded: " + report->config.message + PlaceText(report->config) +
            "; no module is started. " + ConfigAdvice(*report, tooLong, seenLength),
        std::string(), std::string(), report->configPath);
  } else {
    document.Rewind();
    report->configStructure = document.FindElement("KORVALIN") && document.EnterElement() &&
                              document.FindElement("Configuration");
    if (!report->configStructure) {
      Add(&report->problems, FindingCode::ConfigNoRoot,
          "korvalin.xml has no KORVALIN root element with a Configuration element in it: "
          "every module is off; the file must start <KORVALIN><Configuration>",
          std::string(), std::string(), report->configPath);
    } else {
      CheckModuleElements(document, report);
    }
  }
  report->console = config::IsDebugFlagSet(document, "Console") != 0;
  report->log = config::IsDebugFlagSet(document, "Log") != 0;
  if (report->log) report->logPath = JoinConfigured(report->productFolder, "log.txt").path;
  return loaded;
}

void CheckModules(XmlDocument& document, bool structure, Report* report) {
  bool anyEnabled = false;
  for (Module kind : kModules) {
    report->modules.emplace_back();
    ModuleCheck& module = report->modules.back();
    module.module = kind;
    module.name = ModuleName(kind);
    module.enabled = config::IsModuleEnabled(document, module.name.c_str()) != 0;
    anyEnabled = anyEnabled || module.enabled;
    std::vector<std::string> folders;
    module.hasElement = config::GetModuleChildTexts(document, module.name.c_str(), "PatchFolder", folders) != 0;
    switch (kind) {
      case Module::MusicSelector:
      case Module::StadiumSelector: CheckList(document, &module, report); break;
      case Module::SpeedAdjust: ReadSpeed(document, module, report); break;
      case Module::AFSPatch: ReadArchiveSettings(document, folders, module, report); break;
    }
  }
  if (structure && !anyEnabled) Add(&report->warnings, FindingCode::NoModules, "korvalin.xml: no module is enabled");
}

}  // namespace check
