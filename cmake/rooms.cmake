# dospc_room(TARGET ROOM SCOPE): TARGET is (part of) the room pc/ROOM, and whoever links TARGET
# may include the room's headers as "ROOM/name.hpp". Each room is reached through a directory of
# its own, build/rooms/ROOM, holding a link ROOM -> pc/ROOM; no target has pc/ itself on its
# include path. So a room that includes a header of a room it does not link fails to build: the
# arrows between the rooms (docs/architecture.md) are the build's, and tools/include_check.py
# checks that they make no cycle. SCOPE is PUBLIC for a library, INTERFACE for a header-only room.
function(dospc_room target room scope)
  set(dir ${PROJECT_BINARY_DIR}/rooms/${room})
  if(NOT IS_SYMLINK ${dir}/${room})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/pc/${room} ${dir}/${room} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${dir})
  if(NOT scope STREQUAL "INTERFACE")
    target_compile_options(${target} PRIVATE ${DOSPC_WARNINGS})
  endif()
endfunction()
