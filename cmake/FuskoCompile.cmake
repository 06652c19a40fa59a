# Compile settings shared by every target of the project. Floating-point
# contraction is off and fast-math never on, so that the builds for different
# instruction-set levels compute the same numbers (v3 and v4 would otherwise
# fuse into FMA, which rounds differently).
add_library(fusko_compile_common INTERFACE)
target_compile_options(fusko_compile_common INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion-null -Wnon-virtual-dtor
  -ffp-contract=off -fno-fast-math)
if(FUSKO_WERROR)
  target_compile_options(fusko_compile_common INTERFACE -Werror)
endif()
if(FUSKO_SANITIZE)
  target_compile_options(fusko_compile_common INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    # GCC 12 reports false maybe-uninitialized warnings inside the standard
    # library (std::regex, std::function) when ASan and optimisation meet.
    -Wno-maybe-uninitialized)
  target_link_options(fusko_compile_common INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(fusko_compile_common INTERFACE FUSKO_SANITIZE=1)
endif()

# Link-time optimisation of what runs per sample: the libraries named with
# fusko_lto_library carry their intermediate code besides the machine code
# (fat objects, so that tests and tools link them as usual), and a target
# named with fusko_lto_link (the delivered builds, the benchmark harness) is
# optimised across them when it is linked. The arithmetic is the same (no
# contraction, no fast-math), so are the samples. GCC on Linux only; off for
# the sanitizer builds.
set(FUSKO_LTO_ACTIVE OFF)
if(FUSKO_LTO AND NOT FUSKO_SANITIZE AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(FUSKO_LTO_ACTIVE ON)
endif()
function(fusko_lto_library target)
  if(FUSKO_LTO_ACTIVE)
    target_compile_options(${target} PRIVATE -flto=auto -ffat-lto-objects)
  endif()
endfunction()
function(fusko_lto_link target)
  if(FUSKO_LTO_ACTIVE)
    target_compile_options(${target} PRIVATE -flto=auto)
    target_link_options(${target} PRIVATE -flto=auto)
  endif()
endfunction()

# The development build (libraries, tests, benchmarks) at FUSKO_MARCH.
# A target with FUSKO_LEVEL_NEUTRAL set (see fusko_library) is compiled for the
# baseline whichever level reaches it through its libraries.
function(fusko_level_march target march)
  target_compile_options(${target} INTERFACE
    "-march=$<IF:$<BOOL:$<TARGET_PROPERTY:FUSKO_LEVEL_NEUTRAL>>,x86-64,${march}>")
endfunction()

add_library(fusko_compile INTERFACE)
target_link_libraries(fusko_compile INTERFACE fusko_compile_common)
fusko_level_march(fusko_compile ${FUSKO_MARCH})

# The x86-64 instruction-set levels the delivered module carries a build for.
set(FUSKO_ALL_LEVELS v1 v2 v3 v4)
set(FUSKO_MARCH_v1 x86-64)
set(FUSKO_MARCH_v2 x86-64-v2)
set(FUSKO_MARCH_v3 x86-64-v3)
set(FUSKO_MARCH_v4 x86-64-v4)
set(FUSKO_DEV_LEVEL "")
foreach(level IN LISTS FUSKO_ALL_LEVELS)
  add_library(fusko_compile_${level} INTERFACE)
  target_link_libraries(fusko_compile_${level} INTERFACE fusko_compile_common)
  fusko_level_march(fusko_compile_${level} ${FUSKO_MARCH_${level}})
  if(FUSKO_MARCH STREQUAL FUSKO_MARCH_${level})
    set(FUSKO_DEV_LEVEL ${level})
  endif()
endforeach()

# All four by default (what CI tests); one level makes a quick development
# build, and the sanitizer build needs only one. The level of FUSKO_MARCH
# reuses the development libraries instead of compiling them again.
if(FUSKO_SANITIZE)
  set(default_levels ${FUSKO_DEV_LEVEL})
  if(NOT default_levels)
    set(default_levels v1)
  endif()
else()
  set(default_levels ${FUSKO_ALL_LEVELS})
endif()
set(FUSKO_LEVELS "${default_levels}" CACHE STRING
  "Instruction-set levels built into the module, any of v1;v2;v3;v4 (one level for a quick build)")
if(NOT FUSKO_LEVELS)
  message(FATAL_ERROR "FUSKO_LEVELS names no level")
endif()
foreach(level IN LISTS FUSKO_LEVELS)
  if(NOT level IN_LIST FUSKO_ALL_LEVELS)
    message(FATAL_ERROR "FUSKO_LEVELS: unknown level ${level} (v1, v2, v3 or v4)")
  endif()
endforeach()
list(REMOVE_DUPLICATES FUSKO_LEVELS)

# fusko_library(NAME [LEVEL_NEUTRAL] SOURCES... [LIBS ...]): a static library
# of one subsystem. Besides NAME (the development build) it makes NAME_<level>
# for every level of FUSKO_LEVELS, built only when a build of the module needs
# it. Whatever is set on NAME later (sources, definitions, include folders,
# libraries) is copied onto the level libraries once the whole project is
# read, with the project's own libraries among its LIBS replaced by their
# copies of the same level, so that other CMakeLists never have to know about
# levels.
#
# LEVEL_NEUTRAL (or the variable FUSKO_LIBRARIES_LEVEL_NEUTRAL set in the
# calling folder or a parent) marks code that gains nothing from a higher
# level (windows, files, drawing): it is compiled once, for the baseline, and
# its level libraries only archive those same objects again, linked against
# the level's copies of its LIBS.
function(fusko_library name)
  cmake_parse_arguments(ARG "LEVEL_NEUTRAL" "" "SOURCES;LIBS" ${ARGN})
  if(FUSKO_LIBRARIES_LEVEL_NEUTRAL)
    set(ARG_LEVEL_NEUTRAL ON)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC fusko_compile ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY FUSKO_LIBRARIES ${name})
  if(ARG_LEVEL_NEUTRAL)
    set_target_properties(${name} PROPERTIES FUSKO_LEVEL_NEUTRAL ON)
  endif()
  foreach(level IN LISTS FUSKO_LEVELS)
    if(level STREQUAL FUSKO_DEV_LEVEL)
      add_library(${name}_${level} ALIAS ${name})
    elseif(ARG_LEVEL_NEUTRAL)
      add_library(${name}_${level} STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${name}>)
    else()
      add_library(${name}_${level} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
    endif()
  endforeach()
  get_property(scheduled GLOBAL PROPERTY FUSKO_LEVEL_COPIES_SCHEDULED)
  if(NOT scheduled)
    set_property(GLOBAL PROPERTY FUSKO_LEVEL_COPIES_SCHEDULED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL fusko_finish_level_libraries)
  endif()
endfunction()

# Copies each library's settings onto its level libraries (deferred to the end
# of the top-level CMakeLists, when every library and its settings exist).
function(fusko_finish_level_libraries)
  get_property(libraries GLOBAL PROPERTY FUSKO_LIBRARIES)
  # What compiles the sources; a level-neutral library's level copies have none.
  set(compile_properties SOURCES INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES
    PRECOMPILE_HEADERS)
  set(usage_properties STATIC_LIBRARY_OPTIONS
    INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
    INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES INTERFACE_LINK_OPTIONS INTERFACE_LINK_DIRECTORIES
    INTERFACE_LINK_DEPENDS INTERFACE_SOURCES INTERFACE_PRECOMPILE_HEADERS)
  foreach(level IN LISTS FUSKO_LEVELS)
    if(level STREQUAL FUSKO_DEV_LEVEL)
      continue()
    endif()
    foreach(name IN LISTS libraries)
      get_target_property(neutral ${name} FUSKO_LEVEL_NEUTRAL)
      if(neutral)
        set(copied_properties ${usage_properties})
      else()
        set(copied_properties ${compile_properties} ${usage_properties})
      endif()
      foreach(property IN LISTS copied_properties)
        get_target_property(value ${name} ${property})
        if(value)
          set_property(TARGET ${name}_${level} PROPERTY ${property} "${value}")
        else()
          set_property(TARGET ${name}_${level} PROPERTY ${property})
        endif()
      endforeach()
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(items ${name} ${property})
        set(mapped "")
        if(items)
          foreach(item IN LISTS items)
            fusko_level_link_item("${item}" ${level} "${libraries}" item)
            list(APPEND mapped "${item}")
          endforeach()
        endif()
        set_property(TARGET ${name}_${level} PROPERTY ${property} "${mapped}")
      endforeach()
      # Generated inputs (artwork, tables) made by other targets.
      get_target_property(dependencies ${name} MANUALLY_ADDED_DEPENDENCIES)
      if(dependencies)
        add_dependencies(${name}_${level} ${dependencies})
      endif()
    endforeach()
  endforeach()
endfunction()

# The level's counterpart of one link item: fusko_compile and the project's
# libraries (also inside $<LINK_ONLY:...>) become their level copies; anything
# else (system libraries, header-only targets) stays.
function(fusko_level_link_item item level libraries out)
  set(target "${item}")
  set(wrapped OFF)
  if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
    set(target "${CMAKE_MATCH_1}")
    set(wrapped ON)
  endif()
  if(target STREQUAL "fusko_compile")
    set(target fusko_compile_${level})
  elseif(target IN_LIST libraries)
    set(target ${target}_${level})
  else()
    set(${out} "${item}" PARENT_SCOPE)
    return()
  endif()
  if(wrapped)
    set(target "$<LINK_ONLY:${target}>")
  endif()
  set(${out} "${target}" PARENT_SCOPE)
endfunction()
