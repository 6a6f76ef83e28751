#pragma once
// A search for one byte string in big buffers, prepared once for many
// searches, case-sensitive or ignoring the case of ASCII letters. Candidates are found 32 bytes at a time (AVX2, or 16
// with SSE2) by two of the needle's bytes at their distance apart, the two
// least frequent ones in ordinary text, and each candidate is confirmed with
// a compare of the whole needle. A buffer without the two bytes at that
// distance is passed over at memory speed.
#include <cstddef>
#include <string>
#include <string_view>

namespace fw::viewer {

class LiteralSearch {
 public:
  LiteralSearch() = default;
  // `needle` must not be empty. With `ascii_case`, ASCII letters match in
  // either case; the needle is then taken in lower case.
  explicit LiteralSearch(std::string_view needle, bool ascii_case = false);

  // Position of the first occurrence of the needle in `text` that starts at
  // or after `from`, or `text.size()` when there is none.
  size_t find(std::string_view text, size_t from = 0) const;

  const std::string& needle() const { return needle_; }

 private:
  std::string needle_;
  bool ascii_case_ = false;
  size_t first_ = 0;   // offsets in the needle of the two bytes the vector
  size_t second_ = 0;  // compares look for; first_ < second_ unless size 1
};

}  // namespace fw::viewer
