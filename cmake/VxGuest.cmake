# Guest (MIPS R3000A) code built with Debian's mipsel cross compiler, for test fixtures and the
# built-in test BIOS. Built binaries are never committed; they are made here on every build.

find_program(VX_MIPS_CC mipsel-linux-gnu-gcc REQUIRED)
find_program(VX_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)

set(VX_GUEST_DIR ${PROJECT_SOURCE_DIR}/tests/fixtures/guest)
# GCC + GAS: GAS in reorder mode fills the MIPS I load-delay slots for us.
set(VX_MIPS_CFLAGS -march=r3000 -mabi=32 -EL -msoft-float -mno-abicalls -fno-pic -G0
    -ffreestanding -nostdlib -fno-builtin -O2 -mno-check-zero-division -mno-llsc
    -I${VX_GUEST_DIR})

# vx_guest_elf(<name> LDSCRIPT <file> SOURCES <files...> [NO_CRT0])
# Links <name>.elf in the current binary dir; sets <name>_ELF in the caller's scope.
function(vx_guest_elf name)
  cmake_parse_arguments(A "NO_CRT0" "LDSCRIPT" "SOURCES" ${ARGN})
  set(srcs)
  foreach(s IN LISTS A_SOURCES)
    if(IS_ABSOLUTE ${s})
      list(APPEND srcs ${s})
    else()
      list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    endif()
  endforeach()
  if(NOT A_NO_CRT0)
    list(PREPEND srcs ${VX_GUEST_DIR}/crt0.S)
  endif()
  if(NOT A_LDSCRIPT)
    set(A_LDSCRIPT ${VX_GUEST_DIR}/prog.ld)
  elseif(NOT IS_ABSOLUTE ${A_LDSCRIPT})
    set(A_LDSCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/${A_LDSCRIPT})
  endif()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  # Headers beside the sources and the shared guest headers: any change rebuilds the fixture.
  set(header_globs ${VX_GUEST_DIR}/*.h)
  foreach(s IN LISTS srcs)
    get_filename_component(d ${s} DIRECTORY)
    list(APPEND header_globs ${d}/*.h)
  endforeach()
  list(REMOVE_DUPLICATES header_globs)
  file(GLOB guest_headers CONFIGURE_DEPENDS ${header_globs})
  add_custom_command(OUTPUT ${elf}
    COMMAND ${VX_MIPS_CC} ${VX_MIPS_CFLAGS} -static -no-pie -Wl,--build-id=none
            -T ${A_LDSCRIPT} ${srcs} -lgcc -o ${elf}
    DEPENDS ${srcs} ${A_LDSCRIPT} ${guest_headers}
    COMMENT "Guest code ${name}.elf" VERBATIM)
  set(${name}_ELF ${elf} PARENT_SCOPE)
endfunction()

# vx_psx_exe(<name> SOURCES <files...> [LDSCRIPT <file>])
# Builds <name>.exe, a PS-X EXE, and the target fixture_<name>.
function(vx_psx_exe name)
  cmake_parse_arguments(A "" "LDSCRIPT" "SOURCES" ${ARGN})
  vx_guest_elf(${name} LDSCRIPT "${A_LDSCRIPT}" SOURCES ${A_SOURCES})
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe)
  add_custom_command(OUTPUT ${exe}
    COMMAND psxexe_pack ${${name}_ELF} ${exe}
    DEPENDS ${${name}_ELF} psxexe_pack
    COMMENT "PS-X EXE ${name}.exe" VERBATIM)
  add_custom_target(fixture_${name} ALL DEPENDS ${exe})
  set_property(GLOBAL APPEND PROPERTY VX_FIXTURE_TARGETS fixture_${name})
endfunction()

# vx_psx_rom(<name> SOURCES <files...> LDSCRIPT <file>)
# Builds <name>.rom, a 524,288-byte ROM image whose code starts at 0xBFC00000.
function(vx_psx_rom name)
  cmake_parse_arguments(A "" "LDSCRIPT" "SOURCES" ${ARGN})
  vx_guest_elf(${name} NO_CRT0 LDSCRIPT "${A_LDSCRIPT}" SOURCES ${A_SOURCES})
  set(rom ${CMAKE_CURRENT_BINARY_DIR}/${name}.rom)
  # binutils sign-extends 32-bit MIPS addresses, hence the 64-bit pad address.
  add_custom_command(OUTPUT ${rom}
    COMMAND ${VX_MIPS_OBJCOPY} -O binary --pad-to=0xFFFFFFFFBFC80000 --gap-fill=0xFF
            ${${name}_ELF} ${rom}
    COMMAND ${CMAKE_COMMAND} -DFILE=${rom} -DSIZE=524288 -P ${PROJECT_SOURCE_DIR}/cmake/CheckSize.cmake
    DEPENDS ${${name}_ELF}
    COMMENT "ROM image ${name}.rom" VERBATIM)
  add_custom_target(fixture_${name} ALL DEPENDS ${rom})
  set_property(GLOBAL APPEND PROPERTY VX_FIXTURE_TARGETS fixture_${name})
endfunction()
