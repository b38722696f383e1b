# Install rules, after the GNU install directories. Components, one Debian
# package each (cmake/CirrolaPackaging.cmake):
#   library   libcirrola.so.1
#   devel     header, libcirrola.so link, cirrola.pc, the CMake package
#   client    the command-line client with its manual page and bash completion
#   browser   the desktop program in a private folder with the library copy
#             it loads from there, its launcher, menu entry, icons, metadata
#   sandbox   the sandbox scripts and the account service stand-in
include(cmake/CirrolaInstallDirs.cmake)
include(CMakePackageConfigHelpers)

set(CIRROLA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
# The desktop program's private folder and the sandbox's share folder.
set(CIRROLA_BROWSER_DIR ${CMAKE_INSTALL_LIBDIR}/tavix-browser)
set(CIRROLA_SANDBOX_DIR ${CMAKE_INSTALL_DATADIR}/tavix-sandbox)

# cirrola_install_man(PAGE COMPONENT): installs packaging/man/PAGE compressed.
add_custom_target(cirrola_manual_pages ALL)
function(cirrola_install_man page component)
  set(source ${CIRROLA_PACKAGING_DIR}/man/${page})
  set(copy ${CMAKE_BINARY_DIR}/packaging/man/${page})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source} VERBATIM)
  add_custom_target(cirrola_man_${page} DEPENDS ${copy}.gz)
  add_dependencies(cirrola_manual_pages cirrola_man_${page})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# cirrola_install_link(LINK TARGET COMPONENT): a relative symbolic link
# LINK (a path under the prefix) pointing at TARGET (relative to LINK's folder).
function(cirrola_install_link link target component)
  get_filename_component(name ${link} NAME)
  get_filename_component(folder ${link} DIRECTORY)
  set(staged ${CMAKE_BINARY_DIR}/install-links/${component}/${name})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links/${component})
  file(CREATE_LINK ${target} ${staged} SYMBOLIC)
  install(FILES ${staged} DESTINATION ${folder} COMPONENT ${component})
endfunction()

# The build tree finds libcirrola through RPATHs of $ORIGIN. Installed, the
# library needs none; the client gets one to the library folder only when that
# is not a folder the loader searches anyway.
file(RELATIVE_PATH CIRROLA_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES ${CMAKE_INSTALL_FULL_LIBDIR} libdir_is_system)
if(libdir_is_system EQUAL -1)
  set(CIRROLA_CLIENT_INSTALL_RPATH "$ORIGIN/${CIRROLA_BIN_TO_LIB}")
else()
  set(CIRROLA_CLIENT_INSTALL_RPATH "")
endif()

# ---------------------------------------------------------------- library
set_target_properties(cirrola PROPERTIES INSTALL_RPATH "")
install(TARGETS cirrola
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT library NAMELINK_COMPONENT devel)
install(FILES ${CMAKE_SOURCE_DIR}/storage/include/cirrola.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)

# pkg-config file: made at install time, so that it names the prefix the
# files go to (cmake --install --prefix, or /usr when packaged).
get_target_property(CIRROLA_LIB_VERSION cirrola VERSION)
get_target_property(CIRROLA_LIB_SOVERSION cirrola SOVERSION)
set(CIRROLA_PC_PREFIX "@CIRROLA_PC_PREFIX@")
configure_file(${CIRROLA_PACKAGING_DIR}/cirrola.pc.in ${CMAKE_BINARY_DIR}/packaging/cirrola.pc.in @ONLY)
install(CODE "set(CIRROLA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/packaging/cirrola.pc.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/cirrola.pc\" @ONLY)" COMPONENT devel)
install(FILES ${CMAKE_BINARY_DIR}/packaging/cirrola.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)

# CMake package: relocatable, it finds the header and the library relative to
# its own place.
set(CIRROLA_LIB_FILE
  ${CMAKE_SHARED_LIBRARY_PREFIX}cirrola${CMAKE_SHARED_LIBRARY_SUFFIX}.${CIRROLA_LIB_VERSION})
set(CIRROLA_LIB_SONAME
  ${CMAKE_SHARED_LIBRARY_PREFIX}cirrola${CMAKE_SHARED_LIBRARY_SUFFIX}.${CIRROLA_LIB_SOVERSION})
set(CIRROLA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Cirrola)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/CirrolaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/CirrolaConfig.cmake
  INSTALL_DESTINATION ${CIRROLA_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/CirrolaConfigVersion.cmake
  VERSION ${CIRROLA_LIB_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/CirrolaConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/CirrolaConfigVersion.cmake
  DESTINATION ${CIRROLA_CMAKE_DIR} COMPONENT devel)

# ---------------------------------------------------------------- client
if(TARGET cirrola_cli)
  # Linked apart with the installed run path: having CMake rewrite the built
  # client's run path on install would pad it with an empty entry, which the
  # loader reads as the current folder.
  find_package(Threads REQUIRED)
  add_executable(cirrola_cli_installed $<TARGET_OBJECTS:cirrola_cli_objects>)
  target_link_libraries(cirrola_cli_installed PRIVATE cirrola cirrola_cli_support Threads::Threads
    PkgConfig::FUSE3 ${KEYUTILS_LIBRARY})
  set_target_properties(cirrola_cli_installed PROPERTIES
    OUTPUT_NAME cirrola
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/install-bin
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${CIRROLA_CLIENT_INSTALL_RPATH}")
  install(TARGETS cirrola_cli_installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  cirrola_install_man(cirrola.1 client)
  install(FILES ${CIRROLA_PACKAGING_DIR}/completion/cirrola
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT client)
endif()

# ---------------------------------------------------------------- desktop program
if(TARGET Browser)
  # The program opens libcirrola.so.1 from its own folder by full path.
  set_target_properties(Browser PROPERTIES INSTALL_RPATH "")
  install(TARGETS Browser RUNTIME DESTINATION ${CIRROLA_BROWSER_DIR} COMPONENT browser)
  install(TARGETS cirrola LIBRARY DESTINATION ${CIRROLA_BROWSER_DIR}
    COMPONENT browser NAMELINK_SKIP)
  file(RELATIVE_PATH browser_from_bin
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CIRROLA_BROWSER_DIR}/Browser)
  cirrola_install_link(${CMAKE_INSTALL_BINDIR}/tavix-browser ${browser_from_bin} browser)
  cirrola_install_man(tavix-browser.1 browser)
  install(FILES ${CIRROLA_PACKAGING_DIR}/desktop/local.tavix.Browser.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT browser)
  install(FILES ${CIRROLA_PACKAGING_DIR}/desktop/local.tavix.Browser.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT browser)
  install(FILES ${CIRROLA_PACKAGING_DIR}/desktop/tavix-browser.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT browser)
  install(FILES ${CIRROLA_PACKAGING_DIR}/desktop/tavix-browser-48.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
    RENAME tavix-browser.png COMPONENT browser)
endif()

# ---------------------------------------------------------------- sandbox
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/sandbox.sh ${CMAKE_SOURCE_DIR}/tools/gateway.sh
                 ${CMAKE_SOURCE_DIR}/tools/account_service.py ${CMAKE_SOURCE_DIR}/tools/s3v2.py
  DESTINATION ${CIRROLA_SANDBOX_DIR} COMPONENT sandbox)
install(FILES ${CMAKE_SOURCE_DIR}/tools/packages.sh
  DESTINATION ${CIRROLA_SANDBOX_DIR} COMPONENT sandbox)
file(RELATIVE_PATH sandbox_from_bin
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CIRROLA_SANDBOX_DIR}/sandbox.sh)
cirrola_install_link(${CMAKE_INSTALL_BINDIR}/tavix-sandbox ${sandbox_from_bin} sandbox)
cirrola_install_man(tavix-sandbox.1 sandbox)
