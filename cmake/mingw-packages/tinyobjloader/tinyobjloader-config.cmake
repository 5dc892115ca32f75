# tinyobjloader for the MinGW build: Debian ships it compiled for Linux only, so its single
# header is compiled here with the implementation switched on (libtinyobjloader-dev).
include(${CMAKE_CURRENT_LIST_DIR}/../linux_headers.cmake)
tenvik_linux_headers(tiny_obj_loader.h)
if(NOT TARGET tinyobjloader::tinyobjloader)
  set(_tenvik_tol_source ${TENVIK_LINUX_HEADERS_DIR}/tiny_obj_loader.cc)
  file(WRITE ${_tenvik_tol_source}.in
    "#define TINYOBJLOADER_IMPLEMENTATION\n#include <tiny_obj_loader.h>\n")
  configure_file(${_tenvik_tol_source}.in ${_tenvik_tol_source} COPYONLY)
  foreach(_tenvik_tol_flavour IN ITEMS tinyobjloader tinyobjloader_double)
    add_library(tenvik_mingw_${_tenvik_tol_flavour} STATIC EXCLUDE_FROM_ALL ${_tenvik_tol_source})
    target_include_directories(tenvik_mingw_${_tenvik_tol_flavour} SYSTEM PUBLIC ${TENVIK_LINUX_HEADERS_DIR})
    add_library(tinyobjloader::${_tenvik_tol_flavour} ALIAS tenvik_mingw_${_tenvik_tol_flavour})
  endforeach()
  target_compile_definitions(tenvik_mingw_tinyobjloader_double PUBLIC TINYOBJLOADER_USE_DOUBLE)
endif()
set(tinyobjloader_FOUND TRUE)
