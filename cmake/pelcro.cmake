set(PELCRO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
option(PELCRO_WERROR "Make the project's warnings errors (CI turns it on)" OFF)
if(PELCRO_WERROR)
  list(APPEND PELCRO_WARNINGS -Werror)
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
endfunction()

# pelcro_test(<subsystem> [DEPS targets...]): one GoogleTest binary per folder of tests/.
function(pelcro_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${PELCRO_WARNINGS})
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
