# CLI11 for the MinGW build: Debian's headers (libcli11-dev).
include(${CMAKE_CURRENT_LIST_DIR}/../linux_headers.cmake)
tenvik_linux_header_target(CLI11::CLI11 CLI)
set(CLI11_FOUND TRUE)
