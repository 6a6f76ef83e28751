#include "jsonlarge/reads.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/fold_search.hpp"
#include "jsonlarge/dest_file.hpp"
#include "jsonlarge/inspect.hpp"
#include "jsonlarge/position_reader.hpp"
#include "jsonlarge/scan.hpp"
#include "viewer/text_match.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::jsonlarge {

using nlohmann::json;

json search_result_json(const SearchResult& r) {
  json hits = json::array();
  for (const auto& h : r.hits)
    hits.push_back(
        {{"line", h.line}, {"preview", h.preview}, {"matchStart", h.match_start}, {"matchLen", h.match_len}});
  return {{"hits", std::move(hits)}, {"total", r.total}, {"capped", r.capped}, {"elapsedMs", r.elapsed_ms}};
}

json line_texts_json(const std::vector<LineText>& lines) {
  json out = json::array();
  for (const auto& l : lines) out.push_back({{"text", l.text}, {"clipped", l.clipped}});
  return out;
}

namespace {

constexpr size_t kSearchBlock = 4 << 20;
constexpr size_t kPreviewContext = 60;
constexpr size_t kKeepAtLeast = 240;

// Bytes after a match that its lowering may depend on (whether a sigma
// ends a word).
constexpr size_t kLowerContext = 32;

// Length in bytes of the Unicode white space at the start of valid UTF-8.
size_t leading_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    auto at = [&](const char* seq) { return s.compare(i, std::strlen(seq), seq) == 0; };
    size_t before = i;
    if (at("\xC2\x85") || at("\xC2\xA0"))
      i += 2;
    else if (at("\xE1\x9A\x80") || at("\xE2\x80\xA8") || at("\xE2\x80\xA9") || at("\xE2\x80\xAF") ||
             at("\xE2\x81\x9F") || at("\xE3\x80\x80"))
      i += 3;
    else if (i + 2 < s.size() && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
             static_cast<unsigned char>(s[i + 2]) >= 0x80 && static_cast<unsigned char>(s[i + 2]) <= 0x8A)
      i += 3;  // U+2000 to U+200A
    if (i == before) break;
  }
  return i;
}

// The first match of the needle in [from, end) of the haystack, or nullptr.
// Sixteen positions at a time, candidates are those whose first and last
// bytes both match; only they are compared in full.
const char* find_match(const char* from, const char* end, const std::string& needle) {
  const size_t n = needle.size();
  if (static_cast<size_t>(end - from) < n) return nullptr;
  if (n == 1) return static_cast<const char*>(std::memchr(from, needle[0], static_cast<size_t>(end - from)));
  const char* p = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[n - 1]);
  while (end - p >= static_cast<ptrdiff_t>(n - 1 + 16)) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(p + bit + 1, needle.data() + 1, n - 2) == 0) return p + bit;
      mask &= mask - 1;
    }
    p += 16;
  }
#endif
  return static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), needle.data(), n));
}

}  // namespace

Result<SearchResult> json_search_document(const fs::path& file, const std::string& query, bool case_sensitive,
                                          uint64_t max_hits) {
  auto started = std::chrono::steady_clock::now();
  SearchResult result;
  if (query.empty()) return result;
  // Any case: the text and the query lowered by the full Unicode mapping, as
  // the CSV and JSON Lines filters lower them; the fold search passes over
  // the blocks that cannot hold the query in any case unlowered.
  const std::string needle = case_sensitive ? query : viewer::unicode_lower(query);
  const fw::FoldSearch fold = case_sensitive ? fw::FoldSearch() : fw::FoldSearch(query);
  // The most bytes of the file one match can span (a lowered character
  // comes from one of at most four bytes), and the bytes after a match that
  // its lowering may depend on (a final sigma).
  const size_t span = case_sensitive ? needle.size() : 4 * needle.size() + 4;
  const size_t after = case_sensitive ? 0 : kLowerContext;

  Fd fd = Fd::open_read(file);
  if (!fd) return fail("Cannot read " + path_text(file) + ": " + errno_text(errno));
  std::vector<char> window(kSearchBlock + span + after + kKeepAtLeast);
  std::string lowered;
  std::vector<uint32_t> from;  // for each byte of `lowered`, its place in the window
  size_t len = 0;              // bytes in the window
  size_t resume = 0;           // where matching goes on in the window
  uint64_t window_line = 0;

  for (;;) {
    long got = fd.read_some(window.data() + len, kSearchBlock);
    if (got < 0) return fail(errno_text(errno));
    len += static_cast<size_t>(got);
    const bool last = got == 0;
    const char* win = window.data();
    // Matches ending past `safe` wait for the next block, which brings what
    // follows them.
    const size_t safe = last ? len : len - std::min(len, after);

    size_t counted_to = 0;  // line feeds counted in [0, counted_to)
    uint64_t counted_line = window_line;
    size_t next = std::max(resume, safe >= span ? safe - span + 1 : 0);
    const bool may_hold =
        case_sensitive || !fold.usable() || fold.may_hold(std::string_view(win + resume, len - resume));
    if (may_hold) {
      std::string_view hay(win, len);
      if (!case_sensitive) {
        viewer::unicode_lower_mapped(hay, lowered, from);
        hay = lowered;
      }
      auto source = [&](size_t at) { return case_sensitive ? at : static_cast<size_t>(from[at]); };
      // The end in the window of the character that gives hay[at - 1].
      auto source_end = [&](size_t at) {
        if (case_sensitive) return at;
        size_t j = at;
        while (j < hay.size() && from[j] == from[at - 1]) ++j;
        return static_cast<size_t>(from[j]);
      };
      size_t pos =
          case_sensitive
              ? resume
              : static_cast<size_t>(std::lower_bound(from.begin(), from.end() - 1, static_cast<uint32_t>(resume)) -
                                    from.begin());
      while (const char* hit = find_match(hay.data() + pos, hay.data() + hay.size(), needle)) {
        const size_t h = static_cast<size_t>(hit - hay.data());
        const size_t m = source(h);
        const size_t m_end = source_end(h + needle.size());
        if (m_end > safe) {
          next = m;
          break;
        }
        const size_t mlen = m_end - m;
        if (result.hits.size() < max_hits) {
          counted_line += count_line_feeds(win + counted_to, m - counted_to);
          counted_to = m;
          const void* before = m ? memrchr(win, '\n', m) : nullptr;
          size_t ls = before ? static_cast<size_t>(static_cast<const char*>(before) - win) + 1 : 0;
          const void* line_end = std::memchr(win + m, '\n', len - m);
          size_t le = line_end ? static_cast<size_t>(static_cast<const char*>(line_end) - win) : len;
          size_t a = m >= kPreviewContext ? m - kPreviewContext : 0;
          size_t e = m + mlen + kPreviewContext;
          size_t preview_start = std::max(a, ls);
          size_t preview_end = std::min(e, le);
          std::string lead_text = utf8_lossy(std::string_view(win + preview_start, m - preview_start));
          lead_text.erase(0, leading_space(lead_text));
          std::string lead = (a > ls ? std::string("\xE2\x80\xA6") : std::string()) + lead_text;
          std::string match_text = utf8_lossy(std::string_view(win + m, mlen));
          // A query with a line feed can run past the line's end; the preview
          // then shows the match and nothing after it.
          std::string tail =
              preview_end > m + mlen ? utf8_lossy(std::string_view(win + m + mlen, preview_end - m - mlen)) : "";
          SearchHit hit_found;
          hit_found.line = counted_line;
          hit_found.match_start = utf8_char_count(lead);
          hit_found.match_len = utf8_char_count(match_text);
          hit_found.preview = lead + match_text + tail;
          if (e < le) hit_found.preview += "\xE2\x80\xA6";
          result.hits.push_back(std::move(hit_found));
        }
        if (++result.total >= kMaxCountedMatches) {
          result.capped = true;
          result.elapsed_ms = elapsed_ms(started);
          return result;
        }
        pos = h + needle.size();
        next = std::max(next, m_end);
      }
    }
    if (last) break;
    // Slide: keep the bytes from a little before `next` on, so that a match
    // across the block boundary is found after the next read, with the
    // bytes before it that its preview shows.
    const size_t drop = next > kKeepAtLeast ? next - kKeepAtLeast : 0;
    if (drop > 0) {
      if (result.hits.size() < max_hits) window_line += count_line_feeds(win, drop);
      std::memmove(window.data(), window.data() + drop, len - drop);
      len -= drop;
    }
    resume = next - drop;
  }
  result.elapsed_ms = elapsed_ms(started);
  return result;
}

Result<std::vector<LineText>> json_read_lines(const fs::path& file, const LineIndex& index, uint64_t start,
                                              uint64_t count) {
  std::vector<LineText> out;
  if (start >= index.num_lines) return out;
  Block block = block_for_line(index.blocks, start);
  auto reader = PositionReader::open(file, block.byte_offset, block.first_line, 256 * 1024, false);
  if (!reader) return reader.take_error();
  reader->set_counting(false);
  FW_TRY(uint64_t passed, skip_lines(*reader, start - block.first_line));
  (void)passed;
  uint64_t n = std::min(count, index.num_lines - start);
  std::string kept;
  for (uint64_t i = 0; i < n; ++i) {
    FW_TRY(std::optional<uint64_t> length, read_line_window(*reader, 0, kLineTextBytes, kept));
    if (!length) break;
    LineText line;
    line.text = utf8_lossy(kept);
    while (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    line.clipped = *length - kept.size();
    out.push_back(std::move(line));
  }
  return out;
}

Result<uint64_t> json_save_range(const fs::path& file, uint64_t from, uint64_t to, const fs::path& dest) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(errno_text(errno));
  if (to > static_cast<uint64_t>(st.st_size) || to < from) return fail("That section is no longer in the document.");
  FW_TRY(PositionReader reader, open_at_offset(file, from));
  reader.set_counting(false);
  viewer::ExportFile out;
  FW_TRY_STATUS(open_dest_file(out, dest));
  BufferedWriter w(out.fd(), 8192);
  uint64_t copied = 0, want = to - from;
  while (copied < want) {
    FW_TRY(bool more, reader.fill());
    if (!more) break;
    size_t take = static_cast<size_t>(std::min<uint64_t>(reader.available(), want - copied));
    if (!w.write(reader.data(), take)) return fail(errno_text(w.error()));
    reader.consume(take);
    copied += take;
  }
  if (!w.put('\n') || !w.flush()) return fail(errno_text(w.error()));
  FW_TRY_STATUS(out.finish());
  return copied;
}

}  // namespace fw::jsonlarge
