# Warnings as errors on the project's own code only.
add_library(zxsrv_warnings INTERFACE)
target_compile_options(zxsrv_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
