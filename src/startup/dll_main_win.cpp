#include <windows.h>

#include "afs/redirect_routines.h"
#include "startup/attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      RunAttachSequence();
      break;
    case DLL_PROCESS_DETACH:
      RunDetachStep();
      break;
    case DLL_THREAD_DETACH:
      // Thread ids are reused: a load the ending thread sized and never
      // went on with must not pass to the next thread given its id.
      ForgetHostThread(static_cast<uint32_t>(GetCurrentThreadId()));
      break;
    default:  // thread attach: nothing to do
      break;
  }
  return TRUE;
}
