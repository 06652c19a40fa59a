# Cross build for Windows x86-64 with Debian's MinGW-w64 (the POSIX thread
# model, which std::thread and std::mutex need). The runtime (libgcc,
# libstdc++, winpthread) is linked statically: the loader's cached build is
# loaded from a folder that holds no other DLL, so a module may import
# nothing but Windows itself.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FUSKO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FUSKO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FUSKO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FUSKO_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree only; programs (cmake,
# pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${FUSKO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(fusko_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${fusko_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${fusko_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${fusko_static_runtime}")
unset(fusko_static_runtime)
