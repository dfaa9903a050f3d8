# The longer search by hand (`make fuzz`): one libFuzzer target for FUZZ_SECONDS seconds
# (environment; 300 by default) from a random seed, after its seed inputs. New inputs are kept in
# <dir>/corpus until the next search of the same target.
#   cmake -DFUZZER=<bin> -DWORK=<dir> -DSEEDS=<files, folders and patterns> [-DMAX_LEN=<bytes>]
#         -P LongerSearch.cmake
# The fuzzer runs in <dir>; a failing input is left there and named in the message. The tests'
# fixed runs are run_fuzz.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/FuzzerCommon.cmake)
vx_fuzzer_prepare(args)
set(seconds $ENV{FUZZ_SECONDS})
if(NOT seconds)
  set(seconds 300)
endif()
file(MAKE_DIRECTORY ${WORK}/corpus)
list(PREPEND args ${WORK}/corpus)
list(APPEND args -max_total_time=${seconds})
vx_fuzzer_run("" "${args}")
