# Warnings on the project's own code only. ZXSRV_WERROR makes them errors:
# our scripts and CI turn it on; a user's build leaves it off, so that a
# compiler newer or older than ours cannot fail the build with a warning
# we have not met.
option(ZXSRV_WERROR "Treat compiler warnings as errors" OFF)
add_library(zxsrv_warnings INTERFACE)
target_compile_options(zxsrv_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(ZXSRV_WERROR)
  target_compile_options(zxsrv_warnings INTERFACE -Werror)
endif()
# GCC 12 reports -Wrestrict for string concatenations that cannot overlap
# once optimised builds inline them (GCC bug 105651); the check is kept on
# every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zxsrv_warnings INTERFACE -Wno-restrict)
endif()
