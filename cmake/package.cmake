# Packages of the install tree (cmake/install.cmake):
#   cpack -G DEB  in a Linux release build: tenvik_<version>-<release>_<arch>.deb, under /usr
#   cpack -G ZIP  in the Windows cross build: Tenvik-<version>-win64.zip, one folder
#
# The Debian package's copyright (machine-readable) and changelog are cmake/debian/; the
# changelog's newest entry must be this version, so a version change without one stops here.
set(TENVIK_DEB_RELEASE 1 CACHE STRING "The Debian revision of the package (the -1 of 0.1.0-1)")
set(TENVIK_PACKAGE_MAINTAINER "Tenvik developers <tenvik-dev@example.org>"
  CACHE STRING "The Debian package's Maintainer field")

set(CPACK_PACKAGE_NAME tenvik)
set(CPACK_PACKAGE_VENDOR "The Tenvik developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mesh relax deformer plug-in with its scene runner and farm tool")
set(CPACK_PACKAGE_DESCRIPTION
  "Tenvik is a mesh relax deformer plug-in for the Halcyra 3D animation host. It
keeps the edge lengths of a mesh at set-up and, on every evaluation, pulls
stretched edges together and pushes compressed ones apart, while ellipsoid
colliders push points out.
.
This package holds the plug-in; tenvik-run, which loads it into a stand-in
host, runs a scene file frame by frame and writes the deformed meshes,
pictures, point caches and a page that plays the run in a web browser;
tenvik-farm, which splits a long run over a scheduler such as Slurm and
merges the chunks; the bundled examples and the references.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Tenvik-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${TENVIK_DEB_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TENVIK_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/post-build.cmake)

  set(debian ${PROJECT_SOURCE_DIR}/cmake/debian)
  file(STRINGS ${debian}/changelog newest LIMIT_COUNT 1)
  set(expected "tenvik (${PROJECT_VERSION}-${TENVIK_DEB_RELEASE})")
  string(FIND "${newest}" "${expected} " at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${debian}/changelog: its newest entry is \"${newest}\", not ${expected}: "
                        "add an entry for this version")
  endif()
  set(changelog ${PROJECT_BINARY_DIR}/install/changelog.Debian)
  configure_file(${debian}/changelog ${changelog} COPYONLY)
  find_program(TENVIK_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${TENVIK_GZIP} -9 -n -c ${changelog} > ${changelog}.gz
    DEPENDS ${changelog}
    COMMENT "changelog.Debian.gz")
  add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
  install(FILES ${debian}/copyright ${changelog}.gz DESTINATION share/doc/tenvik)
endif()

include(CPack)
