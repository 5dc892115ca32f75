# Install layout: a tree that works wherever it is copied, since every program finds its
# files from its own location (runner/run/paths.h).
#
#   Linux (cmake --install, and the Debian package under /usr):
#     bin/tenvik-run, bin/tenvik-farm
#     lib/tenvik/libTenvik64.so, lib/tenvik/Tenvik.ini
#     share/tenvik/examples/, share/tenvik/viewer/ (tenvik-viewer.js, tenvik-live.js),
#     share/tenvik/blender/
#     share/doc/tenvik/README.md, tenvik-run.md, tenvik-farm.md
#     share/man/man1/tenvik-run.1.gz, tenvik-farm.1.gz
#   Windows (the zip), one folder:
#     tenvik-run.exe, libTenvik64.dll, Tenvik.ini, examples/, viewer/, docs/, README.md
#
# The plug-in's settings file is installed as the plug-in would create it on its first
# start, so that an install the user cannot write to (a package under /usr) still gives the
# solver its threads.
if(WIN32)
  set(TENVIK_INSTALL_BIN .)
  set(TENVIK_INSTALL_PLUGIN .)
  set(TENVIK_INSTALL_SHARE .)
  set(TENVIK_INSTALL_DOC docs)
  set(TENVIK_INSTALL_README .)
else()
  set(TENVIK_INSTALL_BIN bin)
  set(TENVIK_INSTALL_PLUGIN lib/tenvik)
  set(TENVIK_INSTALL_SHARE share/tenvik)
  set(TENVIK_INSTALL_DOC share/doc/tenvik)
  set(TENVIK_INSTALL_README share/doc/tenvik)
endif()

if(TARGET Tenvik64)
  # The DLL's import library is of no use to the host.
  install(TARGETS Tenvik64
    RUNTIME DESTINATION ${TENVIK_INSTALL_PLUGIN}
    LIBRARY DESTINATION ${TENVIK_INSTALL_PLUGIN}
    ARCHIVE EXCLUDE_FROM_ALL)
  set(TENVIK_SETTINGS_FILE ${PROJECT_BINARY_DIR}/install/Tenvik.ini)
  file(WRITE ${TENVIK_SETTINGS_FILE} "num_threads: 4\n")
  install(FILES ${TENVIK_SETTINGS_FILE} DESTINATION ${TENVIK_INSTALL_PLUGIN})
endif()
foreach(program tenvik-run tenvik-farm)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${TENVIK_INSTALL_BIN})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TENVIK_INSTALL_README})
# The README's pictures beside it, under the names its links give.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/pictures/ DESTINATION ${TENVIK_INSTALL_README}/examples/pictures
  FILES_MATCHING PATTERN "*.png")

# A build of the plug-in alone (TENVIK_BUILD_RUNNER=OFF) installs the plug-in and the README.
if(NOT TARGET tenvik-run)
  return()
endif()

# The bundled examples: the scenes and their meshes (make_examples.py stays in the source
# tree; the README's pictures go beside the README).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TENVIK_INSTALL_SHARE}/examples
  FILES_MATCHING PATTERN "*.json" PATTERN "*.obj" PATTERN "*.mtl" PATTERN "*.png" PATTERN "*.txt"
  PATTERN "pictures" EXCLUDE)

# The viewer page's script, and on Linux the live page's (the Windows runner has no
# --live), which .ci/setup-viewer.sh builds with npm: an install without them would give
# runs whose --viewer or --live fails, so the install stops instead.
set(TENVIK_PAGE_SCRIPTS ${PROJECT_SOURCE_DIR}/viewer/dist/tenvik-viewer.js)
if(NOT WIN32)
  list(APPEND TENVIK_PAGE_SCRIPTS ${PROJECT_SOURCE_DIR}/viewer/dist/tenvik-live.js)
endif()
foreach(script IN LISTS TENVIK_PAGE_SCRIPTS)
  install(CODE "
    if(NOT EXISTS \"${script}\")
      message(FATAL_ERROR \"${script} is missing: run .ci/setup-viewer.sh in the source tree first\")
    endif()")
  install(FILES ${script} DESTINATION ${TENVIK_INSTALL_SHARE}/viewer OPTIONAL)
endforeach()

# The Blender import script (with the Linux tree; the zip holds what the Windows runner uses).
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/blender/tenvik_import.py DESTINATION ${TENVIK_INSTALL_SHARE}/blender)
endif()

# The references (the farm runs on Linux only).
set(TENVIK_REFERENCES tenvik-run)
if(NOT WIN32)
  list(APPEND TENVIK_REFERENCES tenvik-farm)
endif()
foreach(reference IN LISTS TENVIK_REFERENCES)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/${reference}.md DESTINATION ${TENVIK_INSTALL_DOC})
endforeach()

# Manual pages, made from the references by pandoc (man/reference.lua shapes a reference
# into a page; man/NAME.1.head holds its NAME and SYNOPSIS), compressed as Debian wants.
option(TENVIK_MAN_PAGES "Make the manual pages from the references (needs pandoc)" ON)
if(NOT WIN32 AND TENVIK_MAN_PAGES)
  find_program(TENVIK_PANDOC pandoc)
  find_program(TENVIK_GZIP gzip)
  if(NOT TENVIK_PANDOC OR NOT TENVIK_GZIP)
    message(FATAL_ERROR "pandoc and gzip make the manual pages: apt-get install pandoc gzip "
                        "(or configure with -DTENVIK_MAN_PAGES=OFF for a tree without them)")
  endif()
  set(man_pages)
  foreach(reference IN LISTS TENVIK_REFERENCES)
    string(TOUPPER ${reference} title)
    set(page ${PROJECT_BINARY_DIR}/man/${reference}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${TENVIK_PANDOC} --standalone --from=markdown --to=man
              --metadata=title:${title} --metadata=section:1
              "--metadata=footer:Tenvik ${PROJECT_VERSION}" "--metadata=header:Tenvik manual"
              --include-before-body=${PROJECT_SOURCE_DIR}/man/${reference}.1.head
              --lua-filter=${PROJECT_SOURCE_DIR}/man/reference.lua
              --output=${page} ${PROJECT_SOURCE_DIR}/docs/${reference}.md
      COMMAND ${TENVIK_GZIP} -9 -n -f ${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/${reference}.md ${PROJECT_SOURCE_DIR}/man/${reference}.1.head
              ${PROJECT_SOURCE_DIR}/man/reference.lua
      COMMENT "Manual page ${reference}.1 from docs/${reference}.md"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1)
endif()
