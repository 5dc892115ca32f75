# nlohmann_json for the MinGW build: Debian's headers (nlohmann-json3-dev).
include(${CMAKE_CURRENT_LIST_DIR}/../linux_headers.cmake)
tenvik_linux_header_target(nlohmann_json::nlohmann_json nlohmann)
set(nlohmann_json_FOUND TRUE)
