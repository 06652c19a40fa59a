// The toolkit's OpenGL 3 renderer, compiled from the source the toolkit's
// package ships (it is not part of its library). Its bundled function loader
// is not used: libGL exports every OpenGL 3 entry point the renderer calls,
// so they are linked directly. (The packaged loader also writes one entry
// past its own table.)
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#define IMGUI_IMPL_OPENGL_LOADER_CUSTOM
#include FUSKO_IMGUI_OPENGL3_SOURCE
