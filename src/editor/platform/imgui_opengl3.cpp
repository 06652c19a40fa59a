// The toolkit's OpenGL 3 renderer, compiled from the toolkit's own source
// (it is not part of its library). Its bundled function loader is not used
// (it also writes one entry past its own table): on Linux libGL exports every
// OpenGL 3 entry point the renderer calls, so they are linked directly; on
// Windows they are the pointers of wgl_functions.hpp.
#if defined(_WIN32)
#include "editor/platform/wgl_functions.hpp"
#define FUSKO_WGL_MACRO(type, name) using fusko::editor::platform::wgl::name;
FUSKO_WGL_FUNCTIONS(FUSKO_WGL_MACRO)
FUSKO_WGL_OPTIONAL_FUNCTIONS(FUSKO_WGL_MACRO)
#undef FUSKO_WGL_MACRO
#else
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#endif

#define IMGUI_IMPL_OPENGL_LOADER_CUSTOM
#include FUSKO_IMGUI_OPENGL3_SOURCE
