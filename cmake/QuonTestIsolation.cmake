# Every test runs on what its own settings give it, and the suite leaves
# nothing behind.
#
# - Before it starts any test, CTest drops from its own environment every
#   QUON* variable of the caller (found in the environment, whatever its name),
#   the other variables that name the runtime folder, settings or cache
#   folders, and points HOME at an empty folder of the build
#   (cmake/QuonTestEnvironment.cmake.in). A test gets back only what its own
#   ENVIRONMENT sets; QUON_TEST_ENVIRONMENT tells a test program which names
#   those are, and test programs and the examples' runs then make a home of
#   their own (Common/testing/TestMain.cpp, examples/in_own_runtime_folder.sh).
# - The tests' runtime folders live under QUON_TEST_RUNTIME_DIR; a last step
#   removes them with the shared-memory blocks named after them (a process
#   that a test kills leaves its blocks behind).
# - At the end of the configuration every folder that has tests is checked to
#   have gone through quon_isolate_tests_here(), however its tests were added.
set(QUON_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${QUON_TEST_HOME})
set(QUON_TEST_ENVIRONMENT_FILE ${CMAKE_BINARY_DIR}/test-environment.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/QuonTestEnvironment.cmake.in ${QUON_TEST_ENVIRONMENT_FILE} @ONLY)

# Gives every test of the current directory its isolation; runs at the end of
# the directory's processing, after every test and its properties are set.
function(quon_isolate_directory_tests)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QUON_TEST_ENVIRONMENT_FILE})
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    if(test STREQUAL "test_runtime_cleanup")
      continue()
    endif()
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment)
      set(environment "")
    endif()
    set(names "")
    foreach(entry ${environment})
      string(REGEX REPLACE "=.*" "" name "${entry}")
      list(APPEND names ${name})
    endforeach()
    string(REPLACE ";" "," kept "${names}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QUON_TEST_ENVIRONMENT=${kept}")
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED quon_test_runtime)
  endforeach()
endfunction()

# Every folder of the build that has tests must have called
# quon_isolate_tests_here(): a test added by a plain add_test() in a folder
# without it would miss its runtime folder's clean-up and the drop of the
# caller's variables when CTest runs in that folder alone.
function(quon_check_every_test_isolated)
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    get_property(isolated DIRECTORY ${dir} PROPERTY QUON_TESTS_ISOLATED)
    if(tests AND NOT isolated)
      message(FATAL_ERROR "${dir} adds tests (${tests}) without quon_isolate_tests_here(): "
        "call it there (quon_test does) so that they run isolated")
    endif()
  endwhile()
endfunction()
cmake_language(DEFER CALL quon_check_every_test_isolated)

# Call in every directory that adds tests (quon_test does).
function(quon_isolate_tests_here)
  get_property(scheduled DIRECTORY PROPERTY QUON_TESTS_ISOLATED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY QUON_TESTS_ISOLATED TRUE)
    cmake_language(DEFER CALL quon_isolate_directory_tests)
  endif()
endfunction()

# The last step of every run, whichever tests it runs.
function(quon_add_test_runtime_cleanup)
  add_test(NAME test_runtime_cleanup COMMAND quon_test_runtime_sweep ${QUON_TEST_RUNTIME_DIR})
  set_tests_properties(test_runtime_cleanup PROPERTIES FIXTURES_CLEANUP quon_test_runtime)
  quon_isolate_tests_here()
endfunction()
