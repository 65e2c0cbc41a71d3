// The table of finding codes: the one place where a code, its weight and its
// meaning are written. The writers and --help read it.
#include "tools/check/checker.h"

namespace check {

const std::vector<FindingKind>& FindingTable() {
  using C = FindingCode;
  using S = Severity;
  static const std::vector<FindingKind> kTable = {
      {C::ConfigNotLoaded, "config-not-loaded", S::Problem, "korvalin.xml missing, unreadable or not well formed"},
      {C::ConfigNoRoot, "config-no-root", S::Problem, "no KORVALIN / Configuration in korvalin.xml"},
      {C::ListNotNamed, "list-not-named", S::Problem, "an enabled list module names no list file"},
      {C::ListPath, "list-path", S::Problem, "a list file's path cannot be resolved or is too long"},
      {C::ListNotLoaded, "list-not-loaded", S::Problem, "a list file does not load"},
      {C::ListNoRoot, "list-no-root", S::Problem, "no KORVALIN root in a list file"},
      {C::ListNoSelector, "list-no-selector", S::Problem, "no MusicSelector / StadiumSelector element in it"},
      {C::ListCut, "list-cut", S::Problem, "entries or texts of a list that do not reach the game"},
      {C::ListEmpty, "list-empty", S::Warning, "a list without entries"},
      {C::ListUtf8, "list-utf8", S::Warning, "a list file in UTF-8 with texts outside ASCII"},
      {C::SpeedRatioRefused, "speed-ratio-refused", S::Problem, "a speed ratio the library refuses"},
      {C::SpeedRatioText, "speed-ratio-text", S::Warning, "only the number at the start of the ratio is read"},
      {C::ModuleUnknown, "module-unknown", S::Warning, "a Module name that is no module"},
      {C::ModuleEnable, "module-enable", S::Warning, "enable other than \"1\" or \"0\""},
      {C::ModuleRepeated, "module-repeated", S::Warning, "a second Module element of one name"},
      {C::NoModules, "no-modules", S::Warning, "no Modules element, or no module enabled"},
      {C::PatchFolderPath, "patch-folder-path", S::Problem, "a patch folder that cannot be resolved or formed"},
      {C::PatchFolderMissing, "patch-folder-missing", S::Warning, "a PatchFolder that does not exist"},
      {C::PatchFolderEmpty, "patch-folder-empty", S::Warning, "an empty PatchFolder text"},
      {C::NoPatchFolder, "no-patch-folder", S::Warning, "AFSPatch on without PatchFolder"},
      {C::PatchFolderNotListed, "patch-folder-not-listed", S::Problem, "a per-archive folder that cannot be listed"},
      {C::NoImg, "no-img", S::Warning, "no img folder"},
      {C::NoArchives, "no-archives", S::Warning, "no .afs archive in img"},
      {C::ArchiveRefused, "archive-refused", S::Either,
       "the library refuses an archive (a warning while AFSPatch is off)"},
      {C::PatchFileIgnored, "patch-file-ignored", S::Problem, "a file of a patch folder that the library ignores"},
      {C::PatchFileTooLarge, "patch-file-too-large", S::Problem, "a patch file of 4 GiB or more"},
      {C::PatchFileNotInCodePage, "patch-file-not-in-code-page", S::Problem,
       "a name the game cannot open: not in its code page"},
      {C::PatchFileEmpty, "patch-file-empty", S::Warning, "a patch file of 0 bytes"},
      {C::PatchFileNameConfusion, "patch-file-name-confusion", S::Warning,
       "a name that is another entry's name in the archive's name table"},
      {C::PatchFileShadowed, "patch-file-shadowed", S::Note,
       "an earlier folder or file already replaces the entry (how mods are layered)"},
      {C::ProxyWithoutPlugIn, "proxy-without-plug-in", S::Problem, "korvalin's proxy without korvalin.dll beside it"},
      {C::ChainWithoutProxy, "chain-without-proxy", S::Warning, "a chain file without korvalin's proxy of its name"},
      {C::ModuleWatch, "module-watch", S::Warning, "watch other than \"1\" or \"0\""},
      {C::GameBuildUnknown, "game-build-unknown", S::Problem,
       "no executable in the game folder is the supported game build"},
      {C::GameCodeChanged, "game-code-changed", S::Problem, "the supported build, with another program's hook at some sites"},
      {C::ProxyLacksImport, "proxy-lacks-import", S::Problem,
       "a game executable imports a function that korvalin's proxy does not export"},
      {C::ProxyExportsUnreadable, "proxy-exports-unreadable", S::Problem,
       "korvalin's proxy whose export table cannot be read"},
      {C::GameImportsUnreadable, "game-imports-unreadable", S::Warning,
       "a game executable whose import table cannot be read, beside korvalin's proxy"},
      {C::NotGameFolder, "not-game-folder", S::Problem, "no game .exe and no img folder: not the game's folder"},
      {C::LauncherWithoutPlugIn, "launcher-without-plug-in", S::Problem,
       "korvalin-launch.exe without korvalin.dll beside it"},
      {C::ProxyVersion, "proxy-version", S::Warning, "korvalin's proxy of another version than korvalin.dll"},
  };
  return kTable;
}

const FindingKind& FindingKindOf(FindingCode code) {
  for (const FindingKind& kind : FindingTable()) {
    if (kind.code == code) return kind;
  }
  static const FindingKind kUnknown = {code, "unknown", Severity::Problem, "unknown"};
  return kUnknown;
}

const char* FindingCodeText(FindingCode code) { return FindingKindOf(code).text; }

}  // namespace check
