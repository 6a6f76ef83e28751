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

# llama.cpp and ggml (prebuilt CPU backends, loaded at run time from the same
# folder). The pinned package names the libraries with their version
# (libllama.v0.9.0.so), so they are found by pattern.
file(GLOB _llama_libs "${FENNOWICK_DEPS_DIR}/llama/lib/libllama.so" "${FENNOWICK_DEPS_DIR}/llama/lib/libllama.v*.so")
file(GLOB _ggml_libs "${FENNOWICK_DEPS_DIR}/llama/lib/libggml.so" "${FENNOWICK_DEPS_DIR}/llama/lib/libggml.v*.so")
if(_llama_libs AND _ggml_libs AND EXISTS "${FENNOWICK_DEPS_DIR}/llama/lib/libggml-base.so")
  list(GET _llama_libs 0 _llama_lib)
  list(GET _ggml_libs 0 _ggml_lib)
  add_library(ggml_base SHARED IMPORTED GLOBAL)
  set_target_properties(ggml_base PROPERTIES IMPORTED_LOCATION "${FENNOWICK_DEPS_DIR}/llama/lib/libggml-base.so")
  add_library(ggml SHARED IMPORTED GLOBAL)
  set_target_properties(ggml PROPERTIES IMPORTED_LOCATION "${_ggml_lib}" INTERFACE_LINK_LIBRARIES ggml_base)
  add_library(llama SHARED IMPORTED GLOBAL)
  set_target_properties(llama PROPERTIES
    IMPORTED_LOCATION "${_llama_lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${FENNOWICK_DEPS_DIR}/llama/include"
    INTERFACE_LINK_LIBRARIES "ggml;ggml_base")
  set(FENNOWICK_HAVE_LLAMA ON)
endif()
# Shared libraries from .deps are found at run time through the RPATH.
set(CMAKE_BUILD_RPATH "${FENNOWICK_DEPS_DIR}/duckdb/lib;${FENNOWICK_DEPS_DIR}/llama/lib")
