# The editor's assets in a cross build: the panel artwork generator runs on
# the build machine, so the bitmap comes from the native build
# (FUSKO_NATIVE_BUILD, target fusko_panel_artwork_files there), the font from
# the same npm cache as natively. Included from src/editor/CMakeLists.txt.
if(DEFINED ENV{FUSKO_FONT_CACHE})
  set(fusko_font_cache_default "$ENV{FUSKO_FONT_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(fusko_font_cache_default "$ENV{XDG_CACHE_HOME}/fusko/fonts")
else()
  set(fusko_font_cache_default "$ENV{HOME}/.cache/fusko/fonts")
endif()
set(FUSKO_FONT_PACKAGE "${fusko_font_cache_default}/node_modules/@expo-google-fonts/kalam"
  CACHE PATH "Folder of the npm package @expo-google-fonts/kalam")
set(fusko_font_ttf "${FUSKO_FONT_PACKAGE}/700Bold/Kalam_700Bold.ttf")
set(fusko_font_licence "${FUSKO_FONT_PACKAGE}/LICENSE_FONT")
if(NOT EXISTS "${fusko_font_ttf}" OR NOT EXISTS "${fusko_font_licence}")
  message(FATAL_ERROR "The display font is missing in ${FUSKO_FONT_PACKAGE}; run scripts/setup")
endif()
set(fusko_panel_rgba ${FUSKO_NATIVE_BUILD}/src/editor/assets/panel.rgba)
if(NOT EXISTS "${fusko_panel_rgba}")
  message(FATAL_ERROR "${fusko_panel_rgba} is missing: build the target fusko_panel_artwork_files in "
    "${FUSKO_NATIVE_BUILD} first (scripts/build-windows does)")
endif()

fusko_library(fusko_editor_assets SOURCES ${PROJECT_SOURCE_DIR}/src/editor/platform/win32_assets.cpp)
target_compile_definitions(fusko_editor_assets PRIVATE
  FUSKO_PANEL_RGBA="${fusko_panel_rgba}" FUSKO_FONT_TTF="${fusko_font_ttf}" FUSKO_FONT_LICENCE="${fusko_font_licence}")
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/editor/platform/win32_assets.cpp PROPERTIES
  OBJECT_DEPENDS "${fusko_panel_rgba};${fusko_font_ttf};${fusko_font_licence}")
configure_file("${fusko_font_licence}" ${FUSKO_PLUGIN_DIR}/FUSKO-licences/Kalam-OFL.txt COPYONLY)
