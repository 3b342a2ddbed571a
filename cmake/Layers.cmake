# The include layers of cmake/layers.txt, kept by the build: the library of
# a folder is compiled with, and hands its users, an include root that holds
# links to exactly the folders that folder's code may include, so that an
# include crossing the layering fails to compile. The source root itself is
# an include directory only of the code that may use everything (tools,
# tests, bench, fuzz).
set(ZXSRV_LAYERS_FILE ${PROJECT_SOURCE_DIR}/cmake/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZXSRV_LAYERS_FILE})
file(STRINGS ${ZXSRV_LAYERS_FILE} zxsrv_layer_lines REGEX "^[a-z]")

# zxsrv_layer_includes(VARIABLE FOLDER) sets VARIABLE to the include
# directories of FOLDER's code: its include root in the build tree
# (layers/FOLDER), and include/ when the folder may include the public header.
function(zxsrv_layer_includes variable folder)
  set(allowed)
  foreach(line IN LISTS zxsrv_layer_lines)
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(POP_FRONT words layer)
    if(layer STREQUAL folder)
      set(allowed ${words})
      break()
    endif()
  endforeach()
  if(NOT allowed)
    message(FATAL_ERROR "cmake/layers.txt has no line for ${folder}")
  endif()

  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  set(directories ${root})
  foreach(included IN LISTS allowed)
    if(included STREQUAL "include")
      list(APPEND directories ${PROJECT_SOURCE_DIR}/include)
    else()
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${included} ${root}/${included} SYMBOLIC)
    endif()
  endforeach()
  set(${variable} ${directories} PARENT_SCOPE)
endfunction()
