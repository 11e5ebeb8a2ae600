# The build lays out an installation tree under build/sdk so that tests and
# examples run against the same layout that `cmake --install` produces.
set(QUON_SDK_DIR ${CMAKE_BINARY_DIR}/sdk)
set(QUON_SDK_LIB ${QUON_SDK_DIR}/lib)
set(QUON_SDK_BIN ${QUON_SDK_DIR}/bin)
set(QUON_SDK_INCLUDE ${QUON_SDK_DIR}/include)
set(QUON_SDK_DLL ${QUON_SDK_DIR}/dll)
set(QUON_SDK_HAP "${QUON_SDK_DIR}/Hardware Applets")
file(MAKE_DIRECTORY ${QUON_SDK_LIB} ${QUON_SDK_BIN} ${QUON_SDK_INCLUDE} ${QUON_SDK_DLL} ${QUON_SDK_HAP})

# Per-test runtime folder for named objects, so that test runs never meet the
# locks and pipes of a real installation or of another build folder.
set(QUON_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)

# quon_shared_library(<target> OUTPUT_DIR <dir> [EXPORTS <version script>] SOURCES ...)
# A library of the installation: hidden visibility, only the names of its
# version script exported, bound to its own symbols (-Bsymbolic).
function(quon_shared_library target)
  cmake_parse_arguments(Q "" "OUTPUT_DIR;EXPORTS;OUTPUT_NAME" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${Q_SOURCES})
  if(NOT Q_OUTPUT_DIR)
    set(Q_OUTPUT_DIR ${QUON_SDK_LIB})
  endif()
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${Q_OUTPUT_DIR}")
  if(Q_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${Q_OUTPUT_NAME})
  endif()
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  # The fuzz build only compiles the libraries (QuonLibraryChecks.cmake):
  # clang's sanitizer runtimes come with the program, not with a library.
  if(NOT QUON_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  if(Q_EXPORTS)
    target_link_options(${target} PRIVATE "-Wl,--version-script=${Q_EXPORTS}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${Q_EXPORTS})
  endif()
endfunction()

# quon_sdk_library(<target> "<description>"): a library that applications
# link. It gets lib/pkgconfig/<target>.pc and joins the CMake package QuonSdk
# as the imported target Quon::<target>. Call it beside the library's
# quon_shared_library(); that one line is all a new library (genicam) needs.
function(quon_sdk_library target description)
  set(QUON_PC_NAME ${target})
  set(QUON_PC_DESCRIPTION "${description}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/library.pc.in ${QUON_SDK_LIB}/pkgconfig/${target}.pc @ONLY)
  set_property(GLOBAL APPEND PROPERTY QUON_SDK_PACKAGE_LIBRARIES ${target})
endfunction()

# quon_sdk_package(): writes the CMake package QuonSdk of every library
# announced so far into sdk/lib/cmake/QuonSdk; called after the libraries and
# before the examples, which build against it.
function(quon_sdk_package)
  get_property(QUON_SDK_PACKAGE_LIBRARIES GLOBAL PROPERTY QUON_SDK_PACKAGE_LIBRARIES)
  list(JOIN QUON_SDK_PACKAGE_LIBRARIES " " QUON_SDK_PACKAGE_LIBRARIES)
  set(dir ${QUON_SDK_LIB}/cmake/QuonSdk)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/QuonSdkConfig.cmake.in ${dir}/QuonSdkConfig.cmake @ONLY)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${dir}/QuonSdkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
endfunction()

# quon_public_headers(<file>...): copies public headers into sdk/include.
function(quon_public_headers)
  foreach(h ${ARGN})
    get_filename_component(name ${h} NAME)
    configure_file(${h} ${QUON_SDK_INCLUDE}/${name} COPYONLY)
  endforeach()
endfunction()

# quon_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [SHARDS n])
# SHARDS: the program runs as n tests side by side, <name>_0 ... <name>_<n-1>,
# each given QUON_TEST_SHARD=<i>/<n> (a long table takes its share of cells).
function(quon_test name)
  cmake_parse_arguments(Q "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE quon_testing ${Q_LIBS} GTest::gtest Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  quon_isolate_tests_here()
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  set(tests ${name})
  set(shardEnv "")
  if(Q_SHARDS)
    set(tests "")
    math(EXPR last "${Q_SHARDS} - 1")
    foreach(i RANGE ${last})
      list(APPEND tests ${name}_${i})
    endforeach()
  endif()
  set(i 0)
  foreach(test IN LISTS tests)
    add_test(NAME ${test} COMMAND ${name})
    if(Q_SHARDS)
      set(shardEnv "QUON_TEST_SHARD=${i}/${Q_SHARDS};")
      math(EXPR i "${i} + 1")
    endif()
    # 77: every test of the program skipped (see Common/testing/TestMain.cpp).
    set_tests_properties(${test} PROPERTIES TIMEOUT ${Q_TIMEOUT} SKIP_RETURN_CODE 77
      ENVIRONMENT "${shardEnv}QUON_SDK_DIR=${QUON_SDK_DIR};QUON_TEST_RUNTIME_ROOT=${QUON_TEST_RUNTIME_DIR};${Q_ENV}")
    if(Q_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${Q_LABELS}")
    endif()
  endforeach()
endfunction()
