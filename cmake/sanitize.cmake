# The sanitizer build and the fuzz targets, each selected by an option.
#
# PELCRO_SANITIZE: every target, tests and tools included, with AddressSanitizer (leak detection
# on) and UndefinedBehaviorSanitizer, stopping at the first report; libstdc++'s own checks
# (bounds, empty optionals and expecteds) on too, since they catch what stays inside an
# allocation.
# PELCRO_FUZZ: the libFuzzer targets of tests/fuzz (clang only). Every object gets the fuzzer's
# coverage hooks, so one sanitized tree serves both the suite and the fuzzers.
option(PELCRO_SANITIZE "Build with AddressSanitizer, LeakSanitizer and UBSan" OFF)
option(PELCRO_FUZZ "Build the libFuzzer targets in tests/fuzz (clang; implies PELCRO_SANITIZE)" OFF)

if(PELCRO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PELCRO_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++-19")
  endif()
  set(PELCRO_SANITIZE ON CACHE BOOL "" FORCE)
endif()

if(PELCRO_SANITIZE)
  set(pelcro_sanitizers address,undefined)
  if(PELCRO_FUZZ)
    set(pelcro_coverage ";-fsanitize=fuzzer-no-link")
  endif()
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=${pelcro_sanitizers};-fno-sanitize-recover=all;-fno-omit-frame-pointer${pelcro_coverage}>"
    "$<$<COMPILE_LANGUAGE:CXX>:-D_GLIBCXX_ASSERTIONS>")
  add_link_options("-fsanitize=${pelcro_sanitizers}")
endif()

# libstdc++ 12's std::stable_sort calls its own deprecated std::get_temporary_buffer, which clang
# (unlike g++) reports at the caller in C++23: the warning is the library's, not ours.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT APPLE)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-declarations>")
endif()

# pelcro_fuzz_target(<name> DEPS targets...): tests/fuzz/<name>.cpp linked with libFuzzer; its
# seed corpus is tests/fuzz/corpus/<name>/, its dictionary tests/fuzz/<name>.dict where it has one.
function(pelcro_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(fuzz_${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
  target_compile_options(fuzz_${name} PRIVATE ${PELCRO_WARNINGS})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# pelcro_sanitized_test(<target>): a sanitized process costs far more to start (its shadow memory,
# the leak check at exit), so the sanitized suite runs each test binary in a few processes, each
# a share of its cases (GoogleTest's shards), rather than once per case: the longest binary then
# no longer holds the suite up alone at its end.
set(PELCRO_SANITIZED_SHARDS 4 CACHE STRING "Processes each sanitized test binary's cases are shared among")
function(pelcro_sanitized_test target)
  math(EXPR last "${PELCRO_SANITIZED_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${target}_${shard} COMMAND ${target})
    set_tests_properties(${target}_${shard} PROPERTIES ENVIRONMENT
      "PELCRO_BINARY_DIR=${PROJECT_BINARY_DIR};GTEST_TOTAL_SHARDS=${PELCRO_SANITIZED_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()
