#pragma once
// The formatted copy: a byte-level rewrite of an already validated document
// in one of ten layouts. Strings, numbers and literals are copied byte for
// byte; only whitespace and line breaks change.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"

namespace fw::jsonlarge {

struct Layout {
  enum class Kind : uint8_t { Spaces, Tab, Minify };
  Kind kind = Kind::Spaces;
  uint8_t width = 2;  // spaces per level for Kind::Spaces

  bool minify() const { return kind == Kind::Minify; }
  // One level of indentation.
  std::string unit() const;
};

// The deepest nesting an indented layout writes. Every level adds its
// indentation to each line inside it, so a small file of nested brackets
// would otherwise grow into an output of quadratic size.
inline constexpr uint64_t kMaxIndentDepth = 1000;

// "1" to "8" (an optional "+" and leading zeros allowed), "tab" or
// "minify"; anything else fails with "Unknown indent: {}".
Result<Layout> json_parse_layout(std::string_view text);

// "This document nests deeper than {} levels, …" — the sentence of the cap.
std::string too_deep_message();

// Writes the formatted copy of `source` to `output` (created or truncated)
// and answers its size. Reads 1 MiB blocks through the progress record,
// which it resets; stops with "Cancelled" before any read once the flag is
// set. Fails with "Cannot open {}: {}", "Cannot write {}: {}", a read's or
// write's error text, the nesting-cap sentence for an indented layout, or
// the full-disk sentence. An incomplete output stays where it is.
Result<uint64_t> json_write_job(const fs::path& source, const fs::path& output, const Layout& layout,
                                JobProgress& progress);

}  // namespace fw::jsonlarge
