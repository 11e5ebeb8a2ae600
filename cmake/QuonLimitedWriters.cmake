# Every source of the libraries that run in an application's process is
# compiled with Common/templates/LimitedWritersOnly.h ahead of it: there the
# raw writers do not compile, and every write of a file asks the process's
# file-size limit first (FileSizeLimit.h). FileSizeLimit.cpp, the writers
# themselves, is the one source without it.

set(QUON_LIMITED_WRITERS_HEADER ${CMAKE_CURRENT_LIST_DIR}/../Common/templates/LimitedWritersOnly.h)
cmake_path(NORMAL_PATH QUON_LIMITED_WRITERS_HEADER)
# What the header adds to a compilation; the check of its near forms
# (Common/templates/tests) compiles each with the same.
set(QUON_LIMITED_WRITERS_OPTIONS -include ${QUON_LIMITED_WRITERS_HEADER} -Werror=unused-result)

# Adds the header to <target> (one part of a library).
function(quon_limited_writers_only target)
  target_compile_options(${target} PRIVATE
    $<$<OR:$<COMPILE_LANGUAGE:C>,$<COMPILE_LANGUAGE:CXX>>:${QUON_LIMITED_WRITERS_OPTIONS}>)
endfunction()

# The opening of files (FileOpen.cpp): the one place that calls open(2).
function(quon_raw_openings_exempt source)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS QUON_RAW_OPENINGS)
endfunction()

# The writers' own source: the one place that calls the raw ones.
function(quon_limited_writers_exempt source)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS QUON_RAW_WRITERS_OF_THE_LIMIT)
endfunction()

# The mappers of memory (NamedSharedBlock.cpp, PrivateMapping.cpp): the only
# places that call mmap(2).
function(quon_raw_mappings_exempt source)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS QUON_RAW_MAPPINGS)
endfunction()
