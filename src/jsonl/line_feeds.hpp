#pragma once
// Line feed counting for the large JSON inspector's reads: the shared byte
// search, 32 bytes per step with AVX2 when the processor has it.
#include <cstddef>
#include <cstdint>

#include "viewer/byte_search.hpp"

namespace fw::jsonl {

// Number of line feeds in [p, p + n).
inline uint64_t count_line_feeds(const char* p, size_t n) { return viewer::count_byte(p, n, '\n'); }

}  // namespace fw::jsonl
