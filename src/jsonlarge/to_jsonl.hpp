#pragma once
// Conversion of a top-level array to JSON Lines: one element per line, its
// whitespace outside strings removed, strings and scalars copied byte for
// byte. A single pass that never parses a value.
#include <cstdint>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"

namespace fw::jsonlarge {

// Writes the elements of the source's top-level array to `dest` (created
// or truncated) and answers how many lines it wrote. Fails with "Cannot
// open {}: {}", "Cannot write {}: {}", "The top level is not an array, so
// there are no rows to split.", a read's or write's error text, the
// full-disk sentence, or "Cancelled". A partly written destination stays.
Result<uint64_t> json_write_jsonl(const fs::path& source, const fs::path& dest, JobProgress& progress);

}  // namespace fw::jsonlarge
