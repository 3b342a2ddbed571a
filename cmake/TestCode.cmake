# How the tests' own files are compiled. In an optimised build the code under
# test is built as configured, and the test files, which take most of a test
# build's compile time, at -O1: a third to a half quicker to compile than
# -O3, and still quick to run.
add_library(zxsrv_test_code INTERFACE)
target_compile_options(zxsrv_test_code INTERFACE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
