#pragma once
#include <string>
#include <vector>

// Switches the archive module on. Takes over the list of configured patch
// folders and keeps it for the life of the process.
void InstallAfsPatch(std::vector<std::string>* patchFolders);
