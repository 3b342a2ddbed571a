# Build stamps for the module's version information, taken once when the
# build is configured (SOURCE_DATE_EPOCH, when set, fixes the moment).
string(TIMESTAMP ZXSRV_BUILD_EPOCH "%s" UTC)
string(TIMESTAMP zxsrv_day "%d" UTC)
string(REGEX REPLACE "^0" " " zxsrv_day "${zxsrv_day}")
string(TIMESTAMP zxsrv_month "%b" UTC)
string(TIMESTAMP zxsrv_year "%Y" UTC)
string(TIMESTAMP zxsrv_weekday "%a" UTC)
string(TIMESTAMP zxsrv_clock "%H:%M:%S" UTC)
set(ZXSRV_BUILD_DATE "${zxsrv_month} ${zxsrv_day} ${zxsrv_year}")
set(ZXSRV_BUILD_DATE_TIME "${zxsrv_weekday} ${zxsrv_month} ${zxsrv_day} ${zxsrv_clock} UTC ${zxsrv_year}")
string(TIMESTAMP ZXSRV_BUILD_RELEASE_DATE "%Y-%m-%d" UTC)
cmake_host_system_information(RESULT ZXSRV_BUILD_HOST QUERY HOSTNAME)
configure_file(${PROJECT_SOURCE_DIR}/module/build_stamp.h.in ${PROJECT_BINARY_DIR}/generated/module/build_stamp.h @ONLY)
