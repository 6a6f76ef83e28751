# Loopback peers for the tests of remote viewer files (nginx and a server
# that misbehaves on purpose), shared by the CSV and JSONL tests.
if(NOT TARGET fw_http_test_support)
  find_package(ZLIB REQUIRED)
  add_library(fw_http_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/http/support/loopback_server.cpp)
  target_include_directories(fw_http_test_support PUBLIC "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(fw_http_test_support PUBLIC fw_test_main OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
                        Boost::headers Threads::Threads)
endif()
if(NOT TARGET fw_remote_test_support)
  add_library(fw_remote_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/remote_support/remote_servers.cpp)
  target_link_libraries(fw_remote_test_support PUBLIC fw_http_test_support)
endif()
