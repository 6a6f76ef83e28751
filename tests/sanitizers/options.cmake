# The sanitizer runtimes' options of every test of a sanitizer build, and so
# of every program a test starts (the window program, the terminal tools, the
# development transport behind the browser tests): a plain
# `ctest --test-dir build/asan` fails a test on any report, with the
# suppressions of tests/sanitizers. Each option is put in front of what the
# environment already holds, so an option given there (scripts/sanitize-test's
# log_path) comes later and wins.
#   ASan: leaks too; the crash-safe save tests preload their recorder of
#     syncs before the runtime; static initialisers may not read another
#     file's globals before those are set.
#   UBSan: the first report ends the process (GCC's checks go on otherwise,
#     and the test would pass).
#   TSan: a test that forks a child from a process with threads goes on in
#     the child; a report ends the process with its exit status at exit.
set(FENNOWICK_SANITIZER_ENVIRONMENT "")
if(FENNOWICK_SANITIZE MATCHES "address")
  list(APPEND FENNOWICK_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=string_prepend:detect_leaks=1:verify_asan_link_order=0:check_initialization_order=1:strict_init_order=1:"
    "LSAN_OPTIONS=string_prepend:suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0:")
endif()
if(FENNOWICK_SANITIZE MATCHES "undefined")
  list(APPEND FENNOWICK_SANITIZER_ENVIRONMENT
    "UBSAN_OPTIONS=string_prepend:suppressions=${CMAKE_CURRENT_LIST_DIR}/ubsan.supp:print_stacktrace=1:halt_on_error=1:")
endif()
if(FENNOWICK_SANITIZE MATCHES "thread")
  list(APPEND FENNOWICK_SANITIZER_ENVIRONMENT
    "TSAN_OPTIONS=string_prepend:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp:print_suppressions=0:second_deadlock_stack=1:die_after_fork=0:")
endif()
