# Fixture disc images built from directory trees: ISO 9660 (xorriso, reproducible), raw BIN with a
# cue sheet (our disc_build tool computes sync, headers, EDC and parity), optional CD audio tracks,
# and CHD files (chdman). Built on every build, never committed.

find_program(VX_XORRISO xorriso REQUIRED)
find_program(VX_CHDMAN chdman REQUIRED)
find_program(VX_SOX sox REQUIRED)

if(NOT TARGET disc_build)
  add_executable(disc_build ${PROJECT_SOURCE_DIR}/tests/fixtures/tools/disc_build.cpp
    ${PROJECT_SOURCE_DIR}/src/disc/cd_sector.cpp)
  vx_target_defaults(disc_build)
endif()

# vx_cd_tone(<out.raw> SECONDS <s> [SILENCE <s>])
# 44.1 kHz 16-bit stereo little-endian PCM: a 440 Hz tone followed by optional silence.
function(vx_cd_tone out)
  cmake_parse_arguments(A "" "SECONDS;SILENCE" "" ${ARGN})
  if(NOT A_SILENCE)
    set(A_SILENCE 0)
  endif()
  get_filename_component(dir ${out} DIRECTORY)
  # -D: sox would otherwise dither the 16-bit samples with fresh noise on every build.
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VX_SOX} -D -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw ${out}
            synth ${A_SECONDS} sine 440 vol 0.5 pad 0 ${A_SILENCE}
    COMMENT "CD audio ${out}" VERBATIM)
endfunction()

# vx_disc_image(<name> DIR <tree> [FILES <dest>=<src>...] [AUDIO <raw>...] [MODE1] [VOLUME <id>]
#               [CHD <variant>...] [CHD_HUNK <bytes>] [ISO_CHD])
# Builds, in <binary dir>/disc/<name>/:
#   <name>.iso                 the tree (plus FILES copied in) as ISO 9660 level 1
#   <name>.bin, <name>.cue     the data track, MODE2/2352 Form 1 (MODE1/2352 with MODE1), and
#   <name>_trackNN.bin         one audio track per AUDIO file, after a two-second pregap
#   <name>.chd                 CHD variant `default` (chdman's default codecs)
#   <name>_<codec>.chd         CHD variants none, cdzl, cdlz, cdfl
#   <name>_hs<bytes>.chd       default codecs with a hunk of CHD_HUNK bytes
#   <name>_iso.chd             from the ISO itself (a MODE1 track of 2,048-byte sectors)
# and the target disc_<name>. Sets <name>_DISC_DIR in the caller's scope.
function(vx_disc_image name)
  cmake_parse_arguments(A "MODE1;ISO_CHD" "DIR;VOLUME;CHD_HUNK" "FILES;AUDIO;CHD" ${ARGN})
  if(NOT IS_ABSOLUTE ${A_DIR})
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR})
  endif()
  if(NOT A_VOLUME)
    string(TOUPPER ${name} A_VOLUME)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/disc/${name})
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/disc/${name}.root)
  set(iso ${out}/${name}.iso)

  file(GLOB_RECURSE tree_files CONFIGURE_DEPENDS ${A_DIR}/*)
  set(copy_cmds)
  set(file_deps)
  foreach(f IN LISTS A_FILES)
    string(REPLACE "=" ";" pair ${f})
    list(GET pair 0 dest)
    list(GET pair 1 src)
    get_filename_component(dest_dir ${stage}/${dest} DIRECTORY)
    list(APPEND copy_cmds COMMAND ${CMAKE_COMMAND} -E make_directory ${dest_dir}
                          COMMAND ${CMAKE_COMMAND} -E copy ${src} ${stage}/${dest})
    list(APPEND file_deps ${src})
  endforeach()
  add_custom_command(OUTPUT ${iso}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${A_DIR} ${stage}
    ${copy_cmds}
    # Every date fixed (the staged copies carry the build's time), so two builds give one image.
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1700000000 TZ=UTC
            ${VX_XORRISO} -as mkisofs -quiet -no-pad -o ${iso} -V ${A_VOLUME} -iso-level 1
            --set_all_file_dates 2023111422133200 ${stage}
    DEPENDS ${tree_files} ${file_deps}
    COMMENT "Disc ${name}: ISO 9660 image" VERBATIM)

  set(bin_args)
  set(outputs ${out}/${name}.bin ${out}/${name}.cue)
  if(A_MODE1)
    list(APPEND bin_args --mode1)
  endif()
  set(track 2)
  foreach(raw IN LISTS A_AUDIO)
    list(APPEND bin_args --audio ${raw})
    if(track LESS 10)
      list(APPEND outputs ${out}/${name}_track0${track}.bin)
    else()
      list(APPEND outputs ${out}/${name}_track${track}.bin)
    endif()
    math(EXPR track "${track} + 1")
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND disc_build bin ${iso} ${out} ${name} ${bin_args}
    DEPENDS ${iso} ${A_AUDIO} disc_build
    COMMENT "Disc ${name}: raw image and cue sheet" VERBATIM)

  set(cue ${out}/${name}.cue)
  set(disc_files ${outputs})
  # Two compressor threads each: fixture discs are tiny and the machine is shared.
  set(chdman ${VX_CHDMAN} createcd -f -np 2)
  foreach(v IN LISTS A_CHD)
    if(v STREQUAL "default")
      set(chd ${out}/${name}.chd)
      set(codec_args)
    else()
      set(chd ${out}/${name}_${v}.chd)
      set(codec_args -c ${v})
    endif()
    add_custom_command(OUTPUT ${chd}
      COMMAND ${chdman} -i ${cue} -o ${chd} ${codec_args}
      DEPENDS ${disc_files}
      COMMENT "Disc ${name}: CHD ${v}" VERBATIM)
    list(APPEND outputs ${chd})
  endforeach()
  if(A_CHD_HUNK)
    set(chd ${out}/${name}_hs${A_CHD_HUNK}.chd)
    add_custom_command(OUTPUT ${chd}
      COMMAND ${chdman} -i ${cue} -o ${chd} -hs ${A_CHD_HUNK}
      DEPENDS ${disc_files}
      COMMENT "Disc ${name}: CHD with ${A_CHD_HUNK}-byte hunks" VERBATIM)
    list(APPEND outputs ${chd})
  endif()
  if(A_ISO_CHD)
    set(chd ${out}/${name}_iso.chd)
    add_custom_command(OUTPUT ${chd}
      COMMAND ${chdman} -i ${iso} -o ${chd}
      DEPENDS ${iso}
      COMMENT "Disc ${name}: CHD from the ISO" VERBATIM)
    list(APPEND outputs ${chd})
  endif()

  add_custom_target(disc_${name} ALL DEPENDS ${iso} ${outputs})
  set_property(GLOBAL APPEND PROPERTY VX_FIXTURE_TARGETS disc_${name})
  set(${name}_DISC_DIR ${out} PARENT_SCOPE)
endfunction()
