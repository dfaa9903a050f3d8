# Writes OUTPUT with the short revision of SOURCE_DIR and the build time, unless it already
# names that revision.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR rev STREQUAL "")
  set(rev "unknown")
endif()
set(line "#define VX_BUILD_REVISION \"${rev}\"")
if(EXISTS ${OUTPUT})
  file(STRINGS ${OUTPUT} old LIMIT_COUNT 1)
  if(old STREQUAL line)
    return()
  endif()
endif()
string(TIMESTAMP now "%Y-%m-%d %H:%M:%S UTC" UTC)
file(WRITE ${OUTPUT} "${line}\n#define VX_BUILD_TIME \"${now}\"\n")
