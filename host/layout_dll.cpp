// synthhost-layout.dll: lays out the game's bytes for synthhost-imports.exe
// before any DLL that the program imports after it is initialised.
//
// synthhost.exe lays out the game's bytes from a TLS callback, which the
// loader calls after every imported DLL has been initialised. A proxy DLL
// that the program imports brings korvalin.dll in during that DLL
// initialisation, earlier than the callback, whereas in the game the bytes
// are in its image from the start. synthhost-imports.exe therefore imports
// this DLL first (its first import descriptor): the loader initialises it
// before the proxies, and its process attach runs the program's layout,
// which the program exports as SynthLayOutNow. The TLS callback then finds
// the layout done and leaves it.
#include <windows.h>

extern "C" __declspec(dllexport) void SynthLayoutImport() {}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    using LayOutNow = void (*)();
    auto layOut = reinterpret_cast<LayOutNow>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA(nullptr), "SynthLayOutNow")));
    if (layOut != nullptr) layOut();
  }
  return TRUE;
}
