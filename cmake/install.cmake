# What `cmake --install BUILD [--prefix P]` puts in P, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build folder, or tools/package.sh). The layout is fixed, not taken from
# GNUInstallDirs, because dosrun finds its programs from its own place: P/bin/dosrun looks in
# P/share/dosrun/programs (pc/launch/builtin_programs.cpp). Nothing installed refers to the
# build or source folders; the ROM and the shell of COMSPEC are compiled into dosrun.
# Installing (and CPack, which installs into its staging folder) takes what the build made and
# builds nothing: the suite makes a package from the very build it is testing, and a relink of
# build/dosrun then would pull the program from under the tests running it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS dosrun RUNTIME DESTINATION bin)
set(dosrun_programs)
foreach(program GREET STOPWARD CRITDEMO MOUSEPOS)
  list(APPEND dosrun_programs ${DOS_PROGRAM_DIR}/${program}.EXE ${DOS_PROGRAM_DIR}/${program}.map
       ${DOS_PROGRAM_DIR}/${program}.lst)
endforeach()
install(FILES ${dosrun_programs} DESTINATION share/dosrun/programs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/scenarios/ DESTINATION share/dosrun/scenarios FILES_MATCHING PATTERN "*.txt")
install(FILES ${PROJECT_SOURCE_DIR}/docs/dosrun.1 DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/pc/cli/completion.bash DESTINATION share/bash-completion/completions
        RENAME dosrun)
# zsh looks in vendor-completions for what the distribution's packages bring (prefix /usr, also
# as CPack stages it: STAGING/usr), in site-functions for what is installed under /usr/local or
# elsewhere.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
    set(zsh_dir share/zsh/vendor-completions)
  else()
    set(zsh_dir share/zsh/site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${zsh_dir}\" TYPE FILE
       FILES \"${PROJECT_SOURCE_DIR}/pc/cli/completion.zsh\" RENAME _dosrun)
")

set(CPACK_PACKAGE_NAME dosrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run DOS programs on an emulated IBM PC, from a Linux shell")
set(CPACK_PACKAGE_DESCRIPTION
    "dosrun runs small DOS text-mode programs (MZ .EXE and .COM files) on an emulated IBM PC with
its own exact 8086, BIOS, DOS, mouse driver and printer: at the terminal with the PC's screen,
keys and mouse, or headless with redirected streams, scripted scenarios and result files, with a
debugger that steps backwards. Four small programs come with it.")
set(CPACK_PACKAGE_CONTACT "The dosrun maintainers <dosrun@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
# The libraries dosrun links, as dpkg-shlibdeps finds them in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The console font --screenshot draws with; every other run does without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS console-data)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_GENERATOR DEB)
include(CPack)
