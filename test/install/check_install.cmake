# Installs the build into a fresh prefix and builds and runs a small C++ and a small C program against
# the installed copy, found through pkg-config alone; the C program's frames must equal the C++ one's.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCXX=... -DCC=... -DEXTRA_FLAGS=... -DWORK_DIR=... -P check_install.cmake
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
if(NOT EXISTS ${prefix}/include/libkorvane/libkorvane.hpp OR NOT EXISTS ${prefix}/include/libkorvane/libkorvane.h)
  message(FATAL_ERROR "the headers are not installed under include/libkorvane")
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

# Builds a program from one source against the installed library, runs it with the work folder as
# its argument and checks its output.
function(build_and_run compiler standard source expected)
  get_filename_component(name ${source} NAME_WE)
  set(program ${WORK_DIR}/${name})
  execute_process(
    COMMAND ${compiler} -std=${standard} -Wall -Wextra -pedantic -Werror ${extra_flags}
            ${SOURCE_DIR}/test/install/${source} -o ${program} ${pc_flags} -Wl,-rpath,${libdir}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${source} does not build against the installed library")
  endif()
  execute_process(COMMAND ${program} ${WORK_DIR} OUTPUT_VARIABLE output RESULT_VARIABLE result)
  message(STATUS "${output}")
  if(NOT result EQUAL 0 OR NOT output MATCHES "${expected}")
    message(FATAL_ERROR "${source} failed against the installed library (${result}):\n${output}")
  endif()
endfunction()

build_and_run(${CXX} c++17 uses_libkorvane.cpp "junk refused: error loading file.*rendered [0-9]+ frames")
build_and_run(${CC} c99 uses_libkorvane_c.c
  "c junk refused: 357 error loading file.*c type mod, 4 channels, rendered [1-9][0-9]* frames.*c file and memory agree")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/cpp_frames.raw ${WORK_DIR}/c_frames.raw
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the C interface rendered other frames than the C++ interface")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
