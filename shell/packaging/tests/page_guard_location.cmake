# The program looks for its web-process module at a path relative to its own
# file. Checks that the install puts the module there: this build installed
# under a scratch prefix, and a configure with the library folder given as a
# whole path, as distributions' packaging macros give it.
#
# cmake -DSOURCE=<tree> -DBUILD=<this build> -DRELATIVE=<path> -DWORK=<scratch> -P page_guard_location.cmake

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB modules "${WORK}/prefix/bin/${RELATIVE}/*.so")
if(NOT modules)
  message(FATAL_ERROR "no module at ${WORK}/prefix/bin/${RELATIVE}")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/whole-paths" -G Ninja
          -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=/usr/lib64
  RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "configuring with whole paths failed")
endif()
file(READ "${WORK}/whole-paths/build.ninja" rules)
string(FIND "${rules}" "ZV_PAGE_GUARD_RELATIVE=\\\"../lib64/zorvane-desktop/web-extensions\\\""
       found)
if(found EQUAL -1)
  message(FATAL_ERROR "with LIBDIR /usr/lib64 the program would not look in /usr/lib64")
endif()
file(REMOVE_RECURSE "${WORK}")
