# Libraries from Debian (pkg-config or CMake packages) and the native libraries
# that scripts/bootstrap unpacks into .deps/ (DuckDB, llama.cpp).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(ROARING IMPORTED_TARGET roaring)
if(NOT ROARING_FOUND)
  find_library(ROARING_LIBRARY roaring REQUIRED)
  add_library(PkgConfig::ROARING INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::ROARING INTERFACE ${ROARING_LIBRARY})
endif()

set(FENNOWICK_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Folder of the npm-sourced native libraries")

# DuckDB C API (libduckdb.so + duckdb.h).
if(EXISTS "${FENNOWICK_DEPS_DIR}/duckdb/lib/libduckdb.so")
  add_library(duckdb SHARED IMPORTED GLOBAL)
  set_target_properties(duckdb PROPERTIES
    IMPORTED_LOCATION "${FENNOWICK_DEPS_DIR}/duckdb/lib/libduckdb.so"
    INTERFACE_INCLUDE_DIRECTORIES "${FENNOWICK_DEPS_DIR}/duckdb/include")
  set(FENNOWICK_HAVE_DUCKDB ON)
endif()

# llama.cpp and ggml (prebuilt CPU backends).
if(EXISTS "${FENNOWICK_DEPS_DIR}/llama/lib/libllama.so")
  add_library(llama SHARED IMPORTED GLOBAL)
  set_target_properties(llama PROPERTIES
    IMPORTED_LOCATION "${FENNOWICK_DEPS_DIR}/llama/lib/libllama.so"
    INTERFACE_INCLUDE_DIRECTORIES "${FENNOWICK_DEPS_DIR}/llama/include")
  set(FENNOWICK_HAVE_LLAMA ON)
endif()
# Shared libraries from .deps are found at run time through the RPATH.
set(CMAKE_BUILD_RPATH "${FENNOWICK_DEPS_DIR}/duckdb/lib;${FENNOWICK_DEPS_DIR}/llama/lib")
