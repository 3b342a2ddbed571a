# Where the build puts the module and the connectors, where an install puts
# them, and how the installed programs find them.
#
# Every install destination is relative (unless a GNUInstallDirs directory
# is set to an absolute path), so that all of an install lands below the
# prefix given when installing (cmake --install --prefix P) and below
# DESTDIR. An installed program finds the installed module and
# connectors by their paths relative to its own directory (bin/ ->
# ../lib/zxsrv), so an install works wherever it was put or moved to.
include(GNUInstallDirs)

# The connector extensions: built into this directory, installed into the
# second (relative to the prefix).
set(ZXSRV_EXTENSION_BUILD_DIR ${PROJECT_BINARY_DIR}/connectors)
set(ZXSRV_EXTENSION_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/zxsrv)
# The CMake package (find_package(zxsrv)), and the public headers:
# <prefix>/include/zxsrv/zxsrv.h and the headers it includes, below it.
set(ZXSRV_PACKAGE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zxsrv)
set(ZXSRV_HEADER_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/zxsrv)

# From the installed programs' directory to the connectors' and to the
# module's. A directory given as an absolute path stays absolute: such an
# install cannot be moved.
function(zxsrv_path_from_programs variable directory)
  if(IS_ABSOLUTE "${directory}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    cmake_path(ABSOLUTE_PATH directory BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" OUTPUT_VARIABLE path)
  else()
    cmake_path(RELATIVE_PATH directory BASE_DIRECTORY "${CMAKE_INSTALL_BINDIR}" OUTPUT_VARIABLE path)
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()
zxsrv_path_from_programs(ZXSRV_EXTENSION_DIR_FROM_PROGRAM "${ZXSRV_EXTENSION_INSTALL_DIR}")
zxsrv_path_from_programs(ZXSRV_LIBRARY_DIR_FROM_PROGRAM "${CMAKE_INSTALL_LIBDIR}")
