#pragma once
// Finds a secret value in this process's memory. The test holds the value
// only masked (each byte combined with a key), so its own copy is never in
// memory as plain bytes; `reveal` hands out a plain copy for the code under
// test. The search runs in a child made by fork, which reads its copy of
// every writable mapping (heap, thread stacks and arenas, data) through
// /proc/self/mem: what the parent left anywhere, the child sees.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace fw::test {

class MaskedSecret {
 public:
  static constexpr size_t kLength = 40;
  // A fresh random value of letters and digits.
  MaskedSecret();

  // A plain copy in a text of exactly its size.
  std::string reveal() const;
  // Whether the plain value occurs in `bytes`.
  bool occurs_in(std::string_view bytes) const;
  // Whether the plain value occurs anywhere in this process's writable
  // memory: its last 24 bytes are looked for, since the allocator writes
  // its links over the first 16 bytes of a block once it is freed, and a
  // freed copy is what the search is for. Fails the test when the search cannot run. A copy found is
  // named on the error stream by its address (under AddressSanitizer with
  // the block that holds it and where that block was made and freed).
  bool in_process_memory() const;

 private:
  // The bytes at the start of a freed block the allocator overwrites.
  static constexpr size_t kFreedLinks = 16;

  // Where the plain value's bytes from `from` on start in `bytes`, or npos.
  size_t find_in(std::string_view bytes, size_t from = 0) const;

  unsigned char key_;
  std::array<unsigned char, kLength> masked_{};
};

}  // namespace fw::test
