// The `systemcalls` command of synthhost-imports.exe: the synthetic host
// built with an import of one function from each system DLL that
// korvalin-proxy stands in for (dinput8.dll, d3d9.dll, dsound.dll, winmm.dll,
// version.dll), as a game imports them. The program's loader loads those DLLs
// with the program, before its main runs; with a proxy of that name in the
// program's folder (and, under Wine, the override "<name>=n,b"), the proxy is
// loaded in its place and korvalin.dll with it.
//
// For each DLL the command calls the imported function, then the same
// function of the system DLL loaded from the system folder, with the same
// arguments, and prints one line:
//   systemcall dll=<name> result=XXXXXXXX system=XXXXXXXX module=<path>
// (module: the file of the module the program's import leads into).
#include <windows.h>
#include <d3d9.h>
#include <dinput.h>
#include <dsound.h>
#include <mmsystem.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/system_imports.h"

namespace synth {
namespace {

std::string SystemFile(const char* name) {
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, sizeof(folder));
  return std::string(folder) + "\\" + name;
}

// The system DLL's own function `function`, from the system folder.
FARPROC SystemFunction(const char* dll, const char* function) {
  HMODULE module = LoadLibraryExA(SystemFile(dll).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return module != nullptr ? GetProcAddress(module, function) : nullptr;
}

template <typename Function>
Function SystemFunctionAs(const char* dll, const char* function) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(SystemFunction(dll, function)));
}

// The module a call of `address` ends in: through the program's own import
// thunk (jmp dword ptr [slot]) to the function the import slot holds.
std::string ModuleOf(const void* address) {
  const uint8_t* code = static_cast<const uint8_t*>(address);
  HMODULE holder = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCSTR>(address), &holder);
  if (holder == GetModuleHandleA(nullptr) && code[0] == 0xFF && code[1] == 0x25) {
    void* const* slot = nullptr;
    std::memcpy(&slot, code + 2, sizeof(slot));
    address = *slot;
  }
  HMODULE module = nullptr;
  char path[MAX_PATH] = {};
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(address), &module)) {
    GetModuleFileNameA(module, path, sizeof(path) - 1);
  }
  return path[0] != '\0' ? path : "?";
}

SystemCall Line(const char* dll, uint32_t result, uint32_t system, const void* imported) {
  return SystemCall{dll, result, system, ModuleOf(imported)};
}

// DirectInput8Create: a DirectInput object of version 8, released again;
// the result is the HRESULT.
uint32_t CreateInput(decltype(&DirectInput8Create) create) {
  if (create == nullptr) return 0xFFFFFFFF;
  void* object = nullptr;
  HRESULT hr = create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, &object, nullptr);
  if (SUCCEEDED(hr) && object != nullptr) static_cast<IDirectInput8A*>(object)->Release();
  return static_cast<uint32_t>(hr);
}

// Direct3DCreate9Ex: an IDirect3D9Ex object (released again); the result is
// the HRESULT (without a display, D3DERR_NOTAVAILABLE).
uint32_t CreateDirect3D(decltype(&Direct3DCreate9Ex) create) {
  if (create == nullptr) return 0xFFFFFFFF;
  IDirect3D9Ex* object = nullptr;
  HRESULT hr = create(D3D_SDK_VERSION, &object);
  if (SUCCEEDED(hr) && object != nullptr) object->Release();
  return static_cast<uint32_t>(hr);
}

// GetDeviceID without a source GUID: an invalid parameter.
uint32_t SoundDevice(decltype(&GetDeviceID) get) {
  if (get == nullptr) return 0xFFFFFFFF;
  GUID device = {};
  return static_cast<uint32_t>(get(nullptr, &device));
}

uint32_t FourCc(decltype(&mmioStringToFOURCCA) convert) {
  return convert != nullptr ? static_cast<uint32_t>(convert("korv", MMIO_TOUPPER)) : 0xFFFFFFFF;
}

// The size of kernel32.dll's version information.
uint32_t VersionSize(decltype(&GetFileVersionInfoSizeA) size) {
  if (size == nullptr) return 0xFFFFFFFF;
  DWORD handle = 0;
  return size(SystemFile("kernel32.dll").c_str(), &handle);
}

}  // namespace

extern "C" __declspec(dllimport) void SynthLayoutImport();

std::vector<SystemCall> CallSystemImports() {
  SynthLayoutImport();  // the import that puts synthhost-layout.dll first
  std::vector<SystemCall> calls;
  calls.push_back(Line("dinput8", CreateInput(&DirectInput8Create),
                       CreateInput(SystemFunctionAs<decltype(&DirectInput8Create)>(
                           "dinput8.dll", "DirectInput8Create")),
                       reinterpret_cast<const void*>(&DirectInput8Create)));
  calls.push_back(Line("d3d9", CreateDirect3D(&Direct3DCreate9Ex),
                       CreateDirect3D(SystemFunctionAs<decltype(&Direct3DCreate9Ex)>(
                           "d3d9.dll", "Direct3DCreate9Ex")),
                       reinterpret_cast<const void*>(&Direct3DCreate9Ex)));
  calls.push_back(Line("dsound", SoundDevice(&GetDeviceID),
                       SoundDevice(SystemFunctionAs<decltype(&GetDeviceID)>("dsound.dll",
                                                                            "GetDeviceID")),
                       reinterpret_cast<const void*>(&GetDeviceID)));
  calls.push_back(Line("winmm", FourCc(&mmioStringToFOURCCA),
                       FourCc(SystemFunctionAs<decltype(&mmioStringToFOURCCA)>(
                           "winmm.dll", "mmioStringToFOURCCA")),
                       reinterpret_cast<const void*>(&mmioStringToFOURCCA)));
  calls.push_back(Line("version", VersionSize(&GetFileVersionInfoSizeA),
                       VersionSize(SystemFunctionAs<decltype(&GetFileVersionInfoSizeA)>(
                           "version.dll", "GetFileVersionInfoSizeA")),
                       reinterpret_cast<const void*>(&GetFileVersionInfoSizeA)));
  return calls;
}

}  // namespace synth
