# Remote JSONL files against nginx and a fault-injecting loopback server, and
# the index of a growing copy.
include(${PROJECT_SOURCE_DIR}/tests/remote_support/support.cmake)
fennowick_test(NAME jsonl_remote SOURCES jsonl_remote_test.cpp LIBS fw_jsonl fw_remote_test_support)
