# libFuzzer targets: built with clang, libFuzzer, ASan and UBSan beside the normal build, run by
# CTest for a fixed number of inputs from a fixed seed and committed (or built) seed inputs, so
# that one commit gives one result on every machine. `make fuzz` runs each of them for a while
# longer by hand (FUZZ_SECONDS each), keeping what it finds under the build tree.

find_program(VX_CLANGXX NAMES clang++-14 clang++)
set(VX_FUZZ_ENABLED OFF)
if(VX_CLANGXX)
  execute_process(COMMAND ${VX_CLANGXX} -print-runtime-dir
                  OUTPUT_VARIABLE vx_clang_rt OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(EXISTS "${vx_clang_rt}/libclang_rt.fuzzer-x86_64.a")
    set(VX_FUZZ_ENABLED ON)
  endif()
endif()
if(NOT VX_FUZZ_ENABLED)
  message(STATUS "clang with libFuzzer not found; fuzz tests skipped")
endif()

set(VX_FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all)

# The longer runs by hand, one fuzzer after another.
if(VX_FUZZ_ENABLED AND NOT TARGET fuzz)
  add_custom_target(fuzz)
endif()

# vx_fuzz_test(<test> FUZZER <binary> TARGET <target that builds it> SEEDS <seeds...> RUNS <n>
#              [MAX_LEN <bytes>])
# Registers the CTest test <test> (labelled with the current folder's name and "fuzz"): RUNS
# inputs from seed 1, after every seed input has run once. A seed is a file, a folder (the files
# directly in it) or a pattern such as dir/*.chd; folders and patterns are read in name order
# when the test runs, so seeds built by the build count too. Adds the same fuzzer to `make fuzz`.
function(vx_fuzz_test test)
  cmake_parse_arguments(A "" "FUZZER;TARGET;RUNS;MAX_LEN" "SEEDS" ${ARGN})
  get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(args -DFUZZER=${A_FUZZER} "-DSEEDS=${A_SEEDS}" -DMAX_LEN=${A_MAX_LEN})
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} ${args} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${test}.run -DRUNS=${A_RUNS}
            -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzz.cmake)
  set_tests_properties(${test} PROPERTIES LABELS "${label};fuzz" TIMEOUT 300)
  add_custom_target(fuzz_${A_TARGET}
    COMMAND ${CMAKE_COMMAND} ${args} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${test}.long
            -P ${PROJECT_SOURCE_DIR}/cmake/LongerSearch.cmake
    DEPENDS ${A_TARGET} USES_TERMINAL VERBATIM)
  add_dependencies(fuzz fuzz_${A_TARGET})
endfunction()
