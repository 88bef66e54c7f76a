# The DOS programs: each folder's main source is assembled by NASM into an MZ executable
# (8.3 upper-case name) with its symbol map beside it, in ${DOS_PROGRAM_DIR}.
find_program(NASM_EXECUTABLE nasm REQUIRED)
set(DOS_PROGRAM_DIR ${PROJECT_BINARY_DIR}/programs)
file(MAKE_DIRECTORY ${DOS_PROGRAM_DIR})

function(add_dos_program name source)
  get_filename_component(src ${source} ABSOLUTE)
  get_filename_component(srcdir ${src} DIRECTORY)
  set(exe ${DOS_PROGRAM_DIR}/${name}.EXE)
  add_custom_command(
    OUTPUT ${exe} ${DOS_PROGRAM_DIR}/${name}.map
    COMMAND ${NASM_EXECUTABLE} -f bin -w+all -Werror
            -I${PROJECT_SOURCE_DIR}/dos/ -I${srcdir}/
            -MD ${DOS_PROGRAM_DIR}/${name}.d -o ${exe} ${src}
    DEPFILE ${DOS_PROGRAM_DIR}/${name}.d
    WORKING_DIRECTORY ${DOS_PROGRAM_DIR}
    MAIN_DEPENDENCY ${src}
    COMMENT "Assembling ${name}.EXE"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
endfunction()

add_dos_program(GREET ${PROJECT_SOURCE_DIR}/greet/greet.asm)
add_dos_program(STOPWARD ${PROJECT_SOURCE_DIR}/stopward/stopward.asm)
add_dos_program(CRITDEMO ${PROJECT_SOURCE_DIR}/critdemo/critdemo.asm)
add_dos_program(MOUSEPOS ${PROJECT_SOURCE_DIR}/mousepos/mousepos.asm)

# Small programs the tests use to reach paths the real programs do not (assembled the same way).
set(DOS_FIXTURE_DIR ${PROJECT_BINARY_DIR}/fixtures)
file(MAKE_DIRECTORY ${DOS_FIXTURE_DIR})
function(add_dos_fixture file source)
  get_filename_component(src ${source} ABSOLUTE)
  set(out ${DOS_FIXTURE_DIR}/${file})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${NASM_EXECUTABLE} -f bin -w+all -Werror -I${PROJECT_SOURCE_DIR}/dos/ -o ${out} ${src}
    WORKING_DIRECTORY ${DOS_FIXTURE_DIR}
    MAIN_DEPENDENCY ${src}
    VERBATIM)
  list(APPEND DOS_FIXTURES ${out})
  set(DOS_FIXTURES ${DOS_FIXTURES} PARENT_SCOPE)
endfunction()
add_dos_fixture(USE186.EXE ${PROJECT_SOURCE_DIR}/tests/fixtures/use186.asm)
add_dos_fixture(HELLO.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/hello.asm)
add_dos_fixture(SPIN.EXE ${PROJECT_SOURCE_DIR}/tests/fixtures/spin.asm)
add_dos_fixture(CTRLC.COM ${PROJECT_SOURCE_DIR}/tests/fixtures/ctrlc.asm)

# Careless variants of the programs, assembled from their own sources with one switch defined
# (each source says what it changes), with their maps, into ${DOS_FIXTURE_DIR}/careless: the
# platform's tests must tell them from the real programs.
set(DOS_CARELESS_DIR ${DOS_FIXTURE_DIR}/careless)
file(MAKE_DIRECTORY ${DOS_CARELESS_DIR})
function(add_dos_careless_variant name source switch)
  get_filename_component(src ${source} ABSOLUTE)
  get_filename_component(srcdir ${src} DIRECTORY)
  set(exe ${DOS_CARELESS_DIR}/${name}.EXE)
  add_custom_command(
    OUTPUT ${exe} ${DOS_CARELESS_DIR}/${name}.map
    COMMAND ${NASM_EXECUTABLE} -f bin -w+all -Werror -D${switch}
            -I${PROJECT_SOURCE_DIR}/dos/ -I${srcdir}/
            -MD ${DOS_CARELESS_DIR}/${name}.d -o ${exe} ${src}
    DEPFILE ${DOS_CARELESS_DIR}/${name}.d
    WORKING_DIRECTORY ${DOS_CARELESS_DIR}
    MAIN_DEPENDENCY ${src}
    VERBATIM)
  list(APPEND DOS_FIXTURES ${exe})
  set(DOS_FIXTURES ${DOS_FIXTURES} PARENT_SCOPE)
endfunction()
add_dos_careless_variant(CRITDEMO ${PROJECT_SOURCE_DIR}/critdemo/critdemo.asm TRAP_TRUSTS_DS)
add_dos_careless_variant(STOPWARD ${PROJECT_SOURCE_DIR}/stopward/stopward.asm TRAP_TRUSTS_DS)
add_custom_target(dos_fixtures ALL DEPENDS ${DOS_FIXTURES})
