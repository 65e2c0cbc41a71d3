#pragma once
// The checker's parts, one file each, as RunCheck calls them in order:
// configuration (check_config.cpp), lists (check_lists.cpp), game build
// (game_build.cpp), archives and patch folders (check_archives.cpp), ways of
// loading (check_loading.cpp). Each fills its part of the report and adds
// its findings. For the checker's own files only.
#include <string>

#include "tools/check/checker.h"
#include "xml/xml_document.h"

namespace check {

// The status of an XML load, with the place of a failure.
XmlStatus StatusOf(const XmlDocument& document, bool loaded);
// The time of a file's last change as "YYYY-MM-DD HH:MM:SS" (local time);
// empty when there is no such file.
std::string FileTimeText(const std::string& path);

// Loads korvalin.xml into `document` and fills the report's configuration
// and module elements' findings. False when it does not load.
bool CheckConfiguration(XmlDocument& document, Report* report);
// Each module's settings as the library reads them from `document`, and its
// findings; list files are checked when their module is on.
void CheckModules(XmlDocument& document, bool structure, Report* report);

// A list module's list file: read as the library reads it, and what of it
// would not reach the game.
void CheckList(XmlDocument& config, ModuleCheck* module, Report* report);

// Every .afs archive of img\ and, with AFSPatch on, its patch folders
// (CheckArchive, checker.h, for each).
void CheckArchives(const std::string& gameFolder, Report* report);

// korvalin.dll, the launcher and the proxies in the game folder.
void CheckLoading(const std::string& gameFolder, const std::string& productFolder, Report* report);

}  // namespace check
