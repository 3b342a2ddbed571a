# The module: its sources form the object library zxsrv_core (linked by unit
# tests that reach internal routines) and the shared library libzxsrv.so,
# which exports exactly the names of module/exports.list.
set(ZXSRV_MODULE_SOURCES
  columns/character_cut.cpp
  columns/column_array.cpp
  columns/datetime_codes.cpp
  columns/input_binding.cpp
  columns/input_transfer.cpp
  columns/output_binding.cpp
  columns/result_storage.cpp
  columns/text_to_value.cpp
  columns/transcoding.cpp
  columns/value_to_text.cpp
  module/anchors.cpp
  module/list_mode.cpp
  module/masked_url.cpp
  module/output_rows.cpp
  module/procedure.cpp
  module/procedure_entry.cpp
  module/registration.cpp
  module/run_mode.cpp
  module/service_modes.cpp
  module/table_access.cpp
  module/version_information.cpp
  platform/text_utilities.cpp
  settings/connector_errors.cpp
  settings/connector_loading.cpp
  settings/job_status.cpp
  settings/macro_list.cpp
  settings/option_reader.cpp
  settings/server_defaults.cpp
)

add_library(zxsrv_core OBJECT ${ZXSRV_MODULE_SOURCES})
zxsrv_layer_includes(zxsrv_module_includes module)
target_include_directories(zxsrv_core PUBLIC ${zxsrv_module_includes} PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_compile_options(zxsrv_core PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden -fno-exceptions -fno-rtti)
set_target_properties(zxsrv_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(zxsrv_core PRIVATE zxsrv_warnings)

# The version script, made from the export list.
set(ZXSRV_EXPORT_LIST ${PROJECT_SOURCE_DIR}/module/exports.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZXSRV_EXPORT_LIST})
file(STRINGS ${ZXSRV_EXPORT_LIST} zxsrv_export_lines REGEX "^[A-Za-z_]")
list(JOIN zxsrv_export_lines ";\n    " zxsrv_exports)
set(ZXSRV_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/generated/zxsrv.map)
file(WRITE ${ZXSRV_VERSION_SCRIPT} "{\n  global:\n    ${zxsrv_exports};\n  local: *;\n};\n")

add_library(zxsrv SHARED $<TARGET_OBJECTS:zxsrv_core>)
target_include_directories(zxsrv PUBLIC "$<BUILD_INTERFACE:${zxsrv_module_includes}>"
                                        $<INSTALL_INTERFACE:${ZXSRV_HEADER_INSTALL_DIR}>)
target_link_options(zxsrv PRIVATE -Wl,--version-script=${ZXSRV_VERSION_SCRIPT} -Wl,-Bsymbolic)
if(NOT ZXSRV_SANITIZE)
  target_link_options(zxsrv PRIVATE -Wl,-z,defs)
endif()
set_target_properties(zxsrv PROPERTIES LINK_DEPENDS ${ZXSRV_VERSION_SCRIPT})

# The library, and the public header with the headers it includes, at the
# same paths below include/zxsrv as below the source root: a user's include
# directory is <prefix>/include/zxsrv, and #include <zxsrv.h> as in this
# tree. The library joins the export set of the CMake package
# (cmake/Package.cmake).
install(TARGETS zxsrv EXPORT zxsrvTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/zxsrv.h DESTINATION ${ZXSRV_HEADER_INSTALL_DIR})
install(FILES columns/columns.h DESTINATION ${ZXSRV_HEADER_INSTALL_DIR}/columns)
install(FILES module/registration.h module/service_request.h DESTINATION ${ZXSRV_HEADER_INSTALL_DIR}/module)
install(FILES platform/anchors.h platform/connector.h platform/visibility.h
        DESTINATION ${ZXSRV_HEADER_INSTALL_DIR}/platform)
