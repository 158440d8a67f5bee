# The program looks for its web-process module at a path relative to its own
# file. Checks that the install puts the module there: this build installed
# into a staging root, and a configure with the library folder given as a
# whole path, as distributions' packaging macros give it.
#
# cmake -DSOURCE=<tree> -DBUILD=<this build> -DBINDIR=<the program's whole folder>
#       -DRELATIVE=<path> -DWORK=<scratch> -P page_guard_location.cmake

file(REMOVE_RECURSE "${WORK}")
# Into a staging root, as a package is built: also folders given as whole
# paths land there, not in the machine's own.
set(ENV{DESTDIR} "${WORK}/root")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" RESULT_VARIABLE failed OUTPUT_QUIET)
unset(ENV{DESTDIR})
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB modules "${WORK}/root${BINDIR}/${RELATIVE}/*.so")
if(NOT modules)
  message(FATAL_ERROR "no module at ${WORK}/root${BINDIR}/${RELATIVE}")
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
