set(PELCRO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
option(PELCRO_WERROR "Make the project's warnings errors (CI turns it on)" OFF)
if(PELCRO_WERROR)
  list(APPEND PELCRO_WARNINGS -Werror)
endif()

# GCC 12 at -O3 (the Release build) warns of faults that are not there. Its -Wrestrict takes the
# copy inside libstdc++'s join of a literal and a temporary string ("?" + std::to_string(n)) for
# an overlapping one (GCC bug 105651); that join is in two dozen files and in any file to come,
# so the warning is off for GCC 12 alone. The others are spared file by file (pelcro_spare_gcc12).
set(PELCRO_GCC12 OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(PELCRO_GCC12 ON)
  list(APPEND PELCRO_WARNINGS -Wno-restrict)
endif()

# pelcro_spare_gcc12(<warning> <sources...>): turns -W<warning> off for these sources of the
# current folder under GCC 12 only, where it is a false positive there; say why beside the call.
function(pelcro_spare_gcc12 warning)
  if(PELCRO_GCC12)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS "-Wno-${warning}")
  endif()
endfunction()

# Most of a source's compile is parsing the same headers (the JSON library, fmt, the standard
# library's, the project's own): compiled a few files at a time they are parsed once for the
# batch, and what the batch instantiates is compiled once. A name a file keeps to itself (in an
# unnamed namespace) must therefore be its own within its folder.
option(PELCRO_UNITY "Compile each library's and test binary's files in batches" ON)
# GCC takes a source included into its batch for a header, and warns of a type there that holds
# one of the source's own unnamed namespace: in a batch that is the source's, so it is no fault.
if(PELCRO_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND PELCRO_WARNINGS -Wno-subobject-linkage)
endif()

# pelcro_library(<subsystem> [DEPS targets...]): one static library per folder of src/.
function(pelcro_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    # A subsystem whose sources have not arrived yet still links the way it will.
    add_library(pelcro_${name} INTERFACE)
    target_include_directories(pelcro_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(pelcro_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(pelcro_${name} STATIC ${sources})
  target_include_directories(pelcro_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(pelcro_${name} PRIVATE ${PELCRO_WARNINGS})
  target_link_libraries(pelcro_${name} PUBLIC ${ARG_DEPS})
  set_target_properties(pelcro_${name} PROPERTIES UNITY_BUILD ${PELCRO_UNITY} UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# pelcro_test(<subsystem> [DEPS targets...]): one GoogleTest binary per folder of tests/.
function(pelcro_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  # A test's own code is built for the time it takes to compile, not to run: what it tests lies
  # in the libraries, built as they ship. -Og -g1 halves a test file's compile time (the bulk of
  # a cold build) and keeps the line tables a failure's backtrace needs. Sanitized, -O0 halves
  # it again: the optimizer's time goes on the instrumented code, which the tests need only to
  # run, not to run fast.
  if(PELCRO_SANITIZE)
    set(test_optimization -O0)
  else()
    set(test_optimization -Og)
  endif()
  target_compile_options(test_${name} PRIVATE ${PELCRO_WARNINGS} ${test_optimization} -g1)
  set_target_properties(test_${name} PROPERTIES UNITY_BUILD ${PELCRO_UNITY} UNITY_BUILD_BATCH_SIZE 6)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(PELCRO_SANITIZE)
    pelcro_sanitized_test(test_${name})
    return()
  endif()
  # Cases carry names of their own (tests/support/case_name.hpp): the list shows those, not
  # the printed parameter after them.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "PELCRO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
include(GoogleTest)
