# Runs a libFuzzer target for a bounded time, or a fixed number of inputs, from a fresh corpus
# seeded with the given files.
#   cmake -DFUZZER=<bin> -DWORK=<dir> -DSEEDS=<files> (-DSECONDS=<s> | -DRUNS=<n>) -P run_fuzz.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
foreach(seed IN LISTS SEEDS)
  if(NOT EXISTS ${seed})
    message(FATAL_ERROR "fuzz seed missing: ${seed}")
  endif()
  file(COPY ${seed} DESTINATION ${WORK}/corpus)
endforeach()
# A fixed seed keeps the sequence of inputs the same from run to run; stderr of the target is
# closed (the loader's warnings would flood the log) but crash reports still reach it.
if(RUNS)
  set(limit -runs=${RUNS})
else()
  set(limit -max_total_time=${SECONDS})
endif()
execute_process(
  COMMAND ${FUZZER} ${WORK}/corpus -seed=1 ${limit} -max_len=8192 -timeout=20
          -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input that failed is in ${WORK}/artifacts")
endif()
