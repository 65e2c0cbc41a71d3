// The ways korvalin.dll comes into the game from its folder: korvalin.dll
// itself, the launcher, and korvalin's proxy DLLs with their last reports.
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "tools/check/check_fs.h"
#include "tools/check/check_parts.h"
#include "tools/check/pe_image.h"

namespace check {
namespace {

// Whether a file holds `text` among its first 16 MiB.
bool FileHolds(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string bytes(1 << 16, '\0');
  std::string carry;
  bool found = false;
  for (std::size_t total = 0; !found && total < (16u << 20);) {
    const std::size_t n = std::fread(&bytes[0], 1, bytes.size(), file);
    if (n == 0) break;
    total += n;
    const std::string window = carry + bytes.substr(0, n);
    found = window.find(text) != std::string::npos;
    carry = window.substr(window.size() > text.size() ? window.size() - text.size() : 0);
  }
  std::fclose(file);
  return found;
}

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return lines;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && text.size() < (1u << 20)) {
    text.append(buffer, n);
  }
  std::fclose(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// korvalin's proxy `proxy`, whose file's `bytes` were read when `read`: its
// export table, and each game executable's imports from its name. A function
// that the game imports and the proxy does not export stops the game at its
// start, before korvalin could say anything.
void CheckProxyExports(const GameBuildCheck& gameBuild, bool read, std::string bytes, ProxyCheck* proxy,
                       Report* report) {
  PeImage image;
  if (!read) {
    proxy->exportsUnreadable = "it cannot be read";
  } else {
    if (image.Parse(std::move(bytes), &proxy->exportsFault)) image.Exports(&proxy->exports, &proxy->exportsFault);
    proxy->exportsUnreadable = PeFaultText(proxy->exportsFault);
  }
  if (!proxy->exportsUnreadable.empty()) {
    Add(&report->problems, FindingCode::ProxyExportsUnreadable,
        proxy->name + " (korvalin's proxy): its export table cannot be read (" + proxy->exportsUnreadable +
            "): the game may not start with it; put the " + proxy->name + " of korvalin's release here again",
        std::string(), std::string(), proxy->path);
  }
  std::set<std::string> names;
  std::set<uint32_t> ordinals;
  for (const PeExport& e : proxy->exports) {
    ordinals.insert(e.ordinal);
    if (!e.name.empty()) names.insert(e.name);
  }
  for (const ExecutableCheck& exe : gameBuild.executables) {
    if (!exe.unreadable.empty()) continue;
    ProxyCoverage game;
    game.file = exe.file;
    game.path = exe.path;
    game.unreadable = exe.importsUnreadable;
    if (!game.unreadable.empty()) {
      Add(&report->warnings, FindingCode::GameImportsUnreadable,
          exe.file + ": its import table cannot be read (" + game.unreadable + "): whether it imports from " +
              proxy->name + " and korvalin's proxy covers that is not known",
          std::string(), std::string(), exe.path);
      proxy->games.push_back(game);
      continue;
    }
    for (const PeImport& function : exe.imports) {
      if (!SameLibrary(function.library, proxy->name)) continue;
      ++game.imported;
      if (!proxy->exportsUnreadable.empty()) continue;
      const bool covered = function.byOrdinal ? ordinals.count(function.ordinal) != 0
                                              : names.count(function.name) != 0;
      if (covered) {
        ++game.covered;
        continue;
      }
      game.missing.push_back(function);
      Add(&report->problems, FindingCode::ProxyLacksImport,
          exe.file + " imports " + ImportText(function) + " from " + proxy->name + ", which korvalin's " +
              proxy->name + " does not export: the game would not start with this proxy; try another name, "
              "or the launcher",
          std::string(), std::string(), exe.path);
    }
    if (game.imported > 0) proxy->games.push_back(game);
  }
}

// The file version of a Windows program from the `bytes` of its file (its
// version resource), "1.2.3.4"; empty when it has none. The fixed part of
// the resource is found by its signature, so no resource table needs to be
// walked.
std::string VersionIn(const std::string& bytes) {
  const std::string signature("\xBD\x04\xEF\xFE", 4);
  for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
    // Signature, structure version, then the file version's high and low words.
    if (at % 4 != 0 || at + 16 > bytes.size()) continue;
    const uint8_t* fixed = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const uint32_t high = ReadLe32(fixed + 8), low = ReadLe32(fixed + 12);
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
           "." + std::to_string(low & 0xFFFF);
  }
  return std::string();
}

// VersionIn for the file at `path`; empty when it cannot be read.
std::string FileVersion(const std::string& path) {
  std::string bytes;
  return ReadWholeFile(path, &bytes) ? VersionIn(bytes) : std::string();
}

// The proxy's report of its last start, and when that start was: the
// report's first line when it is a date ("2026-01-31 20:15:00 ..."), else the
// file's time. Compared with log.txt, which korvalin.dll writes at every
// start whichever way it came in.
void ReadStartReport(const std::string& logPath, ProxyCheck& proxy) {
  proxy.lastStart = FileLines(proxy.reportPath);
  if (proxy.lastStart.empty()) return;
  const std::string& first = proxy.lastStart.front();
  const bool dated = first.size() >= 10 && first[4] == '-' && first[7] == '-' && first[0] >= '0' && first[0] <= '9';
  proxy.startTime = dated ? first.substr(0, first.size() < 19 ? first.size() : 19) : FileTimeText(proxy.reportPath);
  int64_t logTime = 0, reportTime = 0;
  if (!FileTime(logPath, &logTime) || !FileTime(proxy.reportPath, &reportTime)) {
    proxy.order = StartOrder::Unknown;
    return;
  }
  // korvalin.dll writes the log a moment after the proxy's report, and on
  // while the game runs: only a log newer by more than a minute may be of
  // another start.
  proxy.order = logTime > reportTime + 60 ? StartOrder::Earlier : StartOrder::Last;
}

void CheckProxy(const std::string& productFolder, const std::string& logPath, ProxyCheck& proxy,
                Report* report) {
  LoadingCheck& loading = report->loading;
  const std::string base = proxy.name.substr(0, proxy.name.size() - 4);
  proxy.korvalins = !proxy.path.empty() && FileHolds(proxy.path, "korvalin-proxy ");
  const Joined reportPath = JoinName(productFolder, "proxy-" + base + ".txt");
  if (reportPath.status == Joined::Status::Ok) {
    proxy.reportPath = OnDisk(reportPath.path);
    ReadStartReport(logPath, proxy);
  }
  if (proxy.korvalins && !loading.plugIn) {
    Add(&report->problems, FindingCode::ProxyWithoutPlugIn,
        proxy.name + " (korvalin's proxy) finds no korvalin.dll beside it: the game runs without korvalin; "
        "put korvalin.dll beside it",
        std::string(), std::string(), proxy.path);
  }
  if (proxy.korvalins) {
    // One read of the file serves its version and its export table.
    std::string bytes;
    const bool read = ReadWholeFile(proxy.path, &bytes);
    proxy.version = read ? VersionIn(bytes) : std::string();
    CheckProxyExports(report->gameBuild, read, std::move(bytes), &proxy, report);
    if (!proxy.version.empty() && !loading.plugInVersion.empty() && proxy.version != loading.plugInVersion) {
      Add(&report->warnings, FindingCode::ProxyVersion,
          proxy.name + " is korvalin's proxy of version " + proxy.version + ", korvalin.dll is " +
              loading.plugInVersion + ": put the " + proxy.name + " of the same release beside it",
          std::string(), std::string(), proxy.path);
    }
  }
  if (!proxy.chainPath.empty() && !proxy.korvalins) {
    Add(&report->warnings, FindingCode::ChainWithoutProxy,
        base + ".chain.dll is used only by korvalin's " + proxy.name + ", which is not here", std::string(),
        std::string(), proxy.chainPath);
  }
}

}  // namespace

void CheckLoading(const std::string& gameFolder, const std::string& productFolder, Report* report) {
  LoadingCheck& loading = report->loading;
  auto fileHere = [&](const std::string& name) -> std::string {
    const Joined path = JoinName(gameFolder, name);
    if (path.status != Joined::Status::Ok) return std::string();
    const std::string onDisk = OnDisk(path.path);
    return KindOf(onDisk) == PathKind::File ? onDisk : std::string();
  };
  const std::string plugIn = fileHere("korvalin.dll");
  const std::string launcher = fileHere("korvalin-launch.exe");
  loading.plugIn = !plugIn.empty();
  loading.launcher = !launcher.empty();
  if (loading.plugIn) loading.plugInVersion = FileVersion(plugIn);
  const Joined log = JoinName(productFolder, "log.txt");
  const std::string logPath = log.status == Joined::Status::Ok ? OnDisk(log.path) : std::string();
  loading.logTime = FileTimeText(logPath);
  if (loading.launcher && !loading.plugIn) {
    Add(&report->problems, FindingCode::LauncherWithoutPlugIn,
        "korvalin-launch.exe finds no korvalin.dll beside it: starting the game with it fails; "
        "put korvalin.dll beside it (an antivirus may have taken it away)",
        std::string(), std::string(), launcher);
  }
  for (const char* base : kProxyNames) {
    ProxyCheck proxy;
    proxy.name = std::string(base) + ".dll";
    proxy.path = fileHere(proxy.name);
    proxy.chainPath = fileHere(std::string(base) + ".chain.dll");
    if (proxy.path.empty() && proxy.chainPath.empty()) continue;
    CheckProxy(productFolder, logPath, proxy, report);
    loading.proxies.push_back(proxy);
  }
}

}  // namespace check
