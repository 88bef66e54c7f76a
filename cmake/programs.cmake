# The DOS programs: each folder's main source is assembled by NASM into an MZ executable
# (8.3 upper-case name) with its symbol map beside it, in ${DOS_PROGRAM_DIR}.
find_program(NASM_EXECUTABLE nasm REQUIRED)
set(DOS_PROGRAM_DIR ${PROJECT_BINARY_DIR}/programs)
set(DOS_FIXTURE_DIR ${PROJECT_BINARY_DIR}/fixtures)
set(DOS_CARELESS_DIR ${DOS_FIXTURE_DIR}/careless)
file(MAKE_DIRECTORY ${DOS_PROGRAM_DIR} ${DOS_FIXTURE_DIR} ${DOS_CARELESS_DIR})

# add_nasm_command(OUTPUT SOURCE DIR [MAP] [FLAGS...]) - assembles SOURCE into OUTPUT in DIR with
# the project's flags and FLAGS (the source's folder and dos/ on the include path); MAP: the
# source writes its symbol map NAME.map into DIR, and NASM its listing NAME.lst beside it (the
# debugger's source lines). Every file the source includes is a dependency:
# NASM 2.16 lists includes only in a dependency run of its own (-M), not while it assembles (-MD).
function(add_nasm_command output source dir)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "MAP" "" "")
  get_filename_component(src ${source} ABSOLUTE)
  get_filename_component(srcdir ${src} DIRECTORY)
  get_filename_component(stem ${output} NAME_WE)
  set(flags -f bin -w+all -Werror -I${PROJECT_SOURCE_DIR}/dos/ -I${srcdir}/ ${ARG_UNPARSED_ARGUMENTS})
  set(outputs ${output})
  set(listing)
  if(ARG_MAP)
    list(APPEND outputs ${dir}/${stem}.map ${dir}/${stem}.lst)
    set(listing -l ${dir}/${stem}.lst)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${NASM_EXECUTABLE} ${flags} -M -MF ${output}.d -MT ${output} ${src}
    COMMAND ${NASM_EXECUTABLE} ${flags} ${listing} -o ${output} ${src}
    DEPFILE ${output}.d
    WORKING_DIRECTORY ${dir}
    MAIN_DEPENDENCY ${src}
    COMMENT "Assembling ${output}"
    VERBATIM)
endfunction()

function(add_dos_program name source)
  add_nasm_command(${DOS_PROGRAM_DIR}/${name}.EXE ${source} ${DOS_PROGRAM_DIR} MAP)
  add_custom_target(${name} ALL DEPENDS ${DOS_PROGRAM_DIR}/${name}.EXE)
endfunction()

add_dos_program(GREET ${PROJECT_SOURCE_DIR}/greet/greet.asm)
add_dos_program(STOPWARD ${PROJECT_SOURCE_DIR}/stopward/stopward.asm)
add_dos_program(CRITDEMO ${PROJECT_SOURCE_DIR}/critdemo/critdemo.asm)
add_dos_program(MOUSEPOS ${PROJECT_SOURCE_DIR}/mousepos/mousepos.asm)

# Small programs the tests use to reach paths the real programs do not (assembled the same way;
# MAP after the source for one that writes its symbol map).
function(add_dos_fixture file source)
  add_nasm_command(${DOS_FIXTURE_DIR}/${file} ${source} ${DOS_FIXTURE_DIR} ${ARGN})
  list(APPEND DOS_FIXTURES ${DOS_FIXTURE_DIR}/${file})
  set(DOS_FIXTURES ${DOS_FIXTURES} PARENT_SCOPE)
endfunction()
add_dos_fixture(USE186.EXE ${PROJECT_SOURCE_DIR}/tests/fixtures/use186.asm)
add_dos_fixture(AT286.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/at286.asm)
add_dos_fixture(HIGHBUF.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/highbuf.asm)
add_dos_fixture(HELLO.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/hello.asm)
add_dos_fixture(SPIN.EXE ${PROJECT_SOURCE_DIR}/tests/fixtures/spin.asm)
add_dos_fixture(CTRLC.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/ctrlc.asm)
add_dos_fixture(EXECREGS.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/execregs.asm)
add_dos_fixture(LOADRUN.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/loadrun.asm)
add_dos_fixture(FLOOD.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/flood.asm)
add_dos_fixture(SCREEN.EXE ${PROJECT_SOURCE_DIR}/tests/fixtures/screen.asm MAP)
add_dos_fixture(PEEK.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/peek.asm)
add_dos_fixture(REENTER.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/reenter.asm)
add_dos_fixture(STEPS.EXE ${PROJECT_SOURCE_DIR}/tests/fixtures/steps.asm MAP)
add_dos_fixture(SECTIONS.EXE ${PROJECT_SOURCE_DIR}/tests/fixtures/sections.asm MAP)
add_dos_fixture(MKFILES.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/mkfiles.asm)
add_dos_fixture(LINES.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/lines.asm)
add_dos_fixture(READCH.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/readch.asm)
add_dos_fixture(TIMEOUT.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/timeout.asm)
add_dos_fixture(MEMCALLS.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/memcalls.asm)
add_dos_fixture(ALCALLS.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/alcalls.asm)
add_dos_fixture(CALLFIVE.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/callfive.asm)
add_dos_fixture(CRITBACK.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/critback.asm MAP)
add_dos_fixture(FILTER.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/filter.asm)
add_dos_fixture(CODE.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/code.asm)
add_dos_fixture(UPCASE.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/upcase.asm)
add_dos_fixture(HOOKS.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/hooks.asm)
add_dos_fixture(ABSREAD.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/absread.asm MAP)
add_dos_fixture(DPBDIR.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/dpbdir.asm)
add_dos_fixture(FCBCOUNT.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/fcbcount.asm)

# Careless variants of the programs, assembled from their own sources with one switch defined
# (each source says what it changes), with their maps, into ${DOS_CARELESS_DIR}: the platform's
# tests must tell them from the real programs.
function(add_dos_careless_variant name source switch)
  add_nasm_command(${DOS_CARELESS_DIR}/${name}.EXE ${source} ${DOS_CARELESS_DIR} MAP -D${switch})
  list(APPEND DOS_FIXTURES ${DOS_CARELESS_DIR}/${name}.EXE)
  set(DOS_FIXTURES ${DOS_FIXTURES} PARENT_SCOPE)
endfunction()
add_dos_careless_variant(CRITDEMO ${PROJECT_SOURCE_DIR}/critdemo/critdemo.asm TRAP_TRUSTS_DS)
add_dos_careless_variant(STOPWARD ${PROJECT_SOURCE_DIR}/stopward/stopward.asm TRAP_TRUSTS_DS)
add_custom_target(dos_fixtures ALL DEPENDS ${DOS_FIXTURES})
