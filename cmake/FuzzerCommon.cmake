# What the two ways of running a libFuzzer target share: the CTest run (run_fuzz.cmake) and the
# longer search by hand (LongerSearch.cmake). Both take
#   -DFUZZER=<bin> -DWORK=<dir> -DSEEDS=<files, folders and patterns> [-DMAX_LEN=<bytes>]
# and run the fuzzer in <dir>, which starts empty; a failing input is left there and named in the
# message.

# vx_fuzzer_prepare(<var>): empties WORK, writes the seed list there and sets <var> to the options
# every run uses.
function(vx_fuzzer_prepare out)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})

  # Seeds in a fixed order: the order in which they are first run is part of a run's result.
  set(seeds)
  foreach(seed IN LISTS SEEDS)
    if(IS_DIRECTORY ${seed})
      set(seed ${seed}/*)
    endif()
    if(seed MATCHES "[*]")
      file(GLOB found LIST_DIRECTORIES false ${seed})
      list(SORT found)
      list(APPEND seeds ${found})
    elseif(EXISTS ${seed})
      list(APPEND seeds ${seed})
    else()
      message(FATAL_ERROR "fuzz seed missing: ${seed}")
    endif()
  endforeach()
  if(NOT seeds)
    message(FATAL_ERROR "no fuzz seeds in ${SEEDS}")
  endif()
  list(JOIN seeds "," seed_list)
  file(WRITE ${WORK}/seeds.txt "${seed_list}")

  # stderr of the target is closed (the loaders' warnings would flood the log); libFuzzer's own
  # lines and the sanitizers' reports still reach it.
  set(args -seed_inputs=@${WORK}/seeds.txt -timeout=60 -rss_limit_mb=2048 -close_fd_mask=2
           -print_final_stats=1 -artifact_prefix=${WORK}/)
  if(MAX_LEN)
    list(APPEND args -max_len=${MAX_LEN})
  endif()
  set(${out} ${args} PARENT_SCOPE)
endfunction()

# vx_fuzzer_run(<command prefix> <options>): runs FUZZER in WORK (the working directory: a target
# that needs files writes them there); fails the script when the fuzzer fails.
function(vx_fuzzer_run launcher args)
  execute_process(COMMAND ${launcher} ${FUZZER} ${args} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${rc}); the input that failed is in ${WORK}")
  endif()
endfunction()
