# The emscripten build of the web page: what the native build finds as system packages.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "DOSPC_WEB builds with emscripten: configure with emcmake (tools/web.sh does)")
endif()

# {fmt} header-only, from the Debian headers (only its own folder, so that no other host header
# can shadow emscripten's).
find_path(DOSPC_FMT_INCLUDE fmt/format.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(DOSPC_WEB_INCLUDE ${PROJECT_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${DOSPC_WEB_INCLUDE})
file(CREATE_LINK ${DOSPC_FMT_INCLUDE}/fmt ${DOSPC_WEB_INCLUDE}/fmt SYMBOLIC)
add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${DOSPC_WEB_INCLUDE})
# No C++ locale behind {fmt} (nothing formats with 'L'): the module does not carry the locale
# machinery of libc++ for it.
# Nor its floating-point formatting: nothing the page runs formats a float or a double (a tenth
# of the module's {fmt} code, and its tables).
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY "FMT_STATIC_THOUSANDS_SEPARATOR=','"
                           FMT_USE_FLOAT=0 FMT_USE_DOUBLE=0 FMT_USE_LONG_DOUBLE=0)
add_library(fmt::fmt ALIAS fmt_header_only)

# Exceptions as WebAssembly's own (no JavaScript round trip on every call that may throw), and
# the coroutines of this clang's libc++ (std::experimental; see service/coroutine.hpp).
add_compile_options(-fwasm-exceptions -mtail-call -Wno-deprecated-experimental-coroutine)
add_link_options(-fwasm-exceptions -mtail-call)

# The page's PC is an 8086: the 80286's interpreters stay out of the modules (cpu/model.hpp).
# Two modules: the page's own, without the interpreter that notes reads for the debugger's read
# watches (a module a quarter smaller for the first screen), and the full one with it, which the
# page loads when a read watch is asked for.
add_compile_definitions(DOSPC_ONLY_8086)
# Nor does it carry the saved state's shapes, which only the native build's layout test reads.
add_compile_definitions(DOSPC_NO_STATE_SHAPES)
option(DOSPC_WEB_READ_WATCHES "The web module notes reads for read watches (dosrun-full.mjs), or not (dosrun.mjs)" OFF)
if(NOT DOSPC_WEB_READ_WATCHES)
  add_compile_definitions(DOSPC_NO_READ_WATCHES)
endif()

# Optimised across the rooms at link time: a module smaller by a twentieth, the core as fast.
add_compile_options(-flto)
add_link_options(-flto)
