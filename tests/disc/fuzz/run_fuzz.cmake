# Runs the CHD fuzz target for a bounded time from fresh seeds (the fixture CHDs), so that every
# run starts from the same corpus. Arguments: FUZZER, SEED_DIR, WORK_DIR, SECONDS.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/seeds ${WORK_DIR}/corpus)
file(GLOB seeds ${SEED_DIR}/*.chd)
if(NOT seeds)
  message(FATAL_ERROR "no seed CHDs in ${SEED_DIR}")
endif()
file(COPY ${seeds} DESTINATION ${WORK_DIR}/seeds)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix=${WORK_DIR}/ ${WORK_DIR}/corpus ${WORK_DIR}/seeds
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the CHD fuzz target found a failure (exit ${rc}); the input is in ${WORK_DIR}")
endif()
