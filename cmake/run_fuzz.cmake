# Runs one libFuzzer target as a test: seed 1 and exactly RUNS inputs after every seed input has run
# once, so one commit gives one result on every machine. Nothing is kept after a pass.
#   cmake -DFUZZER=<bin> -DWORK=<dir> -DSEEDS=<files, folders and patterns> -DRUNS=<n>
#         [-DMAX_LEN=<bytes>] -P run_fuzz.cmake
# The fuzzer runs in <dir>; a failing input is left there and named in the message. The longer
# search by hand is LongerSearch.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/FuzzerCommon.cmake)
if(NOT RUNS)
  message(FATAL_ERROR "RUNS missing: a fuzz test runs a fixed number of inputs")
endif()
vx_fuzzer_prepare(args)
list(APPEND args -seed=1 -runs=${RUNS})

# Address-space layout randomisation changes the values the fuzzer sees compared (pointers among
# them), and with them its choice of mutations: a fixed seed gives one sequence of inputs only
# with the layout fixed too.
set(launcher)
find_program(setarch setarch)
if(setarch)
  execute_process(COMMAND ${setarch} -R true RESULT_VARIABLE no_aslr OUTPUT_QUIET ERROR_QUIET)
  if(no_aslr EQUAL 0)
    set(launcher ${setarch} -R)
  endif()
endif()
if(NOT launcher)
  message(WARNING "cannot turn off address-space randomisation: the run may differ from the last one")
endif()

vx_fuzzer_run("${launcher}" "${args}")
file(REMOVE_RECURSE ${WORK})
