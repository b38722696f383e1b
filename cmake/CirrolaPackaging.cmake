# Debian packages, one per install component (cmake/CirrolaInstall.cmake):
#
#   cd build && cpack -G DEB
#
# Dependencies come from the shared libraries each package links
# (dpkg-shlibdeps) plus those named here; only the sandbox package pulls the
# gateway's server packages.
set(CIRROLA_DEB_MAINTAINER "Tavix developers <developers@tavix.invalid>" CACHE STRING
  "Maintainer of the Debian packages (name <address>)")
set(CIRROLA_DEB_VERSION ${PROJECT_VERSION})
set(CIRROLA_DEB_DIR ${CMAKE_BINARY_DIR}/packaging/debian)

# package name, section and one-line summary of each component
set(CIRROLA_DEB_library libcirrola1 libs
  "Tavix online storage client library")
set(CIRROLA_DEB_devel libcirrola-dev libdevel
  "Tavix online storage client library (development files)")
set(CIRROLA_DEB_client cirrola net
  "command-line client of the Tavix online storage service")
set(CIRROLA_DEB_browser tavix-browser net
  "Tavix File Browser, desktop client of the Tavix online storage service")
set(CIRROLA_DEB_sandbox tavix-sandbox net
  "local sandbox of the Tavix online storage service")

set(CIRROLA_DEB_DESCRIPTION_library
  "Cirrola signs in to a Tavix storage account and lists, downloads and uploads
its files over S3, encrypting every file under the account's content key.
It has a flat C interface.")
set(CIRROLA_DEB_DESCRIPTION_devel
  "The header, the link library, the pkg-config file cirrola.pc and the
CMake package Cirrola (target Cirrola::cirrola) for building C and C++
programs with the Cirrola library.")
set(CIRROLA_DEB_DESCRIPTION_client
  "The cirrola command lists, downloads, uploads, moves and deletes the files
of a Tavix storage account, and changes the password of its content key.")
set(CIRROLA_DEB_DESCRIPTION_browser
  "A desktop program to browse a Tavix storage account: open a remote file
with the desktop's application and store it back when changed, copy files in
and out by clipboard and drag and drop, move, rename, delete, create folders
and change the account's password.")
set(CIRROLA_DEB_DESCRIPTION_sandbox
  "The whole storage system on one machine, on loopback only, for trying the
client and the program: a Ceph RADOS Gateway as the S3 service and a
stand-in of the account service. Started and managed by tavix-sandbox.")

set(CIRROLA_DEB_DEPENDS_client "libcirrola1 (= ${CIRROLA_DEB_VERSION})")
# `cirrola mount` is ended with fusermount3, which comes with fuse3 (the
# library libfuse3 alone is what dpkg-shlibdeps finds).
set(CIRROLA_DEB_RECOMMENDS_client "fuse3")
set(CIRROLA_DEB_DEPENDS_devel "libcirrola1 (= ${CIRROLA_DEB_VERSION})")
# The sandbox's scripts: python3, curl, uuidgen and the gateway with its
# caching allocator (bash and util-linux are essential).
set(CIRROLA_DEB_DEPENDS_sandbox
  "cirrola (= ${CIRROLA_DEB_VERSION}), python3, curl, uuid-runtime, ceph-mon, ceph-osd, radosgw, ceph-common, libtcmalloc-minimal4")

# Files every Debian package carries: copyright and a compressed changelog.
string(TIMESTAMP CIRROLA_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CIRROLA_DEB_DIR}/changelog @ONLY)
find_program(CIRROLA_GZIP gzip REQUIRED)
execute_process(COMMAND ${CIRROLA_GZIP} -9nf ${CIRROLA_DEB_DIR}/changelog
  RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL)
foreach(component library devel client browser sandbox)
  if(component STREQUAL "client" AND NOT TARGET cirrola_cli)
    continue()
  endif()
  if(component STREQUAL "browser" AND NOT TARGET Browser)
    continue()
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} C)
  list(GET CIRROLA_DEB_${component} 0 package)
  list(GET CIRROLA_DEB_${component} 1 section)
  list(GET CIRROLA_DEB_${component} 2 summary)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${C}_PACKAGE_SECTION ${section})
  set(CPACK_COMPONENT_${C}_DESCRIPTION "${summary}\n${CIRROLA_DEB_DESCRIPTION_${component}}")
  if(DEFINED CIRROLA_DEB_DEPENDS_${component})
    set(CPACK_DEBIAN_${C}_PACKAGE_DEPENDS "${CIRROLA_DEB_DEPENDS_${component}}")
  endif()
  if(DEFINED CIRROLA_DEB_RECOMMENDS_${component})
    set(CPACK_DEBIAN_${C}_PACKAGE_RECOMMENDS "${CIRROLA_DEB_RECOMMENDS_${component}}")
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CIRROLA_DEB_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()
set(CPACK_DEBIAN_SANDBOX_PACKAGE_ARCHITECTURE all)

# The library package declares its soname to dpkg-shlibdeps and has the
# loader's cache refreshed. (CPack's own shlibs generation would also claim
# the program's private copy of the library.)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/shlibs.in ${CIRROLA_DEB_DIR}/shlibs @ONLY)
file(WRITE ${CIRROLA_DEB_DIR}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CIRROLA_DEB_DIR}/shlibs ${CIRROLA_DEB_DIR}/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavix)
set(CPACK_PACKAGE_VENDOR "Tavix")
set(CPACK_PACKAGE_VERSION ${CIRROLA_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT ${CIRROLA_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so that the install rules see the final prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CIRROLA_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SANDBOX_PACKAGE_SHLIBDEPS OFF)
# The client links libcirrola.so.1 of the library package: dpkg-shlibdeps
# reads it from the build folder (the dependency is named above).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
include(CPack)
