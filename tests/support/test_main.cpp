// Test entry point: every test binary runs with HOME and the XDG folders in a
// fresh temporary folder, so no test touches the real user's files.
#include <gtest/gtest.h>

#include "startup/startup.hpp"
#include "support/test_support.hpp"

int main(int argc, char** argv) {
  fw::test::isolate_home();
  // The TLS library is set up as the programs set it up, before any test
  // thread uses it.
  fw::ensure_crypto_provider();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
