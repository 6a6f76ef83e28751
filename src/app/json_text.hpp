#pragma once
// Answers that carry one whole value (a cell, a line, a note, a record or
// the list of its fields) of up to hundreds of megabytes, written as JSON
// text directly from the bytes that hold the value: no Json document, no
// decoded copy beside the text. A caller measures the text first (a
// `JsonText` without an output) and then writes it into a buffer reserved to
// that size, so the answer costs its own text and the reader's buffers.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::json {

// The most JSON text one whole value may take in an answer. It is the bound
// on a call's arguments (kMaxCallBytes of platform/ipc_protocol.hpp): a
// value the window is given can also be sent back edited, and the window's
// page parses the answer into a string of its own.
inline constexpr uint64_t kMaxValueAnswerBytes = uint64_t{256} << 20;

// "{n} MiB", rounded up, for the sentences about values too large to show.
std::string mebibytes_text(uint64_t bytes);

// JSON text written piece by piece: strings as json::safe_dump writes a
// string (the quotes, `"` and `\` escaped, control characters as \b \f \n
// \r \t or \u00XX, every other byte as it is, and each maximal sequence
// that is not UTF-8 as one U+FFFD, as utf8_lossy replaces it), and the
// punctuation around them (the brackets and commas of a list) as it is given.
// A character cut between two pieces of a string is held until the next one.
// Without an output it only counts.
class JsonText {
 public:
  explicit JsonText(std::string* out = nullptr) : out_(out) {}
  // JSON text that goes out as it is: a bracket, a comma.
  void put(std::string_view json);
  void begin_string();
  // `ends_character`: the piece ends where a character of the source ends
  // (a reader's piece that stops at an ASCII byte), so a character cut off
  // there becomes U+FFFD at once instead of waiting for the next piece.
  void add(std::string_view piece, bool ends_character = false);
  // Ends the string: an unfinished character becomes U+FFFD.
  void end_string();
  // One whole string held in memory.
  void put_string(std::string_view text) {
    begin_string();
    add(text, true);
    end_string();
  }
  uint64_t size() const { return size_; }

 private:
  void add_whole(std::string_view text);
  std::string* out_;
  uint64_t size_ = 0;
  std::string held_;  // the start of a character cut off at a piece's end (at most 3 bytes)
};

// One JSON string, begun at once.
class JsonStringText : public JsonText {
 public:
  explicit JsonStringText(std::string* out = nullptr) : JsonText(out) { begin_string(); }
  // Ends the string and answers the bytes of its whole text, quotes
  // included.
  uint64_t finish() {
    end_string();
    return size();
  }
};

// How many bytes at the end of `bytes` begin a character that the end cuts
// off (0 to 3): a reader that stops its piece before them keeps every
// character whole.
size_t unfinished_utf8_tail(std::string_view bytes);

// Hands the bytes [start, end) of the open file `fd` to `visit` in pieces of
// at most kPieceBytes read into `buffer`, each piece but the last cut before
// a character its end would split. Answers 0, or the error number of the
// read that failed; a file that ends early ends the pieces there.
inline constexpr size_t kPieceBytes = size_t{4} << 20;
int read_file_pieces(int fd, uint64_t start, uint64_t end, std::string& buffer,
                     const std::function<void(std::string_view)>& visit);

// The two passes of a whole value's answer: `pieces(text)` adds the value's
// bytes to `text` and may run twice (it reads the same bytes again); it
// answers 0 or an error number. `measure_string` answers the size of the
// string's text; `append_string` appends the text to `out` after reserving
// its size and `extra` bytes, so the buffer is allocated once.
using StringPieces = std::function<int(JsonStringText&)>;
struct Measured {
  uint64_t bytes = 0;
  int error = 0;
};
Measured measure_string(const StringPieces& pieces);
int append_string(std::string& out, uint64_t size, uint64_t extra, const StringPieces& pieces);

// A whole string value's answer text, from both passes: a failed read
// answers "Read failed: …"; a text past kMaxValueAnswerBytes answers
// "This {what} is too large to show here (N MiB as text, more than
// 256 MiB): {instead}." without being written.
Result<std::string> whole_string_answer(const StringPieces& pieces, std::string_view what, std::string_view instead);
// The same with another limit in place of kMaxValueAnswerBytes (a test's
// small one).
Result<std::string> whole_string_answer(const StringPieces& pieces, std::string_view what, std::string_view instead,
                                        uint64_t limit);

// The same for an answer of several strings (a list of a record's fields):
// `pieces(text)` writes the whole answer, its punctuation included, and may
// run twice.
using TextPieces = std::function<int(JsonText&)>;
Result<std::string> whole_text_answer(const TextPieces& pieces, std::string_view what, std::string_view instead);

}  // namespace fw::json
