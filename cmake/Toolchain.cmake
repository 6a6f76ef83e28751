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

# Warnings on our own code (the libraries' headers come in as system headers,
# which the compilers do not check). Beyond -Wall -Wextra: a local name that
# hides another, a base deleted through a non-virtual destructor, a case
# falling into the next, a cast dropping const, a format string that is not
# a literal, an override that names no virtual function, an #if on an
# undefined name and an array whose length is chosen at run time on the
# stack. Clang also sees a dereference of null in the source itself (GCC's
# -Wnull-dereference reports paths its optimiser builds inside the standard
# library, none of them real).
set(FENNOWICK_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND FENNOWICK_WARNINGS -Wnull-dereference)
endif()
list(APPEND FENNOWICK_WARNINGS -Wnon-virtual-dtor -Wimplicit-fallthrough -Wcast-qual -Wformat=2
     -Woverloaded-virtual -Wsuggest-override -Wundef -Wvla)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's whole -Wshadow also flags scoped enumerators and local aliases
  # named like a type outside, none of them a fault; its local part is where
  # a wrong variable gets used. GCC also sees conditions or branches written
  # twice and a && or || whose result is fixed.
  list(APPEND FENNOWICK_WARNINGS -Wshadow=local -Wduplicated-cond -Wduplicated-branches -Wlogical-op)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Clang's -Wshadow-all also sees a field hidden by a constructor's
  # parameter or by a derived class's field; a lambda's parameter named like
  # a local it does not capture is left out. Clang also sees a variable that
  # one path leaves unset, a loop whose variable never changes and code that
  # is never reached.
  list(APPEND FENNOWICK_WARNINGS -Wshadow-all -Wno-shadow-uncaptured-local -Wconditional-uninitialized
       -Wloop-analysis -Wunreachable-code)
endif()
add_compile_options(${FENNOWICK_WARNINGS})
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
