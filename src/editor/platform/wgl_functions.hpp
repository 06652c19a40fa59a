#pragma once
// The OpenGL entry points beyond 1.1 that the toolkit's OpenGL 3 renderer
// calls. opengl32.dll exports only OpenGL 1.1; the rest come from the
// context's driver through wglGetProcAddress, once, while a context is
// current. After including this header the renderer's calls (glCreateShader,
// ...) go through these pointers.
#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#define FUSKO_WGL_FUNCTIONS(X)                                         \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                           \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                             \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                 \
  X(PFNGLBINDSAMPLERPROC, glBindSampler)                               \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                       \
  X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                           \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)           \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                   \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                 \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                           \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                           \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                           \
  X(PFNGLCREATESHADERPROC, glCreateShader)                             \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                           \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                           \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                             \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                 \
  X(PFNGLDETACHSHADERPROC, glDetachShader)                             \
  X(PFNGLDRAWELEMENTSBASEVERTEXPROC, glDrawElementsBaseVertex)         \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)       \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                 \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                       \
  X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                   \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                   \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                             \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                     \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                               \
  X(PFNGLGETSTRINGIPROC, glGetStringi)                                 \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                 \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                               \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                             \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                   \
  X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                     \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                 \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)

// Used only when the context reports OpenGL 4.5; may stay null.
#define FUSKO_WGL_OPTIONAL_FUNCTIONS(X) X(PFNGLCLIPCONTROLPROC, glClipControl)

namespace fusko::editor::platform::wgl {
#define FUSKO_WGL_DECLARE(type, name) extern type name;
FUSKO_WGL_FUNCTIONS(FUSKO_WGL_DECLARE)
FUSKO_WGL_OPTIONAL_FUNCTIONS(FUSKO_WGL_DECLARE)
#undef FUSKO_WGL_DECLARE
}  // namespace fusko::editor::platform::wgl

namespace fusko::editor::platform {
// With a context current: true when every required entry point was found.
bool load_wgl_functions() noexcept;
}  // namespace fusko::editor::platform
