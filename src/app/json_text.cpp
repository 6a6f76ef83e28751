#include "app/json_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "app/text.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace fw::json {

std::string mebibytes_text(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const uint64_t whole = bytes / kMiB + (bytes % kMiB ? 1 : 0);
  std::string digits = std::to_string(whole);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + " MiB";
}

size_t unfinished_utf8_tail(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    const auto c = static_cast<unsigned char>(bytes[n - k]);
    if (c < 0x80) return 0;
    if (c < 0xC0) continue;  // a continuation byte: its lead may be further back
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return need > k ? k : 0;
  }
  return 0;
}

void JsonText::put(std::string_view json) {
  size_ += json.size();
  if (out_) out_->append(json);
}

void JsonText::begin_string() { put("\""); }

void JsonText::add(std::string_view piece, bool ends_character) {
  // A character cut between pieces: the held bytes go before the piece (a
  // copy of one piece, and only when a reader cut inside a character).
  std::string joined;
  if (!held_.empty()) {
    joined = std::move(held_) + std::string(piece);
    held_.clear();
    piece = joined;
  }
  const size_t tail = ends_character ? 0 : unfinished_utf8_tail(piece);
  add_whole(piece.substr(0, piece.size() - tail));
  held_.assign(piece.substr(piece.size() - tail));
}

void JsonText::add_whole(std::string_view text) {
  if (text.empty()) return;
  std::string lossy;
  if (!is_valid_utf8(text)) {
    lossy = utf8_lossy(text);
    text = lossy;
  }
  put_json_string_body(text, [&](std::string_view piece) { put(piece); });
}

void JsonText::end_string() {
  if (!held_.empty()) {
    add_whole(held_);  // cut off by the end: one U+FFFD
    held_.clear();
  }
  put("\"");
}

int read_file_pieces(int fd, uint64_t start, uint64_t end, std::string& buffer,
                     const std::function<void(std::string_view)>& visit) {
  if (buffer.size() < kPieceBytes) buffer.resize(kPieceBytes);
  uint64_t at = start;
  while (at < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(end - at, kPieceBytes));
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, buffer.data() + got, want - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    std::string_view piece(buffer.data(), got);
    const bool last = got < want || at + got >= end;
    // A character cut by the piece's end is read again at the next piece's
    // start; a piece too short to hold one whole is taken as it is.
    if (!last) {
      const size_t tail = unfinished_utf8_tail(piece);
      if (tail < piece.size()) piece.remove_suffix(tail);
    }
    visit(piece);
    at += piece.size();
    if (got < want) break;
  }
  return 0;
}

Measured measure_string(const StringPieces& pieces) {
  JsonStringText text;
  Measured out;
  out.error = pieces(text);
  out.bytes = text.finish();
  return out;
}

int append_string(std::string& out, uint64_t size, uint64_t extra, const StringPieces& pieces) {
  out.reserve(out.size() + static_cast<size_t>(size + extra));
  JsonStringText text(&out);
  const int error = pieces(text);
  text.finish();
  return error;
}

namespace {

// Both passes of a whole answer: `pieces(text)` writes the answer into a
// `Text` that only counts, then into one that writes into a buffer reserved
// to the size counted.
template <class Text, class Pieces>
Result<std::string> measured_answer(const Pieces& pieces, std::string_view what, std::string_view instead,
                                    uint64_t limit) {
  const auto run = [&](std::string* out) {
    Text text(out);
    Measured m;
    m.error = pieces(text);
    if constexpr (std::is_same_v<Text, JsonStringText>) text.end_string();
    m.bytes = text.size();
    return m;
  };
  const Measured measured = run(nullptr);
  if (measured.error != 0) return fail("Read failed: " + errno_text(measured.error));
  if (measured.bytes > limit)
    return fail("This " + std::string(what) + " is too large to show here (" + mebibytes_text(measured.bytes) +
                " as text, more than " + mebibytes_text(limit) + "): " + std::string(instead) + ".");
  std::string text;
  text.reserve(static_cast<size_t>(measured.bytes));
  if (int error = run(&text).error; error != 0) return fail("Read failed: " + errno_text(error));
  return text;
}

}  // namespace

Result<std::string> whole_string_answer(const StringPieces& pieces, std::string_view what, std::string_view instead) {
  return measured_answer<JsonStringText>(pieces, what, instead, kMaxValueAnswerBytes);
}

Result<std::string> whole_string_answer(const StringPieces& pieces, std::string_view what, std::string_view instead,
                                        uint64_t limit) {
  return measured_answer<JsonStringText>(pieces, what, instead, limit);
}

Result<std::string> whole_text_answer(const TextPieces& pieces, std::string_view what, std::string_view instead) {
  return measured_answer<JsonText>(pieces, what, instead, kMaxValueAnswerBytes);
}

}  // namespace fw::json
