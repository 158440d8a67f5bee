# Header-only and source-only libraries of the build machine, taken into the
# Windows cross-build without the machine's other headers (which would shadow
# mingw's own).
set(ZV_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(COPY /usr/include/nlohmann DESTINATION "${ZV_HOST_HEADERS}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${ZV_HOST_HEADERS}")
