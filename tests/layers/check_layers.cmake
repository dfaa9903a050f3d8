# The floors of the source tree, and the check that keeps them.
#
#   cmake -DROOT=<tree> [-DALLOW=<file>] [-DLIBS=<build dir> -DPYTHON=<python3>] -P check_layers.cmake
#
# Every folder under <tree>/src sits on a floor. A file may include headers of its own floor and of
# the floors below it, never of a floor above; a folder's CMakeLists.txt may link the libraries
# (vx_<folder>) of its own floor and below. The machine (the bus, the devices, the interpreter, the
# configuration readers, the host layer and the recorders) is the lowest floor: it learns nothing
# of the parts that drive it, which register with it through core/machine_hooks.h at start-up.
#
# With LIBS, the built libraries are checked too (check_symbols.py): no machine library uses a
# symbol that only a library above the machine defines, whatever its include lines say.
#
# ALLOW names include lines that still break the order, one "<file> -> <header>" a line ('#'
# starts a comment). An entry that no longer matches an include is an error too, so the list only
# shrinks. Every fault is printed before the check fails, so one run shows them all.

# The order, lowest floor first; folders on one line share a floor. This is the one place it is
# written (the README's layout paragraph shows it).
set(floors
  "core gpu gte disc sound_input interp config platform diagnostics generated board"
  "mods"
  "state"
  "renderer_gl"
  "overlay"
  "mod_runtime"
  "debug"
  "frontend")

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()

set(level 0)
set(known_folders)
foreach(floor IN LISTS floors)
  string(REPLACE " " ";" names "${floor}")
  foreach(name IN LISTS names)
    set(floor_of_${name} ${level})
    list(APPEND known_folders ${name})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

set(allowed)
if(ALLOW)
  file(STRINGS "${ALLOW}" allow_lines)
  foreach(line IN LISTS allow_lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      string(REGEX REPLACE " *-> *" " -> " line "${line}")
      list(APPEND allowed "${line}")
    endif()
  endforeach()
endif()
set(allowed_seen)
set(faults 0)

file(GLOB folders RELATIVE "${ROOT}/src" "${ROOT}/src/*")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${ROOT}/src/${folder}")
    continue()
  endif()
  if(NOT DEFINED floor_of_${folder})
    message(NOTICE "layering: src/${folder}: folder has no floor (add it to the order in check_layers.cmake)")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  set(own ${floor_of_${folder}})

  file(GLOB_RECURSE sources RELATIVE "${ROOT}"
       "${ROOT}/src/${folder}/*.h" "${ROOT}/src/${folder}/*.hpp" "${ROOT}/src/${folder}/*.c"
       "${ROOT}/src/${folder}/*.cpp" "${ROOT}/src/${folder}/*.inc")
  foreach(source IN LISTS sources)
    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(inc IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${inc}")
      if(NOT header MATCHES "^([a-z_0-9]+)/")
        continue()
      endif()
      set(target_folder ${CMAKE_MATCH_1})
      if(NOT DEFINED floor_of_${target_folder})
        continue()  # a header beside the file, or one of a library outside src/
      endif()
      if(floor_of_${target_folder} LESS_EQUAL own)
        continue()
      endif()
      set(entry "${source} -> ${header}")
      if(entry IN_LIST allowed)
        list(APPEND allowed_seen "${entry}")
        continue()
      endif()
      message(NOTICE "layering: ${entry}: ${folder} includes ${target_folder}, which sits above it")
      math(EXPR faults "${faults} + 1")
    endforeach()
  endforeach()

  # Link lines: any vx_<folder> named in the folder's CMake files.
  file(GLOB_RECURSE cmake_files RELATIVE "${ROOT}"
       "${ROOT}/src/${folder}/CMakeLists.txt" "${ROOT}/src/${folder}/*.cmake")
  foreach(cmake_file IN LISTS cmake_files)
    file(STRINGS "${ROOT}/${cmake_file}" cmake_lines)
    foreach(line IN LISTS cmake_lines)
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(REGEX MATCHALL "vx_[a-z_0-9]+" libs "${line}")
      foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^vx_" "" lib_folder "${lib}")
        if(DEFINED floor_of_${lib_folder} AND floor_of_${lib_folder} GREATER own)
          message(NOTICE "layering: ${cmake_file}: ${folder} links ${lib}, which sits above it")
          math(EXPR faults "${faults} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

foreach(entry IN LISTS allowed)
  if(NOT entry IN_LIST allowed_seen)
    message(NOTICE "layering: ${entry}: listed as allowed, but no such include is left (remove the line)")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()

if(LIBS)
  # The machine against everything above it: the upper floors still call each other in places the
  # ALLOW list names, which symbols cannot tell apart.
  list(GET floors 0 machine)
  list(SUBLIST floors 1 -1 upper)
  list(JOIN upper " " upper)
  get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
  execute_process(COMMAND "${PYTHON}" "${here}/check_symbols.py" "${LIBS}" "${machine}" "${upper}"
                  RESULT_VARIABLE symbols_rc)
  if(NOT symbols_rc EQUAL 0)
    math(EXPR faults "${faults} + 1")
  endif()
endif()

if(faults GREATER 0)
  message(FATAL_ERROR "check_layers: ${faults} fault(s)")
endif()
