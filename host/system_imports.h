#pragma once
// synthhost-imports.exe's calls into the system DLLs that korvalin-proxy
// stands in for; see system_imports.cpp. Only that build has them.
#include <cstdint>
#include <string>
#include <vector>

namespace synth {

// One call: the imported function's result and the system DLL's own
// function's result for the same arguments, and the file of the module the
// import leads into.
struct SystemCall {
  const char* dll;  // "dinput8", "d3d9", "dsound", "winmm", "version"
  uint32_t result;
  uint32_t system;  // FFFFFFFF when the system DLL or its function was not found
  std::string module;
};

// Calls one imported function of each of the five DLLs, in the order above.
std::vector<SystemCall> CallSystemImports();

}  // namespace synth
