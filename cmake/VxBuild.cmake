# Common compile settings and the helpers every subsystem folder uses.

set(VX_WARNINGS -Wall -Wextra)
# Wrap-around integer sums and exact float interpolation are part of the emulated behaviour.
set(VX_SEMANTICS -fwrapv -ffp-contract=off -fno-strict-aliasing)

# Subsystem folders, in link order. Each folder builds one static library vx_<name>.
set(VX_SUBSYSTEMS core board interp gte gpu renderer_gl disc sound_input config frontend state overlay
    mods mod_runtime debug diagnostics generated platform)

# vx_subsystem(<name> [EXCLUDE files...] [LIBS libs...])
# Builds every .c/.cpp in the current folder (recursively) into vx_<name>.
function(vx_subsystem name)
  cmake_parse_arguments(A "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(vx_${name} STATIC ${srcs})
  vx_target_defaults(vx_${name})
  target_link_libraries(vx_${name} PUBLIC ${A_LIBS})
endfunction()

function(vx_target_defaults target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_compile_options(${target} PRIVATE ${VX_WARNINGS} ${VX_SEMANTICS})
  target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
endfunction()

# vx_static_archives(<target> <prefix>): an interface library for a module pkg_check_modules found
# under <prefix>: its include directories, and each library of its static link line as the archive
# lib<name>.a. The C library's own (c, m, dl, rt, pthread) stay shared.
function(vx_static_archives target prefix)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${${prefix}_STATIC_INCLUDE_DIRS})
  foreach(lib IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(lib MATCHES "^(c|m|dl|rt|pthread)$")
      target_link_libraries(${target} INTERFACE ${lib})
    else()
      find_library(VX_ARCHIVE_${lib} NAMES lib${lib}.a HINTS ${${prefix}_STATIC_LIBRARY_DIRS} REQUIRED)
      target_link_libraries(${target} INTERFACE ${VX_ARCHIVE_${lib}})
    endif()
  endforeach()
endfunction()

# The default media (test BIOS and demo disc) are placed beside the executable so that
# `vantrelix` with no arguments runs our own fixtures.
function(vx_copy_default_media target)
  if(TARGET vx_default_media)
    add_dependencies(${target} vx_default_media)
  endif()
endfunction()
