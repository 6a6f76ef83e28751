#pragma once
// The operating system's cryptographic random source, the only source of
// keys, nonces, tokens and generator choices in this subsystem. Nothing is
// seeded in the process: every draw reads fresh bytes from the kernel.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fw::vault {

// Fills the buffer from getrandom(2). A source that fails is not something
// a key can be made without, so the process ends (never weak bytes).
void fill_random(void* buffer, size_t size);

// `size` fresh random bytes.
std::string random_bytes(size_t size);

// A uniform number below n (1 <= n < 2^32): 32-bit draws are rejected while
// they are at or above n * floor((2^32 - 1) / n), then taken modulo n, so
// every answer is exactly equally likely.
uint32_t random_below(uint32_t n);

}  // namespace fw::vault
