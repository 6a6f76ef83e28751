// Test entry point: every test binary runs with HOME and the XDG folders in a
// fresh temporary folder, so no test touches the real user's files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/os_error.hpp"
#include "startup/startup.hpp"
#include "support/test_support.hpp"

int main(int argc, char** argv) {
  // Every library's symbols are bound before the first test: the dynamic
  // linker binds a lazy symbol at its first call, saving the vector
  // registers on the stack, and the secret tests' memory searches would
  // find there what a copy or a comparison had left in them.
  // The program starts again from its own path, not from /proc/self/exe,
  // so its process name stays its own (the port tests look it up).
  if (!std::getenv("LD_BIND_NOW")) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      ::setenv("LD_BIND_NOW", "1", 1);
      ::execv(self, argv);
    }
  }
  fw::test::isolate_home();
  // As in the programs: a write past a file-size limit fails instead of
  // ending the test process.
  fw::ignore_file_size_signal();
  // The TLS library is set up as the programs set it up, before any test
  // thread uses it.
  fw::ensure_crypto_provider();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
