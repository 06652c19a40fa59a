// The module's exports on Windows: InitDll, ExitDll and GetPluginFactory.
// The proxy's init gets this module's own path (the .vst3 file) from
// GetModuleFileNameW, in UTF-8.
#include <windows.h>

#include <string>

#include "loader/windows_text.hpp"
#include "vst3/module.hpp"

extern "C" {
__declspec(dllexport) bool InitDll();
__declspec(dllexport) bool ExitDll();
__declspec(dllexport) void* GetPluginFactory();
}

namespace fusko::vst3 {

std::string own_module_path() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&own_module_path), &self))
    return {};
  // Grown until the name fits: paths may be longer than MAX_PATH.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return loader::windows::narrow(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace fusko::vst3

bool InitDll() { return fusko::vst3::enter_module(); }
bool ExitDll() { return fusko::vst3::exit_module(); }
void* GetPluginFactory() { return fusko::vst3::module_factory(); }
