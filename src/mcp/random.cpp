/*
 * Fills a buffer with getrandom, asking again for the remainder after a short read or an
 * interrupting signal, and ends the process on any other error.
 */
#include "mcp/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/state.hpp"
#include "base/os_error.hpp"

namespace fw::mcp {

void os_random_bytes(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      fatal("The system's random source failed: " + errno_text());
    }
  }
}

}  // namespace fw::mcp
