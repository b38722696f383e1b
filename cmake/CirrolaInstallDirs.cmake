# The GNU install directories. Libraries go to the multiarch folder on Debian
# whatever the prefix (the loader and pkg-config search it under /usr/local
# as well). Included before the sub-projects, whose packages (Qt) would
# otherwise settle the folders first.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
