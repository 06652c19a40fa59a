// The toolkit's OpenGL 3 renderer, compiled from the source the toolkit's
// package ships (it is not part of its library).
#include FUSKO_IMGUI_OPENGL3_SOURCE
