/*
 * Hands out the system's random bytes as a filled buffer, a string or a bounded number.
 */
#include "vault/secure_random.hpp"

#include "app/state.hpp"
#include "base/os_error.hpp"
#include "base/os_random.hpp"

namespace fw::vault {

void fill_random(void* buffer, size_t size) {
  if (!os_random(buffer, size)) fatal("The system's random source failed: " + errno_text());
}

std::string random_bytes(size_t size) {
  std::string out(size, '\0');
  fill_random(out.data(), size);
  return out;
}

uint32_t random_below(uint32_t n) {
  // For n = 10 the limit is 4294967290, so the six highest draws are repeated.
  const uint32_t limit = n * (UINT32_MAX / n);
  for (;;) {
    uint32_t value = 0;
    fill_random(&value, sizeof value);
    if (value < limit) return value % n;
  }
}

}  // namespace fw::vault
