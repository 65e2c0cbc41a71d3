#include "tools/check/report_words.h"

#include <cmath>
#include <cstdio>

namespace check {

std::string Hex8(uintptr_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(address));
  return text;
}

const char* BuildText(GameBuild build) {
  switch (build) {
    case GameBuild::Supported: return "supported game build";
    case GameBuild::Changed: return "the supported game build, with another program's hook at these sites";
    case GameBuild::Unknown: break;
  }
  return "not the game build korvalin supports: a site differs, and not as another program's hook";
}

std::string FoundText(const SiteFinding& site) {
  return site.readable ? HexBytes(site.found, site.length) : std::string("(not in the file)");
}

std::string NumberText(double value) {
  if (!std::isfinite(value)) return value != value ? "nan" : (value > 0 ? "inf" : "-inf");
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.9g", value);
  return buffer;
}

std::string StatusLine(const XmlStatus& status) { return status.message + PlaceText(status); }

std::string LauncherText(const LoadingCheck& loading) {
  if (!loading.launcher) return "korvalin-launch.exe: not here";
  return loading.plugIn ? "korvalin-launch.exe: here; starting the game with it loads korvalin.dll"
                        : "korvalin-launch.exe: here, but korvalin.dll is not: starting the game with it fails";
}

std::string ProxyText(const ProxyCheck& proxy) {
  const std::string base = proxy.name.substr(0, proxy.name.size() - 4);
  if (proxy.korvalins) {
    std::string text = "korvalin's proxy" + (proxy.version.empty() ? std::string() : " " + proxy.version) +
                       "; the game loads it when it imports " + proxy.name +
                       " (under Proton or Wine only with WINEDLLOVERRIDES=\"" + base + "=n,b\")";
    if (!proxy.chainPath.empty()) text += "; it passes calls on to " + Printable(proxy.chainPath);
    return text;
  }
  if (!proxy.path.empty()) {
    return "another program's DLL, not korvalin's" +
           (proxy.chainPath.empty() ? std::string() : "; " + base + ".chain.dll is not used");
  }
  return "not here, but " + Printable(proxy.chainPath) + " is (not used)";
}

std::string StartText(const ProxyCheck& proxy, const LoadingCheck& loading) {
  switch (proxy.order) {
    case StartOrder::Last: return "last start, " + proxy.startTime;
    case StartOrder::Earlier:
      return "a start through this proxy, " + proxy.startTime + "; log.txt is newer (" + loading.logTime +
             "): the last start may not have gone through this proxy";
    case StartOrder::Unknown: break;
  }
  return "a start through this proxy, " + proxy.startTime + " (no log.txt tells whether it was the last)";
}

std::string VerdictText(const Report& report) {
  if (report.problems.empty()) return "Everything loads.";
  return "Problems (" + std::to_string(report.problems.size()) + "): something put there is not used as intended";
}

const char* SeverityText(Severity severity) {
  switch (severity) {
    case Severity::Problem: return "problem";
    case Severity::Warning: return "warning";
    case Severity::Note: return "note";
    case Severity::Either: break;
  }
  return "problem or warning";
}

}  // namespace check
