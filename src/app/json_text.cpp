#include "app/json_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

JsonStringText::JsonStringText(std::string* out) : out_(out) { put("\""); }

void JsonStringText::put(std::string_view text) {
  size_ += text.size();
  if (out_) out_->append(text);
}

void JsonStringText::add(std::string_view piece, bool ends_character) {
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

void JsonStringText::add_whole(std::string_view text) {
  if (text.empty()) return;
  std::string lossy;
  if (!is_valid_utf8(text)) {
    lossy = utf8_lossy(text);
    text = lossy;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;  // start of the bytes written as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    put(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\f':
        put("\\f");
        break;
      case '\n':
        put("\\n");
        break;
      case '\r':
        put("\\r");
        break;
      case '\t':
        put("\\t");
        break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        put(std::string_view(escaped, 6));
      }
    }
  }
  put(text.substr(run));
}

uint64_t JsonStringText::finish() {
  if (!held_.empty()) {
    add_whole(held_);  // cut off by the end: one U+FFFD
    held_.clear();
  }
  put("\"");
  return size_;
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

Result<std::string> whole_string_answer(const StringPieces& pieces, std::string_view what, std::string_view instead) {
  return whole_string_answer(pieces, what, instead, kMaxValueAnswerBytes);
}

Result<std::string> whole_string_answer(const StringPieces& pieces, std::string_view what, std::string_view instead,
                                        uint64_t limit) {
  const Measured measured = measure_string(pieces);
  if (measured.error != 0) return fail("Read failed: " + errno_text(measured.error));
  if (measured.bytes > limit)
    return fail("This " + std::string(what) + " is too large to show here (" + mebibytes_text(measured.bytes) +
                " as text, more than " + mebibytes_text(limit) + "): " + std::string(instead) + ".");
  std::string text;
  if (int error = append_string(text, measured.bytes, 0, pieces); error != 0)
    return fail("Read failed: " + errno_text(error));
  return text;
}

}  // namespace fw::json
