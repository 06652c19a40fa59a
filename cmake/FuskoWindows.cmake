# The Windows cross build (cmake/toolchain-mingw-w64.cmake): the delivered
# modules, their Windows test host and the tests run under Wine. What runs on
# the build machine (fusko-render, the panel artwork generator, the Linux
# tests) comes from a native build, FUSKO_NATIVE_BUILD.
set(FUSKO_TOOLS OFF)
set(FUSKO_BENCH OFF)
set(BUILD_TESTING OFF)

set(FUSKO_NATIVE_BUILD "${PROJECT_SOURCE_DIR}/build" CACHE PATH
  "Native build folder whose panel artwork the Windows build embeds")

# Header-only libraries installed for the build machine: only their own
# folders go on the include path, never /usr/include (its C library headers
# would shadow MinGW's).
set(fusko_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${fusko_host_headers})
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found in /usr/include; run scripts/setup")
endif()
file(CREATE_LINK /usr/include/nlohmann ${fusko_host_headers}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${fusko_host_headers})

# Data files of the build machine, outside the MinGW tree find_file searches.
set(FUSKO_UNICODE_DATA /usr/share/unicode/UnicodeData.txt CACHE FILEPATH "")
set(FUSKO_UNICODE_PROP_LIST /usr/share/unicode/PropList.txt CACHE FILEPATH "")

# The toolkit's sources (core and Windows backends), fetched by scripts/setup
# from Debian's source package into a cache folder outside the tree.
if(DEFINED ENV{FUSKO_IMGUI_CACHE})
  set(fusko_imgui_cache_default "$ENV{FUSKO_IMGUI_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(fusko_imgui_cache_default "$ENV{XDG_CACHE_HOME}/fusko/imgui")
else()
  set(fusko_imgui_cache_default "$ENV{HOME}/.cache/fusko/imgui")
endif()
set(FUSKO_IMGUI_SOURCE "${fusko_imgui_cache_default}/imgui-1.86+ds-1" CACHE PATH
  "Dear ImGui's unpacked Debian source package")
if(NOT EXISTS "${FUSKO_IMGUI_SOURCE}/imgui.cpp" OR NOT EXISTS "${FUSKO_IMGUI_SOURCE}/backends/imgui_impl_win32.cpp")
  message(FATAL_ERROR "Dear ImGui's sources are missing in ${FUSKO_IMGUI_SOURCE}; run scripts/setup")
endif()

# Wine runs the Windows moduleinfo tool at build time, in a prefix of the
# build tree (scripts/build-windows makes it first).
find_program(FUSKO_WINE NAMES wine64 wine)
set(FUSKO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of this build")

# The level builds export clap_entry alone (without a list MinGW's linker
# would export every symbol); set once the whole project is read.
function(fusko_windows_build_exports)
  foreach(level IN LISTS FUSKO_LEVELS)
    if(TARGET FUSKO-${level})
      target_link_options(FUSKO-${level} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows-clap-entry.def)
      set_property(TARGET FUSKO-${level} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows-clap-entry.def)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL fusko_windows_build_exports)
