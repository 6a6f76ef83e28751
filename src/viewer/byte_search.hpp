#pragma once
// Finding the few bytes that matter in big buffers (the quote and the line
// feed of a CSV scan, the line feed of a JSONL scan) with vector compares
// instead of a byte-by-byte state machine: 32 bytes per step with AVX2 when
// the processor has it, 16 with SSE2 otherwise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace fw::viewer {

// Calls `visit(position)` for every position of `data` whose byte is `a` or
// `b`, in ascending order. `visit` returns void; it must not change `data`.
template <class Visit>
void for_each_of_two(const char* data, size_t size, char a, char b, Visit&& visit);

// Calls `visit(position)` for every position whose byte is `a`.
template <class Visit>
void for_each_of_one(const char* data, size_t size, char a, Visit&& visit) {
  for_each_of_two(data, size, a, a, static_cast<Visit&&>(visit));
}

// Bit masks of 64 bytes: bit i is set when data[i] is `a` or `b`. The
// building block of the scans above; `data` must hold 64 readable bytes.
uint64_t match_mask64(const char* data, char a, char b);

// Number of bytes equal to `a` (the line count of a scan without quotes).
size_t count_byte(const char* data, size_t size, char a);

template <class Visit>
void for_each_of_two(const char* data, size_t size, char a, char b, Visit&& visit) {
  size_t base = 0;
  for (; base + 64 <= size; base += 64) {
    uint64_t mask = match_mask64(data + base, a, b);
    while (mask) {
      visit(base + static_cast<size_t>(__builtin_ctzll(mask)));
      mask &= mask - 1;
    }
  }
  if (base < size) {
    char tail[64];
    const size_t rest = size - base;
    std::memcpy(tail, data + base, rest);
    // Padding with a byte that matches neither keeps the tail's mask exact.
    char pad = 0;
    while (pad == a || pad == b) ++pad;
    std::memset(tail + rest, pad, 64 - rest);
    uint64_t mask = match_mask64(tail, a, b);
    while (mask) {
      visit(base + static_cast<size_t>(__builtin_ctzll(mask)));
      mask &= mask - 1;
    }
  }
}

}  // namespace fw::viewer
