#include "vault/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "app/state.hpp"
#include "base/os_error.hpp"

namespace fw::vault {

void fill_random(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal("The system's random source failed: " + errno_text());
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

std::string random_bytes(size_t size) {
  std::string out(size, '\0');
  fill_random(out.data(), size);
  return out;
}

uint32_t random_below(uint32_t n) {
  const uint32_t limit = n * (UINT32_MAX / n);
  for (;;) {
    uint32_t value = 0;
    fill_random(&value, sizeof value);
    if (value < limit) return value % n;
  }
}

}  // namespace fw::vault
