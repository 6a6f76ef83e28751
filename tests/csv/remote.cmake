# Remote CSV files against nginx and a fault-injecting loopback server, and
# dialect changes.
include(${PROJECT_SOURCE_DIR}/tests/remote_support/support.cmake)
fennowick_test(NAME csv_remote SOURCES csv_remote_test.cpp LIBS fw_csv fw_remote_test_support)
