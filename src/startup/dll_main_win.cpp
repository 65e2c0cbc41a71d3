#include <windows.h>

#include "startup/attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      RunAttachSequence();
      break;
    case DLL_PROCESS_DETACH:
      RunDetachStep();
      break;
    default:  // thread attach and detach: nothing to do
      break;
  }
  return TRUE;
}
