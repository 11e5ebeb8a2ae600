# Every test runs on what its own settings give it, and the suite leaves
# nothing behind.
#
# - The caller's variables that change what the libraries do (the runtime
#   folder, logging, the simulated boards' file, the install folder) are
#   unset for every test that does not set them itself; test programs drop the
#   caller's other QUON_* settings as well (Common/testing/TestMain.cpp), told
#   by QUON_TEST_ENVIRONMENT which ones the test sets.
# - No test reads the user's settings file (~/.config/quon/rt.conf) or
#   writes into the user's caches: HOME is an empty folder of the build and
#   the variables that name other settings or cache folders are unset; test
#   programs and the examples' runs then make a home of their own
#   (Common/testing/TestMain.cpp, examples/in_own_runtime_folder.sh).
# - The tests' runtime folders live under QUON_TEST_RUNTIME_DIR; a last step
#   removes them with the shared-memory blocks named after them (a process
#   that a test kills leaves its blocks behind).
set(QUON_CALLER_SETTINGS
  QUON_RUNTIME_DIR XDG_RUNTIME_DIR QUON_LOG QUON_LOG_FILE QUON_SIM_CONFIG QUONDIR5 QUONDIR5_32
  QUON_PARAM_SYNC_SERVER_ADDRESS QUON_PARAM_SYNC_SERVER_PORT QUON_PARAM_SYNC_CLIENT_ADDRESS
  QUON_PARAM_SYNC_PIPE_ALL_USERS
  APPDATA XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME)
set(QUON_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${QUON_TEST_HOME})

# Gives every test of the current directory its isolation; runs at the end of
# the directory's processing, after every test and its properties are set.
function(quon_isolate_directory_tests)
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
    set(modifications "")
    foreach(name ${QUON_CALLER_SETTINGS})
      if(NOT name IN_LIST names)
        list(APPEND modifications "${name}=unset:")
      endif()
    endforeach()
    if(NOT "HOME" IN_LIST names)
      list(APPEND modifications "HOME=set:${QUON_TEST_HOME}")
    endif()
    string(REPLACE ";" "," kept "${names}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QUON_TEST_ENVIRONMENT=${kept}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${modifications})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED quon_test_runtime)
  endforeach()
endfunction()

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
endfunction()
