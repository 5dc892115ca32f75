# Header-only Linux packages for the MinGW build. Their folders are linked into one generated
# include directory, so that the Linux /usr/include itself never comes before MinGW's own
# headers. The directory holds every such package the build takes from Debian (nlohmann,
# CLI, stb), so a target that uses one of them through another's target
# (the runner's stb through nlohmann_json) compiles as it does on Linux.
set(TENVIK_LINUX_HEADERS_DIR ${CMAKE_BINARY_DIR}/mingw-linux-headers)
set(TENVIK_LINUX_HEADER_ENTRIES nlohmann CLI stb)

# tenvik_linux_headers(entry...): fills the directory; the named entries must exist.
function(tenvik_linux_headers)
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: install its Debian package")
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${TENVIK_LINUX_HEADERS_DIR})
  foreach(entry IN LISTS TENVIK_LINUX_HEADER_ENTRIES)
    if(EXISTS /usr/include/${entry} AND NOT EXISTS ${TENVIK_LINUX_HEADERS_DIR}/${entry})
      file(CREATE_LINK /usr/include/${entry} ${TENVIK_LINUX_HEADERS_DIR}/${entry} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# tenvik_linux_header_target(target entry...): a global interface target over the directory.
function(tenvik_linux_header_target target)
  tenvik_linux_headers(${ARGN})
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${TENVIK_LINUX_HEADERS_DIR})
  endif()
endfunction()
