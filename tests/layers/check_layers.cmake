# The floors of the source tree, and the check that keeps them.
#
#   cmake -DROOT=<tree> [-DALLOW=<file>] [-DLIBS=<build dir> -DPYTHON=<python3>] -P check_layers.cmake
#
# Every folder under <tree>/src sits on a floor. A file may include headers of its own floor and of
# the floors below it, never of a floor above; a folder's CMakeLists.txt may link the libraries
# (vx_<folder>) of its own floor and below, and so may the link lines src/CMakeLists.txt writes for
# a folder's library. The machine (the bus, the devices, the interpreter, the configuration
# readers, the host layer and the recorders) sits on the lowest floors: it learns nothing of the parts
# that drive it, which register with it through core/machine_hooks.h at start-up. Inside it, the
# ground (the bus, CPU context, clock and switches, the host layer and the recorders) names no
# device and not the interpreter: the board, on the floor above with them, hands it their
# callbacks at start-up.
#
# A project header is named from src/ in quotes ("core/bus.h"): one spelled with a climb
# ("../frontend/window.h") or in angle brackets (<frontend/window.h>) compiles all the same, but
# hides its folder from a reader and from this check, so either spelling is a fault of its own,
# and the include is still checked against the floors by the header it reaches.
#
# With LIBS, the built libraries are checked too (check_symbols.py): no machine library uses a
# symbol that only a library of a floor above it defines, whatever its include lines say.
#
# ALLOW names include lines that still break the order, one "<file> -> <header>" a line ('#'
# starts a comment), the header named from src/. An entry that no longer matches an include is an
# error too, so the list only shrinks. Every fault is printed before the check fails, so one run
# shows them all. Relative paths (ROOT, ALLOW, LIBS) are taken from the working directory, and a
# ROOT under which no source file is found fails the check: it checked nothing.

# The order, lowest floor first; folders on one line share a floor. This is the one place it is
# written (the README's layout paragraph shows it). The machine's floors come first: splitting one
# of its floors in two, or adding one, is a change of its lines alone (the symbol check takes every
# floor of this list as the machine's).
set(machine_floors
  "core platform diagnostics"
  "gpu gte disc sound_input interp config generated board")
set(upper_floors
  "mods"
  "state"
  "renderer_gl"
  "overlay"
  "mod_runtime"
  "debug"
  "frontend")
set(floors ${machine_floors} ${upper_floors})

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()
# (In script mode the current source folder is the working directory the check was started in.)
foreach(path_var ROOT ALLOW LIBS)
  if(${path_var})
    cmake_path(ABSOLUTE_PATH ${path_var} BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    string(REGEX REPLACE "(.)/+$" "\\1" ${path_var} "${${path_var}}")
  endif()
endforeach()

set(level 0)
foreach(floor IN LISTS floors)
  string(REPLACE " " ";" names "${floor}")
  foreach(name IN LISTS names)
    set(floor_of_${name} ${level})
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
set(sources_read 0)

macro(fault text)
  message(NOTICE "layering: ${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

# A library link of folder `from` (vx_<to>, read in `where`): a fault when <to> sits above it.
macro(check_link where from lib)
  string(REGEX REPLACE "^vx_" "" to "${lib}")
  if(DEFINED floor_of_${to} AND floor_of_${to} GREATER floor_of_${from})
    fault("${where}: ${from} links ${lib}, which sits above it")
  endif()
endmacro()

file(GLOB folders RELATIVE "${ROOT}/src" "${ROOT}/src/*")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${ROOT}/src/${folder}")
    continue()
  endif()
  if(NOT DEFINED floor_of_${folder})
    fault("src/${folder}: folder has no floor (add it to the order in check_layers.cmake)")
    continue()
  endif()
  set(own ${floor_of_${folder}})

  file(GLOB_RECURSE sources RELATIVE "${ROOT}"
       "${ROOT}/src/${folder}/*.h" "${ROOT}/src/${folder}/*.hpp" "${ROOT}/src/${folder}/*.c"
       "${ROOT}/src/${folder}/*.cpp" "${ROOT}/src/${folder}/*.inc")
  foreach(source IN LISTS sources)
    math(EXPR sources_read "${sources_read} + 1")
    get_filename_component(source_dir "${source}" DIRECTORY)
    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]+\"|<[^>]+>)")
    foreach(inc IN LISTS includes)
      string(REGEX MATCH "(\"[^\"]+\"|<[^>]+>)" shown "${inc}")
      string(REGEX REPLACE "^.(.*).$" "\\1" header "${shown}")
      set(quoted FALSE)
      if(shown MATCHES "^\"")
        set(quoted TRUE)
        set(shown "${header}")
      endif()
      # The folder under src/ the include reaches, and the header named from src/.
      set(target_folder "")
      if(header MATCHES "(^|/)\\.\\.(/|$)")
        # A climb, taken from the including file's folder as the compiler takes a quoted name.
        cmake_path(SET reached NORMALIZE "${source_dir}/${header}")
        if(reached MATCHES "^src/([a-z_0-9]+)/(.+)$")
          set(target_folder ${CMAKE_MATCH_1})
          set(header "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
          fault("${source} -> ${shown}: spelled with ../ (write \"${header}\")")
        else()
          fault("${source} -> ${shown}: spelled with ../ (reaches ${reached}, outside the folders of src/)")
        endif()
      elseif(header MATCHES "^([a-z_0-9]+)/")
        set(first ${CMAKE_MATCH_1})
        if(DEFINED floor_of_${first} OR IS_DIRECTORY "${ROOT}/src/${first}")
          set(target_folder ${first})
          if(NOT quoted)
            fault("${source} -> ${shown}: spelled with <>, as a library's header (write \"${header}\")")
          endif()
        endif()
      endif()
      if(NOT target_folder OR NOT DEFINED floor_of_${target_folder})
        continue()  # a header beside the file, one of a library outside src/, or no floor to compare
      endif()
      if(floor_of_${target_folder} LESS_EQUAL own)
        continue()
      endif()
      set(entry "${source} -> ${header}")
      if(entry IN_LIST allowed)
        list(APPEND allowed_seen "${entry}")
        continue()
      endif()
      fault("${entry}: ${folder} includes ${target_folder}, which sits above it")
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
        check_link("${cmake_file}" ${folder} ${lib})
      endforeach()
    endforeach()
  endforeach()
endforeach()

# Link lines of src/ itself: target_link_libraries(vx_<a> ... vx_<b> ...) links b into a's floor.
# (The targets that are no folder's library, such as the one grouping them all, sit on no floor.)
file(GLOB top_cmake_files RELATIVE "${ROOT}" "${ROOT}/src/CMakeLists.txt" "${ROOT}/src/*.cmake")
foreach(cmake_file IN LISTS top_cmake_files)
  file(READ "${ROOT}/${cmake_file}" text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "target_link_libraries[ \t\r\n]*\\([^)]*\\)" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX MATCHALL "[^ \t\r\n()]+" words "${call}")
    list(LENGTH words word_count)
    if(word_count LESS 3)
      continue()
    endif()
    list(GET words 1 target)
    string(REGEX REPLACE "^vx_" "" from "${target}")
    if(from STREQUAL target OR NOT DEFINED floor_of_${from})
      continue()
    endif()
    list(SUBLIST words 2 -1 linked)
    foreach(word IN LISTS linked)
      string(REGEX MATCHALL "vx_[a-z_0-9]+" libs "${word}")
      foreach(lib IN LISTS libs)
        check_link("${cmake_file}" ${from} ${lib})
      endforeach()
    endforeach()
  endforeach()
endforeach()

foreach(entry IN LISTS allowed)
  if(NOT entry IN_LIST allowed_seen)
    fault("${entry}: listed as allowed, but no such include is left (remove the line)")
  endif()
endforeach()

if(sources_read EQUAL 0)
  fault("${ROOT}/src: no source file read (is ROOT the project's top folder?)")
endif()

if(LIBS)
  # Every machine floor against every floor above it: the upper floors still call each other in
  # places the ALLOW list names, which symbols cannot tell apart, so their libraries are not
  # checked.
  list(LENGTH machine_floors machine_count)
  get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
  execute_process(COMMAND "${PYTHON}" "${here}/check_symbols.py" "${LIBS}" ${machine_count} ${floors}
                  RESULT_VARIABLE symbols_rc)
  if(NOT symbols_rc EQUAL 0)
    math(EXPR faults "${faults} + 1")
  endif()
endif()

if(faults GREATER 0)
  message(FATAL_ERROR "check_layers: ${faults} fault(s)")
endif()
