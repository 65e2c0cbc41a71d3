#pragma once
// The words that more than one face of the report writes (text, JSON, page),
// so that each says the same thing the same way.
#include <cstdint>
#include <string>

#include "tools/check/checker.h"

namespace check {

// An address as eight hexadecimal digits, "00401000".
std::string Hex8(uintptr_t address);
// What the game-build check found for one executable.
const char* BuildText(GameBuild build);
// The bytes found at a site, or "(not in the file)".
std::string FoundText(const SiteFinding& site);
// A number with up to 9 significant digits; "nan", "inf" as such.
std::string NumberText(double value);
// An XML load's status with its place.
std::string StatusLine(const XmlStatus& status);
// "korvalin-launch.exe: ..." as the loading part says it.
std::string LauncherText(const LoadingCheck& loading);
// What a proxy DLL of the folder is, after "proxy <name>: ".
std::string ProxyText(const ProxyCheck& proxy);
// When the proxy's report was written and whether it was the last start,
// before its lines: "last start, 2026-01-31 20:15:00".
std::string StartText(const ProxyCheck& proxy, const LoadingCheck& loading);
// The closing verdict: "Everything loads." or "Problems (N): ...".
std::string VerdictText(const Report& report);
// The word of a weight: "problem", "warning", "note", "problem or warning".
const char* SeverityText(Severity severity);

}  // namespace check
