# GoogleTest for the MinGW build, compiled from the sources Debian ships in /usr/src/googletest
# (package googletest): the Linux libgtest cannot be linked into Windows programs.
# Defines GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main.
if(NOT TARGET GTest::gtest)
  set(_tenvik_gtest_source /usr/src/googletest)
  if(NOT EXISTS ${_tenvik_gtest_source}/CMakeLists.txt)
    message(FATAL_ERROR "${_tenvik_gtest_source} is missing: install the googletest package")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${_tenvik_gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
set(GTest_FOUND TRUE)
