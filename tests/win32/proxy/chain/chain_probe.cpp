// chain_probe.dll: a stand-in for another mod's version.dll, which the proxy
// test puts beside a korvalin proxy as version.chain.dll. It exports only
// GetFileVersionInfoSizeA, which answers kChainProbeSize for any file, so
// that a call that reached it can be told from one that reached the system.
extern "C" __declspec(dllexport) unsigned long __stdcall GetFileVersionInfoSizeA(
    const char* file, unsigned long* handle) {
  if (handle != nullptr) *handle = 0;
  return 0x4B4F5256;  // kChainProbeSize in proxy_test.cpp
}
