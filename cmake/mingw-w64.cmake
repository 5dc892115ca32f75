# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads flavour).
#
#   cmake --preset windows        (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
#
# Programs built here run under Wine through CMAKE_CROSSCOMPILING_EMULATOR (wine-run.sh), so
# ctest and the test discovery work as on Linux. Everything is linked statically: the plug-in
# and the test programs import only Windows' own DLLs and need no MinGW runtime on the path.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TENVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TENVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TENVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TENVIK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TENVIK_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${TENVIK_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Libraries and headers come from the MinGW tree only, never from the Linux /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${TENVIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# The few Linux packages the build uses have no MinGW build in Debian. GoogleTest is built
# from its sources; the header-only ones are offered through a generated include directory
# that holds only their own folders (see cmake/mingw-packages/).
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-packages/GTest)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-packages/nlohmann_json)

# The test programs are listed when ctest starts rather than right after they are linked, so
# that building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
