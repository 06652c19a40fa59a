#pragma once
// Included first in every editor source on Windows: OpenGL as the Linux
// headers offer it (gl.h with the constants of later versions from glext.h),
// and windows.h without its old near/far macros, which name ordinary
// variables in the editor's code.
#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#undef near
#undef far
