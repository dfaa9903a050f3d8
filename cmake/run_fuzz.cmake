# Runs one libFuzzer target from its seed inputs.
#   cmake -DFUZZER=<bin> -DWORK=<dir> -DSEEDS=<files, folders and patterns> [-DRUNS=<n>] [-DMAX_LEN=<bytes>]
#         -P run_fuzz.cmake
# With RUNS: seed 1 and exactly RUNS inputs, nothing kept (the tests). Without: a search of
# FUZZ_SECONDS seconds (environment; 300 by default) from a random seed, whose new inputs are
# kept in <dir>/corpus. The fuzzer runs in <dir>; a failing input is left there and named in the
# message.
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
if(RUNS)
  list(APPEND args -seed=1 -runs=${RUNS})
else()
  set(seconds $ENV{FUZZ_SECONDS})
  if(NOT seconds)
    set(seconds 300)
  endif()
  file(MAKE_DIRECTORY ${WORK}/corpus)
  list(PREPEND args ${WORK}/corpus)
  list(APPEND args -max_total_time=${seconds})
endif()

# Address-space layout randomisation changes the values the fuzzer sees compared (pointers among
# them), and with them its choice of mutations: a fixed seed gives one sequence of inputs only
# with the layout fixed too.
set(launcher)
if(RUNS)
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
endif()

# The run's folder is the working directory: a target that needs files writes them there.
execute_process(COMMAND ${launcher} ${FUZZER} ${args} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input that failed is in ${WORK}")
endif()
if(RUNS)
  file(REMOVE_RECURSE ${WORK})
endif()
