#include "startup/attach.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "afs/afs_patch.h"
#include "music/music_selector.h"
#include "speed/speed_adjust.h"
#include "stadium/fixed_patches.h"
#include "stadium/stadium_selector.h"
#include "startup/config_reader.h"
#include "startup/path_string.h"
#include "startup/trace.h"

// From the VERSION file, through the build.
const char* const KorvalinVersion = KORVALIN_VERSION;

namespace {

void OpenConsole() {
  TraceToConsole = 1;
  AllocConsole();
  std::freopen("CONOUT$", "w+t", stdout);
  std::freopen("CONIN$", "r+t", stdin);
}

void OpenLog(ConfigReader& config) {
  TraceToLog = 1;
  PathString path("log.txt");
  config.ResolvePath(path);
  LogFile = std::fopen(path.CStr(), "w");
  if (LogFile == nullptr) {
    // Nothing can be logged: say so on the console (when it is open) and
    // carry on without the log.
    TraceToLog = 0;
    Trace("korvalin: cannot create %s, logging is off\n", path.CStr());
  }
}

template <class Selector>
void RunSelector(ConfigReader& config, const char* module, const char* loaded,
                 const char* failed) {
  if (!config.IsModuleEnabled(module)) return;
  std::string text = config.GetModuleAttributeOr(module, "config", "file");
  PathString path(text.c_str());
  config.ResolvePath(path);
  Selector* selector = new Selector();
  int ok = selector->Load(path.CStr());
  Trace(ok ? loaded : failed, path.CStr());
  delete selector;
}

void RunSpeedAdjust(ConfigReader& config) {
  if (!config.IsModuleEnabled("SpeedAdjust")) return;
  std::string text = config.GetModuleAttribute("SpeedAdjust", "ratio");
  double ratio = std::atof(text.c_str());
  if (ratio == 1.0) return;
  InstallSpeedAdjust(static_cast<float>(ratio));
  Trace("Module(SpeedAdjust) is enable, ratio is %s\n", text.c_str());
}

void RunAfsPatch(ConfigReader& config) {
  if (!config.IsModuleEnabled("AFSPatch")) return;
  std::vector<std::string>* folders = new std::vector<std::string>();
  config.GetModuleChildTexts("AFSPatch", "PatchFolder", *folders);
  InstallAfsPatch(folders);
  Trace("Module(LoadAfsHook) is enable\n");
}

}  // namespace

void RunAttachSequence() {
  ConfigReader* config = new ConfigReader();
  config->Load();

  if (config->IsDebugFlagSet("Console")) {
    OpenConsole();
  } else {
    TraceToConsole = 0;
  }
  if (config->IsDebugFlagSet("Log")) {
    OpenLog(*config);
  } else {
    TraceToLog = 0;
  }

  Trace("korvalin %s (c) the korvalin authors, all rights reserved\n", KorvalinVersion);
  Trace("============================================================\n");

  RunSelector<MusicSelector>(*config, "MusicSelector",
                             "Module(MusicSelector) is enable, %s is loaded\n",
                             "Module(MusicSelector) is enable, but fail to load %s\n");
  RunSelector<StadiumSelector>(*config, "StadiumSelector",
                               "Module(StadiumSelector) is enable, %s is loaded\n",
                               "Module(StadiumSelector) is enable, but fail to load %s\n");
  RunSpeedAdjust(*config);
  RunAfsPatch(*config);

  ApplyFixedPatches();
  delete config;
}

void RunDetachStep() {
  if (LogFile != nullptr) {
    std::fclose(LogFile);
    LogFile = nullptr;
  }
  TraceToLog = 0;
}
