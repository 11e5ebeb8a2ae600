# Checks of the code that runs inside an application's process: the five
# libraries and the simulated board's stand-ins that are loaded beside them.
#
# Nothing such code reaches may be destroyed at exit: atexit handlers
# registered before the first library call, the application's other threads
# and the libraries' own threads still use it while the exit handlers run.
# Statics are constant tables or objects made once and never destroyed
# (NeverDestroyed.h); clang finds any other (-Wexit-time-destructors), and in
# a clang build every warning there is an error. The fuzz build of
# scripts/test is the clang build that CI runs: it compiles these libraries too.
#
# Every compiler: the raw writers do not compile in such code
# (QuonLimitedWriters.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/QuonLimitedWriters.cmake)

option(QUON_CLANG_LIBRARY_WERROR "clang builds: every warning in the in-process libraries is an error" ON)

# Adds the checks to every target of this project that <target> is built from.
function(quon_check_in_process_library target)
  get_property(checked GLOBAL PROPERTY QUON_IN_PROCESS_CHECKED)
  if(NOT TARGET ${target} OR target IN_LIST checked)
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  if(imported OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "EXECUTABLE")
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QUON_IN_PROCESS_CHECKED ${target})
  quon_limited_writers_only(${target})
  # Every result of the hardware libraries must be looked at (QuonHalBinding.h).
  target_compile_definitions(${target} PRIVATE QUON_IN_PROCESS_LIBRARY)
  # An entry whose answer mixes a value with a refusal is read through its
  # checked form only (QuonHalBinding.h).
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror=deprecated-declarations>)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-Wexit-time-destructors -Werror=exit-time-destructors>)
    if(QUON_CLANG_LIBRARY_WERROR)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
  endif()
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(sources ${target} SOURCES)
  set(parts)
  foreach(item IN LISTS links sources)
    if(item MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
      list(APPEND parts ${CMAKE_MATCH_1})
    elseif(item MATCHES "^\\$<LINK_LIBRARY:[^,]+,(.+)>$")
      string(REPLACE "," ";" named "${CMAKE_MATCH_1}")
      list(APPEND parts ${named})
    elseif(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      list(APPEND parts ${CMAKE_MATCH_1})
    elseif(item AND NOT item MATCHES "^\\$<" AND TARGET ${item})
      list(APPEND parts ${item})
    endif()
  endforeach()
  foreach(part IN LISTS parts)
    quon_check_in_process_library(${part})
  endforeach()
endfunction()

# quon_check_in_process_libraries(<target>...): the libraries an application
# loads; they stay loaded once loaded, and in the fuzz build they are built
# along with the fuzz targets.
function(quon_check_in_process_libraries)
  # A library whose statics are never destroyed is never unloaded either: a
  # thread may still run its code, and what its statics hold stays
  # reachable (no leak) after the last dlclose, as it does at the end.
  foreach(target ${ARGN})
    target_link_options(${target} PRIVATE -Wl,-z,nodelete)
  endforeach()
  foreach(target ${ARGN})
    quon_check_in_process_library(${target})
  endforeach()
  # For the check that every source of these is compiled with the header.
  get_property(checked GLOBAL PROPERTY QUON_IN_PROCESS_CHECKED)
  list(JOIN checked "\n" lines)
  file(WRITE ${CMAKE_BINARY_DIR}/in_process_targets.txt "${lines}\n")
  if(QUON_FUZZ)
    add_dependencies(quon_fuzz_all ${ARGN})
  endif()
endfunction()
