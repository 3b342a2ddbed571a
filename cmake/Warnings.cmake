# Warnings as errors on the project's own code only.
add_library(zxsrv_warnings INTERFACE)
target_compile_options(zxsrv_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
# GCC 12 reports -Wrestrict for string concatenations that cannot overlap
# once optimised builds inline them (GCC bug 105651); the check is kept on
# every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zxsrv_warnings INTERFACE -Wno-restrict)
endif()
