# Release folder: each build installs its own platform's files into one versioned folder,
#
#   Tenvik-<version>/linux/libTenvik64.so, tenvik-run
#   Tenvik-<version>/windows/libTenvik64.dll, tenvik-run.exe
#   Tenvik-<version>/examples/...
#   Tenvik-<version>/README.md
#
# so installing the Linux and the Windows build into the same prefix gives the whole release:
#
#   cmake --install build/release --prefix dist
#   cmake --install build/windows --prefix dist
#
# The runner sits beside the plug-in in each platform folder, because it loads the plug-in
# built beside it by default and finds the examples in <its folder>/../examples.
set(TENVIK_RELEASE_DIR "Tenvik-${PROJECT_VERSION}")
if(WIN32)
  set(TENVIK_PLATFORM_DIR "${TENVIK_RELEASE_DIR}/windows")
else()
  set(TENVIK_PLATFORM_DIR "${TENVIK_RELEASE_DIR}/linux")
endif()

if(TARGET Tenvik64)
  install(TARGETS Tenvik64
    RUNTIME DESTINATION ${TENVIK_PLATFORM_DIR}
    LIBRARY DESTINATION ${TENVIK_PLATFORM_DIR}
    ARCHIVE EXCLUDE_FROM_ALL)
endif()
if(TARGET tenvik-run)
  install(TARGETS tenvik-run RUNTIME DESTINATION ${TENVIK_PLATFORM_DIR})
endif()
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TENVIK_RELEASE_DIR}/examples)
endif()
foreach(doc README.md LICENSE)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
    install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION ${TENVIK_RELEASE_DIR})
  endif()
endforeach()
