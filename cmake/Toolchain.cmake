# Compiler settings shared by every target.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()
# Linked programs carry their debug information compressed.
add_link_options(-Wl,--compress-debug-sections=zlib)
# Static libraries are thin: they name their object files instead of holding
# a second copy of them.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# In CI (CI=true) a warning fails the build, so none lands; a local build
# only prints it unless FENNOWICK_WERROR is set.
if("$ENV{CI}" STREQUAL "true" OR "$ENV{CI}" STREQUAL "1")
  set(_werror_default ON)
else()
  set(_werror_default OFF)
endif()
option(FENNOWICK_WERROR "Fail the build on any compiler warning" ${_werror_default})
if(FENNOWICK_WERROR)
  add_compile_options(-Werror)
endif()

set(FENNOWICK_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
# The tests' time limits only catch a hang; a sanitizer build runs several
# times slower, so its limits grow with it.
set(FENNOWICK_TIMEOUT_SCALE 1)
if(FENNOWICK_SANITIZE)
  add_compile_options(-fsanitize=${FENNOWICK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${FENNOWICK_SANITIZE})
  set(FENNOWICK_TIMEOUT_SCALE 6)
endif()
