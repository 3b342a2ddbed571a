# ZXSRV_SANITIZE builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
option(ZXSRV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZXSRV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # With the sanitizers' instrumentation GCC's flow analysis reports
  # uninitialised reads in optimised library code (<regex>) that cannot
  # happen; the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(zxsrv_warnings INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

# ZXSRV_FUZZ builds the libFuzzer targets (clang only): everything gets
# coverage instrumentation and the sanitizers.
option(ZXSRV_FUZZ "Build the fuzz targets (clang)" OFF)
if(ZXSRV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZXSRV_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
