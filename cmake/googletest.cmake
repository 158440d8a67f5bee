# GoogleTest for the test suites: Debian's build on Linux; for the Windows
# cross-build, Debian's sources (package googletest) built with the cross
# compiler, as no mingw build of it is packaged.
if(WIN32)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
