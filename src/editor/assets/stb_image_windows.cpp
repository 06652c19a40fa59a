// The image loader for the Windows build, from Debian's stb header (the
// Linux build links Debian's stb library instead). PNG from memory only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include FUSKO_STB_IMAGE_H
