#include "editor/platform/wgl_functions.hpp"

#include <cstdint>
#include <mutex>

namespace fusko::editor::platform {

namespace wgl {
#define FUSKO_WGL_DEFINE(type, name) type name = nullptr;
FUSKO_WGL_FUNCTIONS(FUSKO_WGL_DEFINE)
FUSKO_WGL_OPTIONAL_FUNCTIONS(FUSKO_WGL_DEFINE)
#undef FUSKO_WGL_DEFINE
}  // namespace wgl

namespace {

// Some drivers answer 1, 2, 3 or -1 instead of null for a missing function.
void* proc(const char* name) {
  void* p = reinterpret_cast<void*>(wglGetProcAddress(name));
  const auto v = reinterpret_cast<std::intptr_t>(p);
  if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) return nullptr;
  return p;
}

}  // namespace

bool load_wgl_functions() noexcept {
  // The pointers are shared by every editor of the module; the first
  // complete set found is kept (one driver serves a process's windows).
  static std::mutex mutex;
  static bool complete = false;
  const std::lock_guard lock(mutex);
  if (complete) return true;
  bool all = true;
#define FUSKO_WGL_LOAD(type, name)                          \
  wgl::name = reinterpret_cast<type>(proc(#name));          \
  all = all && wgl::name != nullptr;
  FUSKO_WGL_FUNCTIONS(FUSKO_WGL_LOAD)
#undef FUSKO_WGL_LOAD
#define FUSKO_WGL_LOAD_OPTIONAL(type, name) wgl::name = reinterpret_cast<type>(proc(#name));
  FUSKO_WGL_OPTIONAL_FUNCTIONS(FUSKO_WGL_LOAD_OPTIONAL)
#undef FUSKO_WGL_LOAD_OPTIONAL
  complete = all;
  return all;
}

}  // namespace fusko::editor::platform
