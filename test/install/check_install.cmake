# Installs the build into a fresh prefix and builds and runs a small C++ and a small C program against
# the installed copy, found through pkg-config alone; the C program's frames must equal the C++ one's.
# Then builds the README's example program with the README's command and runs it.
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

# The README's library example, built with the README's command, must start from the prefix as it
# stands (no LD_LIBRARY_PATH) and render the module the C++ program left.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## Using the library" section_start)
if(section_start EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"Using the library\"")
endif()
string(SUBSTRING "${readme}" ${section_start} -1 section)
string(FIND "${section}" "```cpp\n" code_start)
string(FIND "${section}" "```sh\n" command_start)
if(code_start EQUAL -1 OR command_start EQUAL -1)
  message(FATAL_ERROR "README.md: no example program or build command in \"Using the library\"")
endif()
math(EXPR code_start "${code_start} + 7")
string(SUBSTRING "${section}" ${code_start} -1 code)
string(FIND "${code}" "```" code_end)
string(SUBSTRING "${code}" 0 ${code_end} code)
file(WRITE ${WORK_DIR}/play.cpp "${code}")
string(SUBSTRING "${section}" ${command_start} -1 commands)
string(REGEX MATCH "\nc[+][+] [^\n]*" command "${commands}")
if(NOT command MATCHES "play\\.cpp")
  message(FATAL_ERROR "README.md: no \"c++ ... play.cpp\" build command in \"Using the library\"")
endif()
string(REGEX REPLACE "^\nc[+][+] " "${CXX} ${EXTRA_FLAGS} " command "${command}")
execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the README's example does not build with the README's command: ${command}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/play ${WORK_DIR}/tiny.mod
  OUTPUT_FILE ${WORK_DIR}/play.raw ERROR_VARIABLE errors RESULT_VARIABLE result)
file(SIZE ${WORK_DIR}/play.raw size)
if(NOT result EQUAL 0 OR size EQUAL 0)
  message(FATAL_ERROR "the README's example does not run from the prefix (${result}, ${size} bytes): ${errors}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
