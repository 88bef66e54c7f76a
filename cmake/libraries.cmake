# The libraries dosrun links: {fmt} (fmt::fmt), and for compression (zlib), pictures (libpng) and
# the terminal (ncurses) targets dospc::zlib, dospc::png and dospc::curses. With
# DOSPC_STATIC_LIBRARIES (on by default; off under the sanitizers and the fuzzer, whose runtimes
# must see every allocation) they are Debian's static archives, {fmt}'s compiled part is built
# here (cmake/fmt.cpp: Debian ships fmt as a shared library only), and dosrun is linked as a static
# PIE with the C and C++ runtimes (dospc_static_runtime): a run maps no shared library and the
# dynamic loader does nothing, which was most of what a short run (GREET, start to exit) cost
# before its first instruction. A library without its archive is linked shared, as before.
if(DOSPC_SANITIZE OR DOSPC_FUZZ)
  set(static_default OFF)
else()
  set(static_default ON)
endif()
option(DOSPC_STATIC_LIBRARIES "Link zlib, libpng, ncurses and the C++ runtime into dosrun statically" ${static_default})

find_file(DOSPC_FMT_CORE fmt/core.h)
if(DOSPC_STATIC_LIBRARIES AND DOSPC_FMT_CORE)
  file(STRINGS ${DOSPC_FMT_CORE} fmt_version REGEX "^#define FMT_VERSION ")
endif()
if(DOSPC_STATIC_LIBRARIES AND fmt_version MATCHES "FMT_VERSION 9[0-9][0-9][0-9][0-9]")
  add_library(dospc_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt.cpp)
  set_target_properties(dospc_fmt PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(fmt::fmt ALIAS dospc_fmt)
else()
  find_package(fmt REQUIRED)
endif()

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
set(CURSES_NEED_NCURSES TRUE)
set(CURSES_NEED_WIDE TRUE)
find_package(Curses REQUIRED)

add_library(dospc_zlib INTERFACE)
add_library(dospc::zlib ALIAS dospc_zlib)
add_library(dospc_png INTERFACE)
add_library(dospc::png ALIAS dospc_png)
add_library(dospc_curses INTERFACE)
add_library(dospc::curses ALIAS dospc_curses)
target_include_directories(dospc_curses SYSTEM INTERFACE ${CURSES_INCLUDE_DIRS})

if(DOSPC_STATIC_LIBRARIES)
  find_library(DOSPC_ZLIB_ARCHIVE NAMES libz.a)
  find_library(DOSPC_PNG_ARCHIVE NAMES libpng16.a libpng.a)
  find_library(DOSPC_NCURSESW_ARCHIVE NAMES libncursesw.a)
  find_library(DOSPC_TINFO_ARCHIVE NAMES libtinfo.a)
endif()
if(DOSPC_STATIC_LIBRARIES AND DOSPC_ZLIB_ARCHIVE)
  target_link_libraries(dospc_zlib INTERFACE ${DOSPC_ZLIB_ARCHIVE})
  target_include_directories(dospc_zlib SYSTEM INTERFACE ${ZLIB_INCLUDE_DIRS})
else()
  target_link_libraries(dospc_zlib INTERFACE ZLIB::ZLIB)
endif()
if(DOSPC_STATIC_LIBRARIES AND DOSPC_PNG_ARCHIVE AND DOSPC_ZLIB_ARCHIVE)
  target_link_libraries(dospc_png INTERFACE ${DOSPC_PNG_ARCHIVE} dospc::zlib m)
  target_include_directories(dospc_png SYSTEM INTERFACE ${PNG_INCLUDE_DIRS})
else()
  target_link_libraries(dospc_png INTERFACE PNG::PNG)
endif()
if(DOSPC_STATIC_LIBRARIES AND DOSPC_NCURSESW_ARCHIVE AND DOSPC_TINFO_ARCHIVE)
  target_link_libraries(dospc_curses INTERFACE ${DOSPC_NCURSESW_ARCHIVE} ${DOSPC_TINFO_ARCHIVE})
else()
  target_link_libraries(dospc_curses INTERFACE ${CURSES_LIBRARIES})
endif()

# dospc_static_runtime(TARGET): TARGET is a static position-independent executable: the C and
# C++ runtimes inside it, nothing for the dynamic loader to map or bind, and its own relocation
# at start the only work before main (the address space still laid out at random). Of glibc's
# functions that reach for shared modules only getaddrinfo is linked (the debugger's listener),
# and static glibc answers it from /etc/hosts and DNS, which is all a listen address needs.
function(dospc_static_runtime target)
  if(DOSPC_STATIC_LIBRARIES)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
