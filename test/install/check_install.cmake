# Installs the build into a fresh prefix and builds and runs a small program against the installed
# copy, found through pkg-config alone.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCXX=... -DEXTRA_FLAGS=... -DWORK_DIR=... -P check_install.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

file(GLOB_RECURSE pc_files ${prefix}/*/libkorvane.pc)
list(LENGTH pc_files count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one installed libkorvane.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
if(NOT EXISTS ${prefix}/include/libkorvane/libkorvane.hpp)
  message(FATAL_ERROR "the header is not installed under include/libkorvane")
endif()

set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --cflags --libs libkorvane
  OUTPUT_VARIABLE pc_flags RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find libkorvane")
endif()
execute_process(COMMAND pkg-config --variable=libdir libkorvane
  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${EXTRA_FLAGS}")

set(program ${WORK_DIR}/uses_libkorvane)
execute_process(
  COMMAND ${CXX} -std=c++17 -Wall -Wextra -pedantic -Werror ${extra_flags}
          ${SOURCE_DIR}/test/install/uses_libkorvane.cpp -o ${program} ${pc_flags} -Wl,-rpath,${libdir}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the program does not build against the installed library")
endif()

execute_process(COMMAND ${program} OUTPUT_VARIABLE output RESULT_VARIABLE result)
message(STATUS "${output}")
if(NOT result EQUAL 0 OR NOT output MATCHES "junk refused: error loading file.*rendered [0-9]+ frames")
  message(FATAL_ERROR "the program failed against the installed library (${result}):\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
