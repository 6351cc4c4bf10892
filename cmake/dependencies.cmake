# Every dependency is found on the system (Debian packages, Homebrew) except DuckDB,
# whose library and header scripts/setup unpacks into DUCKDB_ROOT.
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(absl REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
if(PELCRO_TESTS)
  find_package(GTest REQUIRED)
endif()
if(PELCRO_BENCH AND NOT PELCRO_SANITIZE)
  find_package(benchmark REQUIRED)
endif()
find_package(Threads REQUIRED)

set(DUCKDB_ROOT "" CACHE PATH "folder holding include/duckdb.h and lib/libduckdb")
# The library's release, as scripts/setup pins it: the program refuses any other when it loads
# the library, since the header comes from an earlier release (no header of this one is
# published in the registries).
set(PELCRO_DUCKDB_RELEASE "v1.5.6" CACHE STRING "the DuckDB release the library must be")
find_path(DUCKDB_INCLUDE_DIR duckdb.h HINTS "${DUCKDB_ROOT}/include" REQUIRED)
find_library(DUCKDB_LIBRARY duckdb HINTS "${DUCKDB_ROOT}/lib" REQUIRED)
add_library(duckdb::duckdb SHARED IMPORTED)
set_target_properties(duckdb::duckdb PROPERTIES
  IMPORTED_LOCATION "${DUCKDB_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${DUCKDB_INCLUDE_DIR}")
get_filename_component(DUCKDB_LIBRARY_DIR "${DUCKDB_LIBRARY}" DIRECTORY)
# An install puts the library in a folder of its own under the prefix's library folder
# (src/CMakeLists.txt); the program finds it from its own path, so a prefix moved whole still
# works, and so does a copy laid out the same way (the tests that run the server as another user).
include(GNUInstallDirs)
get_filename_component(duckdb_file_name "${DUCKDB_LIBRARY}" NAME)
set(PELCRO_DUCKDB_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/pelcro-mcp")
file(RELATIVE_PATH PELCRO_DUCKDB_BESIDE_BINARY "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${PELCRO_DUCKDB_INSTALL_DIR}/${duckdb_file_name}")
# The tests and benchmarks link DuckDB; the server loads it itself (common/duckdb_api.cpp), so an
# installed server carries no path into the build's tree.
set(CMAKE_BUILD_RPATH "${DUCKDB_LIBRARY_DIR}")

# BLAKE3: a system library where pkg-config finds one, else the official C sources.
pkg_check_modules(BLAKE3 IMPORTED_TARGET libblake3)
if(BLAKE3_FOUND)
  add_library(blake3 ALIAS PkgConfig::BLAKE3)
else()
  file(GLOB BLAKE3_DIRS "/usr/share/cargo/registry/blake3-*/c")
  find_path(BLAKE3_SOURCE_DIR blake3.c HINTS ${BLAKE3_SOURCE_DIR_HINT} ${BLAKE3_DIRS} REQUIRED)
  set(blake3_sources "${BLAKE3_SOURCE_DIR}/blake3.c" "${BLAKE3_SOURCE_DIR}/blake3_dispatch.c"
                     "${BLAKE3_SOURCE_DIR}/blake3_portable.c")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    foreach(kind sse2 sse41 avx2 avx512)
      list(APPEND blake3_sources "${BLAKE3_SOURCE_DIR}/blake3_${kind}_x86-64_unix.S")
    endforeach()
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    list(APPEND blake3_sources "${BLAKE3_SOURCE_DIR}/blake3_neon.c")
  else()
    set(blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
  endif()
  add_library(blake3 STATIC ${blake3_sources})
  target_compile_definitions(blake3 PRIVATE ${blake3_defs})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    target_compile_definitions(blake3 PRIVATE BLAKE3_USE_NEON=1)
  endif()
  target_include_directories(blake3 SYSTEM PUBLIC "${BLAKE3_SOURCE_DIR}")
  set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

# Start-up is paid by every agent session, and most of it was the dynamic loader binding the
# shared C++ libraries. What can be linked into the program is; ICU is loaded at its first use
# (common/unicode_library.cpp), as DuckDB is.

# pelcro_link_static_where_shipped(<targets...>): the shared libraries these imported targets
# and everything they link are linked from the static archive beside each instead, where the
# system ships one for every one of them (Debian does for Abseil; Homebrew does not).
function(pelcro_link_static_where_shipped)
  set(queue ${ARGN})
  set(seen)
  set(swaps)
  while(queue)
    list(POP_FRONT queue target)
    if(NOT TARGET "${target}" OR target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${target}")
    get_target_property(links "${target}" INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND queue ${links})
    endif()
    get_target_property(type "${target}" TYPE)
    get_target_property(imported "${target}" IMPORTED)
    if(NOT imported OR NOT type STREQUAL "SHARED_LIBRARY")
      continue()
    endif()
    get_target_property(configurations "${target}" IMPORTED_CONFIGURATIONS)
    foreach(configuration IN LISTS configurations)
      get_target_property(location "${target}" IMPORTED_LOCATION_${configuration})
      get_filename_component(folder "${location}" DIRECTORY)
      get_filename_component(file "${location}" NAME)
      string(REGEX REPLACE "\\.so(\\..*)?$" ".a" archive "${file}")
      if(archive STREQUAL file OR NOT EXISTS "${folder}/${archive}")
        return()
      endif()
      list(APPEND swaps "${target}|${configuration}|${folder}/${archive}")
    endforeach()
  endwhile()
  foreach(swap IN LISTS swaps)
    string(REPLACE "|" ";" swap "${swap}")
    list(GET swap 0 target)
    list(GET swap 1 configuration)
    list(GET swap 2 archive)
    set_target_properties("${target}" PROPERTIES IMPORTED_LOCATION_${configuration} "${archive}"
                                                 IMPORTED_NO_SONAME TRUE)
  endforeach()
endfunction()
pelcro_link_static_where_shipped(absl::time)

# toml++ is read by one source only: compiled there from its header, it needs no library.
add_library(pelcro_toml INTERFACE)
get_target_property(toml_include tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(pelcro_toml SYSTEM INTERFACE ${toml_include})
target_compile_definitions(pelcro_toml INTERFACE TOML_HEADER_ONLY=1)

# fmt 9 is compiled into the program from its own headers, once (cmake/fmt_library.cpp); another
# version links its library.
if(fmt_VERSION VERSION_GREATER_EQUAL 9 AND fmt_VERSION VERSION_LESS 10)
  add_library(pelcro_fmt STATIC "${CMAKE_CURRENT_LIST_DIR}/fmt_library.cpp")
  get_target_property(fmt_include fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(pelcro_fmt SYSTEM PUBLIC ${fmt_include})
else()
  add_library(pelcro_fmt INTERFACE)
  target_link_libraries(pelcro_fmt INTERFACE fmt::fmt)
endif()

# ICU's headers only; the library is found again when it is loaded.
add_library(pelcro_icu_headers INTERFACE)
target_include_directories(pelcro_icu_headers SYSTEM INTERFACE ${ICU_INCLUDE_DIRS})
