# Release folder: every build installs its platform's plug-in and runner into one versioned
# folder, so that installing the Linux and the Windows build into the same prefix gives the
# whole release:
#
#   cmake --install build/release --prefix dist
#   cmake --install build/windows --prefix dist
#
#   dist/Tenvik-<version>/libTenvik64.dll, tenvik-run.exe    (Windows)
#   dist/Tenvik-<version>/libTenvik64.so, tenvik-run,        (Linux)
#                         tenvik-farm
#   dist/Tenvik-<version>/examples/...
#   dist/Tenvik-<version>/README.md
#
# Each runner loads the plug-in of its own platform from its folder by default and finds the
# bundled examples in <its folder>/examples.
set(TENVIK_RELEASE_DIR "Tenvik-${PROJECT_VERSION}")

if(TARGET Tenvik64)
  # The DLL's import library is of no use to the host.
  install(TARGETS Tenvik64
    RUNTIME DESTINATION ${TENVIK_RELEASE_DIR}
    LIBRARY DESTINATION ${TENVIK_RELEASE_DIR}
    ARCHIVE EXCLUDE_FROM_ALL)
endif()
if(TARGET tenvik-run)
  install(TARGETS tenvik-run RUNTIME DESTINATION ${TENVIK_RELEASE_DIR})
endif()
# Beside the runner: its tasks run the tenvik-run (and plug-in) of its own folder by default.
if(TARGET tenvik-farm)
  install(TARGETS tenvik-farm RUNTIME DESTINATION ${TENVIK_RELEASE_DIR})
endif()
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TENVIK_RELEASE_DIR}/examples)
endif()
foreach(doc README.md LICENSE)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
    install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION ${TENVIK_RELEASE_DIR})
  endif()
endforeach()
