#pragma once
// How the bytes of a CSV or TSV file become records and fields: the dialect,
// its guess from the head of a file, splitting one record into field spans,
// decoding and encoding one field, naming columns and classing a cell's text
// into a value family. Every operation is pure and cannot fail; all of them
// agree with the record index on one quote rule:
//
//   a quote byte closes quoting when inside quotes, and opens it only at a
//   field start (the first byte, or after the delimiter, LF, CR or a quote
//   byte); a record ends at an LF outside quotes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::csv {

inline constexpr char kLf = '\n';
inline constexpr char kCr = '\r';
inline constexpr char kDoubleQuote = '"';

// Delimiter byte, quote byte and whether record 0 is the header. Both bytes
// are ASCII: splitting works on bytes, so a byte of 0x80 or more would cut
// multi-byte characters apart and is refused where a dialect is chosen.
struct Dialect {
  char delimiter = ',';
  char quote = kDoubleQuote;
  bool has_header = true;
};

// [start, end) of one field inside its record text, quotes included. The
// offsets are as wide as the text's: a record longer than 4 GiB (a quote
// left open can make one of the rest of a file) keeps its fields apart.
struct FieldSpan {
  size_t start = 0;
  size_t end = 0;
};

// Splits a record (without its line end) into field spans; always at least
// one. `spans` is cleared and reused so that a walk over many records does
// not allocate per record. With `max_fields`, stops once that many fields
// are found (a reader of the first columns needs no more).
void csv_split_record(std::string_view record, char delimiter, char quote, std::vector<FieldSpan>& spans,
                      size_t max_fields = SIZE_MAX);
std::vector<FieldSpan> csv_split_record(std::string_view record, char delimiter, char quote);

// The widest first record a file may have: each column costs the viewer its
// profile, its name and its place in every page, and no real table comes
// near this width.
inline constexpr size_t kMaxColumns = 100000;
// Splits a file's first record, which gives its columns, as
// csv_split_record does; one of more than kMaxColumns fields is refused with
// a sentence (which names CR-only line ends when the record holds a CR).
Status csv_split_columns(std::string_view first_record, char delimiter, char quote, std::vector<FieldSpan>& spans);
// That sentence, for a first record that holds a CR (`has_cr`) or not.
std::string csv_too_many_columns(bool has_cr);

// A field's value: a span that begins with the quote loses its enclosing
// quotes and doubled quotes become one; others are taken verbatim.
std::string csv_decode_field(std::string_view span, char quote);
void csv_decode_field_into(std::string_view span, char quote, std::string& out);

// A value as written into a record: quoted (every quote doubled) when it
// holds the delimiter, the quote, LF or CR; unchanged otherwise.
std::string csv_encode_field(std::string_view value, char delimiter, char quote);

// Splits and decodes a whole record.
std::vector<std::string> csv_decode_record(std::string_view record, char delimiter, char quote);

// A UTF-8 byte-order mark stays part of a file's bytes; at the start of a
// record it stands ahead of the first field.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether a quote at `k` of `p` (a text that begins at a record start)
// stands at a field start and so opens a quoted stretch: the first byte, a
// byte after the delimiter, a line end or another quote, or the first byte
// after a byte-order mark that begins a record.
inline bool quote_opens_field(const char* p, size_t k, char delimiter, char quote) {
  if (k == 0) return true;
  const char b = p[k - 1];
  if (b == delimiter || b == kLf || b == kCr || b == quote) return true;
  return k >= 3 && std::string_view(p + k - 3, 3) == kByteOrderMark && (k == 3 || p[k - 4] == kLf);
}

// `quote_opens_field` for a reader that meets a text's bytes one at a time
// from a record start: it keeps the (up to) four bytes before the next one.
class QuoteLookback {
 public:
  void push(char c) {
    bytes_ = (bytes_ << 8) | static_cast<unsigned char>(c);
    if (seen_ < 4) ++seen_;
  }
  // Whether the bytes before the next one are a byte-order mark that begins
  // a record.
  bool after_record_mark() const {
    if (seen_ < 3 || (bytes_ & 0xFFFFFF) != 0xEFBBBF) return false;
    return seen_ == 3 || static_cast<char>(bytes_ >> 24) == kLf;
  }
  // Whether a quote that is the next byte opens a quoted stretch.
  bool opens(char delimiter, char quote) const {
    char text[5];
    for (size_t i = 0; i < seen_; ++i) text[i] = static_cast<char>(bytes_ >> (8 * (seen_ - 1 - i)));
    text[seen_] = quote;
    return quote_opens_field(text, seen_, delimiter, quote);
  }

 private:
  uint32_t bytes_ = 0;
  size_t seen_ = 0;
};

// The quote rule over a text's quote and LF bytes, met in order: a quote
// opens a quoted stretch at a field start (`quote_opens_field`), and the
// next quote closes it; an LF outside a quoted stretch ends a record.
struct QuoteRule {
  bool inside = false;
  // Takes the quote or LF at `k` of `p`; true when it ends a record.
  bool ends_record(const char* p, size_t k, char delimiter, char quote) {
    if (p[k] == quote) {
      inside = inside ? false : quote_opens_field(p, k, delimiter, quote);
      return false;
    }
    return !inside;
  }
};

// The records of a text held in memory, each without its line end (one CR
// before the LF dropped); a text ending with LF yields no extra empty record.
class CsvTextRecords {
 public:
  CsvTextRecords(std::string_view text, char delimiter, char quote)
      : text_(text), delimiter_(delimiter), quote_(quote) {}
  // The next record, or none at the end of the text.
  std::optional<std::string_view> next();
  // Offset just past the last record handed out (its line end included).
  size_t position() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  char delimiter_;
  char quote_;
};
std::vector<std::string_view> csv_text_records(std::string_view text, char delimiter, char quote,
                                               size_t max_records = SIZE_MAX);

// The guess from the head of a file (byte-order mark removed): the most
// consistent of comma, tab, semicolon and pipe over the first 20 records,
// the double quote, and a header unless a field of the first record is a
// number. Comma with a header when nothing fits better.
Dialect csv_sniff_dialect(std::string_view sample);

// Column names from the decoded fields of record 0: trimmed, a leading
// U+FEFF removed, blanks named "column_{i+1}", repeats suffixed "_{n}".
std::vector<std::string> csv_header_names(const std::vector<std::string>& fields);
// "column_1" … "column_{n}".
std::vector<std::string> csv_default_column_names(size_t n);

// The value family of a cell's text, one of "null", "boolean", "integer",
// "float", "temporal", "string"; the rules are beside the code.
std::string_view csv_value_family(std::string_view text);

// Whether a record text leaves a quoted section open at its end (by the
// quote rule above, read from the start of the text). Such a text would take
// the line end after it, and the records that follow, into itself.
bool csv_ends_inside_quotes(std::string_view text, char delimiter, char quote);

// The dialect byte from a text argument: none for a missing or empty text,
// else its first byte, refused with a sentence when it is not ASCII. `what`
// is "delimiter" or "quote".
Result<std::optional<char>> dialect_byte_arg(const std::optional<std::string>& text, std::string_view what);

// The byte as a one-character string for the file info (a byte of 128 or
// more becomes the character with that code point).
std::string dialect_byte_text(char byte);

}  // namespace fw::csv
