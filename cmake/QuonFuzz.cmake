# Fuzzing of every reader of outside input.
#
# The fuzz build is a build folder of its own, made with clang and libFuzzer
# under AddressSanitizer and UndefinedBehaviorSanitizer:
#   cmake --preset fuzz && cmake --build build-fuzz --target quon_fuzz_all
# (scripts/fuzz does both and runs the targets). The normal builds compile
# each harness too, as a test that replays its seeds and its regression inputs,
# so a harness never rots and a fixed finding stays fixed under g++.
#
# Harnesses live in a "fuzz" folder beside the code they read; each such folder
# has a CMakeLists.txt that calls quon_fuzz_target() and is found by
# quon_add_fuzz_folders(), so no other CMakeLists.txt needs to know of them.

option(QUON_FUZZ "Build the libFuzzer targets (clang only; use a build folder of its own)" OFF)

if(QUON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUON_FUZZ needs clang: configure with the preset \"fuzz\" or with "
                        "-DCMAKE_C_COMPILER=/usr/bin/clang -DCMAKE_CXX_COMPILER=/usr/bin/clang++")
  endif()
  # Every object gets coverage feedback; only the harness programs get the
  # libFuzzer main (-fsanitize=fuzzer at their link).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(QUON_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${QUON_FUZZ_DIR}/bin ${QUON_FUZZ_DIR}/seeds ${QUON_FUZZ_DIR}/dicts)
  add_custom_target(quon_fuzz_all)
endif()

# quon_fuzz_target(<name> SOURCES ... [LIBS ...] [SEEDS <folder>] [GENERATOR <source>]
#                  [DICT <file>] [REGRESSIONS <folder>] [REGRESSION_TESTS <source>...])
#   SOURCES      the harness: defines LLVMFuzzerTestOneInput and nothing else of note
#   SEEDS        committed seed inputs (tiny files), copied to the seed corpus
#   GENERATOR    source that defines quonFuzzSeeds() (binary seeds made in code)
#   DICT         libFuzzer dictionary of the format's words
#   REGRESSIONS  inputs that once failed; replayed in the normal builds too
#   REGRESSION_TESTS  GoogleTest sources with the findings' exact expectations
function(quon_fuzz_target name)
  cmake_parse_arguments(F "" "SEEDS;GENERATOR;DICT;REGRESSIONS" "SOURCES;LIBS;REGRESSION_TESTS" ${ARGN})
  set(sources)
  foreach(s ${F_SOURCES})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${s})
  endforeach()
  set(generator)
  if(F_GENERATOR)
    set(generator ${CMAKE_CURRENT_SOURCE_DIR}/${F_GENERATOR})
  endif()
  set(inputDirs)
  foreach(d ${F_SEEDS} ${F_REGRESSIONS})
    list(APPEND inputDirs ${CMAKE_CURRENT_SOURCE_DIR}/${d})
  endforeach()

  if(NOT QUON_FUZZ)
    if(QUON_BUILD_TESTS)
      # Replays the seeds (and generated seeds) and every regression input.
      string(REPLACE ";" ":" inputPath "${inputDirs}")
      quon_test(${name}_replay
        SOURCES ${sources} ${generator} ${QUON_FUZZ_SUPPORT_DIR}/FuzzReplayTest.cpp
        LIBS ${F_LIBS} quon_fuzz_support
        ENV "QUON_FUZZ_INPUTS=${inputPath}")
      foreach(t ${F_REGRESSION_TESTS})
        get_filename_component(testName ${t} NAME_WE)
        quon_test(${testName} SOURCES ${t} LIBS ${F_LIBS} quon_fuzz_support
                  ENV "QUON_FUZZ_REGRESSIONS=${CMAKE_CURRENT_SOURCE_DIR}/${F_REGRESSIONS}")
      endforeach()
    endif()
    return()
  endif()

  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${F_LIBS} quon_fuzz_support)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUON_FUZZ_DIR}/bin)

  # The seed corpus: committed files plus what the generator writes.
  set(seedDir ${QUON_FUZZ_DIR}/seeds/${name})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds.stamp)
  set(commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${seedDir} COMMAND ${CMAKE_COMMAND} -E make_directory ${seedDir})
  set(depends)
  foreach(d ${inputDirs})
    file(GLOB files CONFIGURE_DEPENDS ${d}/*)
    list(APPEND depends ${files})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${d} ${seedDir})
  endforeach()
  if(generator)
    add_executable(${name}_seedgen ${generator} ${QUON_FUZZ_SUPPORT_DIR}/FuzzSeedWriter.cpp)
    target_link_libraries(${name}_seedgen PRIVATE ${F_LIBS} quon_fuzz_support)
    list(APPEND commands COMMAND $<TARGET_FILE:${name}_seedgen> ${seedDir})
    list(APPEND depends ${name}_seedgen)
  endif()
  if(F_DICT)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT}
                                 ${QUON_FUZZ_DIR}/dicts/${name}.dict)
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
  endif()
  add_custom_command(OUTPUT ${stamp} ${commands} COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${depends} VERBATIM)
  add_custom_target(${name}_seeds DEPENDS ${stamp})
  add_dependencies(quon_fuzz_all ${name} ${name}_seeds)
  set_property(GLOBAL APPEND PROPERTY QUON_FUZZ_TARGETS ${name})
endfunction()

# Adds every "fuzz" folder of the sources (the support folder first) and, in the
# fuzz build, writes fuzz/targets.txt: the target names, one a line, for scripts/fuzz.
function(quon_add_fuzz_folders)
  set(QUON_FUZZ_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/Common/testing/fuzz)
  add_subdirectory(${QUON_FUZZ_SUPPORT_DIR} ${CMAKE_BINARY_DIR}/fuzz-build/support)
  file(GLOB_RECURSE lists LIST_DIRECTORIES false CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/Common/CMakeLists.txt
       ${PROJECT_SOURCE_DIR}/Runtime/CMakeLists.txt
       ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  list(FILTER lists INCLUDE REGEX "/fuzz/CMakeLists\\.txt$")
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(dir ${l} DIRECTORY)
    if(dir STREQUAL QUON_FUZZ_SUPPORT_DIR)
      continue()
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/fuzz-build/${rel})
  endforeach()
  if(QUON_FUZZ)
    get_property(targets GLOBAL PROPERTY QUON_FUZZ_TARGETS)
    list(SORT targets)
    string(REPLACE ";" "\n" text "${targets}")
    file(WRITE ${QUON_FUZZ_DIR}/targets.txt "${text}\n")
  endif()
endfunction()
