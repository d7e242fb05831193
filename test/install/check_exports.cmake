# Checks that the shared library exports nothing but the public interface in namespace korvane.
# Run as: cmake -DLIBRARY=<libkorvane.so> -DNM=<nm> -P check_exports.cmake
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"; absolute symbols such as the version node carry no code.
  if(line MATCHES "^[0-9a-f]+ A ")
    continue()
  endif()
  if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] (typeinfo for |typeinfo name for |vtable for )?korvane::")
    message(FATAL_ERROR "exported symbol outside the public interface: ${line}")
  endif()
  if(line MATCHES "korvane::module_impl::")
    message(FATAL_ERROR "internal class exported: ${line}")
  endif()
endforeach()
if(NOT symbols MATCHES "korvane::module::read_interleaved_stereo" OR
   NOT symbols MATCHES "typeinfo for korvane::exception")
  message(FATAL_ERROR "the public interface is missing from the exports:\n${symbols}")
endif()
