#include "startup/attach.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "afs/afs_patch.h"
#include "afs/patch_watch.h"
#include "common/path_string.h"
#include "common/trace.h"
#include "crash/crash_handler.h"
#include "music/music_selector.h"
#include "patch/game_check_win.h"
#include "patch/host_addresses.h"
#include "speed/counter_scale.h"
#include "speed/speed_adjust.h"
#include "stadium/fixed_patches.h"
#include "stadium/stadium_selector.h"
#include "startup/config_reader.h"

// From the VERSION file, through the build.
const char* const kKorvalinVersion = KORVALIN_VERSION;

namespace {

void OpenConsole() {
  TraceToConsole = 1;
  AllocConsole();
  std::freopen("CONOUT$", "w+t", stdout);
  std::freopen("CONIN$", "r+t", stdin);
}

// Opens log.txt in the product folder. When it cannot be created the log is
// switched off, and the answer is false with the path kept in `path`: the
// caller says so (on the console, when it is open) after the banner.
bool OpenLog(ConfigReader& config, PathString& path) {
  TraceToLog = 1;
  path = PathString("log.txt");
  config.ResolvePath(path);
  LogFile = std::fopen(path.CStr(), "w");
  if (LogFile != nullptr) return true;
  TraceToLog = 0;
  return false;
}

template <class Selector>
void RunSelector(ConfigReader& config, const char* module, const char* loaded,
                 const char* failed) {
  if (!config.IsModuleEnabled(module)) return;
  std::string text = config.GetModuleAttributeOr(module, "config", "file");
  PathString path(text.c_str());
  config.ResolvePath(path);
  Selector selector;
  int ok = selector.Load(path.CStr());
  Trace(ok ? loaded : failed, path.CStr());
}

void RunSpeedAdjust(ConfigReader& config) {
  if (!config.IsModuleEnabled("SpeedAdjust")) return;
  std::string text = config.GetModuleAttribute("SpeedAdjust", "ratio");
  double ratio = std::atof(text.c_str());
  if (ratio == 1.0) return;
  const float narrowed = static_cast<float>(ratio);
  InstallSpeedAdjust(narrowed);
  Trace("Module(SpeedAdjust) is enable, ratio is %s\n", text.c_str());
  // Such a ratio would stop the game's clock; InstallSpeedAdjust kept 1.
  if (IsSpeedRatioOutOfRange(narrowed, CounterFrequency())) {
    Trace("Module(SpeedAdjust) ratio %s is out of range, the clock runs at ratio 1\n",
          text.c_str());
  }
}

// The host now jumps, calls and imports into this library, and nothing of it
// is ever undone: the library is pinned, so that a FreeLibrary by anyone (a
// loader that probes plug-ins, an injector cleaning up) cannot unmap it under
// the host's feet. It stays loaded for the life of the process.
void PinLibrary() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCSTR>(&RunAttachSequence), &self);
}

// What the game check allows to be written. With the check off, everything.
struct WritePlan {
  bool anything = true;  // false: not the supported game, nothing is written
  uintptr_t firstDiffering = 0;
  uintptr_t archiveSiteDiffering = 0;  // nonzero: the archive module is left out
  uintptr_t nameSiteDiffering = 0;     // nonzero: the fixed patches are left out
};

// Compares the game's code sites before anything is written, unless
// <Debug><GameCheck>0</GameCheck></Debug> says not to.
WritePlan PlanWrites(ConfigReader& config) {
  WritePlan plan;
  if (config.GetDebugText("GameCheck") == "0") return plan;
  const GameCheckResult check = CheckRunningGame();
  switch (check.Build()) {
    case GameBuild::Supported:
      break;
    case GameBuild::Unknown:
      plan.anything = false;
      plan.firstDiffering = check.FirstOtherBuildSite();
      break;
    case GameBuild::Changed:
      plan.archiveSiteDiffering = check.FirstArchiveMismatch();
      if (!check.NameLookupMatches()) plan.nameSiteDiffering = host::kNameLookupSite;
      break;
  }
  return plan;
}

void RunAfsPatch(ConfigReader& config, const WritePlan& plan) {
  if (!config.IsModuleEnabled("AFSPatch")) return;
  if (plan.archiveSiteDiffering != 0) {
    Trace("korvalin: the code at %08X is not as expected (another program may have changed it); "
          "Module(AFSPatch) is not started\n",
          static_cast<unsigned>(plan.archiveSiteDiffering));
    return;
  }
  std::vector<std::string>* folders = new std::vector<std::string>();
  config.GetModuleChildTexts("AFSPatch", "PatchFolder", *folders);
  SetPatchFolderWatch(config.GetModuleAttribute("AFSPatch", "watch") == "1");
  InstallAfsPatch(folders);
  Trace("Module(LoadAfsHook) is enable\n");
}

}  // namespace

void RunAttachSequence() {
  ConfigReader config;
  config.Load();

  if (config.IsDebugFlagSet("Console")) {
    OpenConsole();
  } else {
    TraceToConsole = 0;
  }
  bool logFailed = false;
  PathString logPath("");
  if (config.IsDebugFlagSet("Log")) {
    logFailed = !OpenLog(config, logPath);
  } else {
    TraceToLog = 0;
  }

  // The banner is the first line either output receives.
  Trace("korvalin %s (c) the korvalin authors, all rights reserved\n", kKorvalinVersion);
  Trace("============================================================\n");
  // Nothing is written into a program that is not the supported game.
  const WritePlan plan = PlanWrites(config);
  if (!plan.anything) {
    Trace("korvalin: this is not the game build korvalin supports (the code at %08X differs); "
          "nothing was changed\n",
          static_cast<unsigned>(plan.firstDiffering));
  }
  if (logFailed) Trace("korvalin: cannot create %s, logging is off\n", logPath.CStr());
  if (!plan.anything) return;

  // First, so that a crash anywhere after it is reported.
  PathString crashPath("crash.txt");
  config.ResolvePath(crashPath);
  InstallCrashReport(crashPath.CStr());

  RunSelector<MusicSelector>(config, "MusicSelector",
                             "Module(MusicSelector) is enable, %s is loaded\n",
                             "Module(MusicSelector) is enable, but fail to load %s\n");
  RunSelector<StadiumSelector>(config, "StadiumSelector",
                               "Module(StadiumSelector) is enable, %s is loaded\n",
                               "Module(StadiumSelector) is enable, but fail to load %s\n");
  RunSpeedAdjust(config);
  RunAfsPatch(config, plan);

  if (plan.nameSiteDiffering != 0) {
    Trace("korvalin: the code at %08X is not as expected (another program may have changed it); "
          "the fixed patches are not written\n",
          static_cast<unsigned>(plan.nameSiteDiffering));
  } else {
    ApplyFixedPatches();
  }
  PinLibrary();
}

void RunDetachStep() {
  // The log's handle is about to be closed, and its value may be given out
  // again: a crash after this point writes its report only.
  ForgetCrashLogOutput();
  if (LogFile != nullptr) {
    std::fclose(LogFile);
    LogFile = nullptr;
  }
  TraceToLog = 0;
}
