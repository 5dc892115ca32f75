set(PACKAGE_VERSION 2.0.0)
include(${CMAKE_CURRENT_LIST_DIR}/../any_version.cmake)
