#pragma once
// Reads of a ready document's formatted copy: a text search, a run of
// lines, and a byte range saved to a file. None keeps anything between calls.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"

namespace fw::jsonlarge {

struct SearchHit {
  uint64_t line = 0;
  std::string preview;
  uint64_t match_start = 0;  // characters of `preview` before the match
  uint64_t match_len = 0;    // characters of the match in `preview`
};

struct SearchResult {
  std::vector<SearchHit> hits;
  uint64_t total = 0;
  bool capped = false;
  uint64_t elapsed_ms = 0;
};
nlohmann::json search_result_json(const SearchResult& r);

struct LineText {
  std::string text;
  uint64_t clipped = 0;
};
nlohmann::json line_texts_json(const std::vector<LineText>& lines);

inline constexpr uint64_t kMaxCountedMatches = 1000000;
inline constexpr size_t kLineTextBytes = 16384;

// Finds the query's bytes anywhere in the file (when not case-sensitive,
// both lowered by the full Unicode mapping, as the viewers' filters do): the first `max_hits` hits with a preview
// around each, and the number of non-overlapping matches up to 1,000,000. Streams the file in 4 MiB blocks. Fails with
// "Cannot read {}: {}" or a read's text.
Result<SearchResult> json_search_document(const fs::path& file, const std::string& query, bool case_sensitive,
                                          uint64_t max_hits);

// Lines start to start + count − 1 (0-based), each cut to its first 16384
// bytes; lines before `start` are passed without keeping any byte. An
// empty list when `start` is at or past the end. A failure is the system's
// error text alone.
Result<std::vector<LineText>> json_read_lines(const fs::path& file, const LineIndex& index, uint64_t start,
                                              uint64_t count);

// Copies bytes [from, to) of the file to `dest` (created or truncated,
// mode 0666 before the umask) and adds one line feed; answers the bytes
// copied. Fails with "That section is no longer in the document.",
// "Cannot write {}: {}" or the system's error text.
Result<uint64_t> json_save_range(const fs::path& file, uint64_t from, uint64_t to, const fs::path& dest);

}  // namespace fw::jsonlarge
