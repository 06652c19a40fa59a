# Compile settings shared by every target of the project.
add_library(fusko_compile INTERFACE)
target_compile_options(fusko_compile INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion-null -Wnon-virtual-dtor
  -march=${FUSKO_MARCH})
if(FUSKO_WERROR)
  target_compile_options(fusko_compile INTERFACE -Werror)
endif()
if(FUSKO_SANITIZE)
  target_compile_options(fusko_compile INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(fusko_compile INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(fusko_compile INTERFACE FUSKO_SANITIZE=1)
endif()

# fusko_library(NAME SOURCES... [LIBS ...]): a static library of one subsystem.
function(fusko_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC fusko_compile ${ARG_LIBS})
endfunction()
