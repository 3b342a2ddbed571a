# The CMake package of an install: find_package(zxsrv) gives the imported
# target zxsrv::zxsrv, the module libzxsrv.so with its include directory
# <prefix>/include/zxsrv. Every path in the installed files is relative to
# where they lie, so the package works wherever the install is put.
include(CMakePackageConfigHelpers)

install(EXPORT zxsrvTargets NAMESPACE zxsrv:: DESTINATION ${ZXSRV_PACKAGE_INSTALL_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zxsrvConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/zxsrvConfig.cmake
                              INSTALL_DESTINATION ${ZXSRV_PACKAGE_INSTALL_DIR})
# Versions of the same major version are compatible with each other.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zxsrvConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zxsrvConfig.cmake ${PROJECT_BINARY_DIR}/package/zxsrvConfigVersion.cmake
        DESTINATION ${ZXSRV_PACKAGE_INSTALL_DIR})
