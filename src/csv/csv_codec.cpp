/*
 * Cuts CSV text into records, fields and values, writes values back, and guesses the dialect and
 * the family of a cell from text alone. CsvTextRecords yields record views, csv_split_record marks
 * spans that may still hold their quotes, and decoding takes the quotes off last. Record ends and
 * field ends rest on the same test for an opening quote, so an LF or delimiter inside quotes is
 * data to both steps. Views and spans own no text: what they were cut from must outlive them. The
 * guess runs through the same reader, splitter and decoder, so a change to the quote handling also
 * moves the guess.
 */
#include "csv/csv_codec.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/grouped.hpp"
#include "base/utf8.hpp"
#include "viewer/byte_search.hpp"

namespace fw::csv {

// ---- records and fields ----------------------------------------------------

void csv_split_record(std::string_view r, char d, char q, std::vector<FieldSpan>& spans, size_t max_fields) {
  spans.clear();
  const size_t n = r.size();
  if (n == 0) {
    spans.push_back({0, 0});
    return;
  }
  size_t start = 0;
  // The loop below starts at byte 1 because it looks back one byte, so a quote or delimiter at
  // byte 0 is settled here. For ",a" the spans are {0, 0} and {1, 2}.
  bool inside = r[0] == q;
  if (r[0] == d && d != q) {
    spans.push_back({0, 0});
    start = 1;
    if (max_fields <= 1) return;
  }
  // A quoted first field after a byte-order mark: the mark stays ahead of
  // the field's span, so that the field decodes as quoted.
  if (n > 3 && r[3] == q && r.substr(0, 3) == kByteOrderMark) start = 3;
  for (size_t k = 1; k < n; ++k) {
    const char c = r[k];
    if (c == q) {
      // A doubled quote needs no case of its own: its first byte closes and its second, standing
      // after a quote, opens again. In "a"",b" the quote at 2 closes, the one at 3 reopens, and
      // the comma at 4 stays data.
      inside = inside ? false : quote_opens_field(r.data(), k, d, q);
    } else if (c == d && !inside) {
      spans.push_back({start, k});
      // Returning here skips the final push, so the rest of the record is neither scanned nor
      // reported.
      if (spans.size() >= max_fields) return;
      start = k + 1;
    }
  }
  // The last field has no delimiter after it. A record that ends in one gets an empty last field:
  // "a," gives {0, 1} and {2, 2}.
  spans.push_back({start, n});
}

std::vector<FieldSpan> csv_split_record(std::string_view record, char delimiter, char quote) {
  std::vector<FieldSpan> spans;
  csv_split_record(record, delimiter, quote, spans);
  return spans;
}

Status csv_split_columns(std::string_view r, char d, char q, std::vector<FieldSpan>& spans) {
  // Asking for one field past the limit is enough to tell a record that is too wide from one of
  // exactly kMaxColumns, without splitting the rest.
  csv_split_record(r, d, q, spans, kMaxColumns + 1);
  if (spans.size() <= kMaxColumns) return {};
  return fail(csv_too_many_columns(r.find(kCr) != std::string_view::npos));
}

// `has_cr` is true for a CR anywhere in the record, even inside quotes, so the sentence only says
// that the lines seem to end in CR.
std::string csv_too_many_columns(bool has_cr) {
  std::string text = "This file has more than " + grouped_digits(kMaxColumns) +
                     " columns in its first record; the viewer opens files of up to " + grouped_digits(kMaxColumns) +
                     ".";
  // Lines that end in CR alone read as one record.
  if (has_cr)
    text += " Its lines seem to end in CR alone: save it with LF or CRLF line ends, then open it again.";
  else
    text += " Check the delimiter, or split the file into narrower ones.";
  return text;
}

// Clears `out` before reading `span`, so the span must not point into `out`. Reusing one `out`
// over many fields keeps its allocation.
void csv_decode_field_into(std::string_view span, char q, std::string& out) {
  out.clear();
  if (span.empty()) return;
  if (span[0] != q) {
    out.assign(span);
    return;
  }
  // The value is at most as long as its span, since each byte adds at most one.
  out.reserve(span.size());
  bool inside = false;
  bool has_prev = false;
  char prev = 0;
  for (char c : span) {
    if (c == q) {
      if (inside) {
        // This may be the closing quote or the first of a doubled pair; the next byte decides, so
        // nothing is written yet.
        inside = false;
      } else if (has_prev && prev == q) {
        // Second quote of a pair: write one and go back inside. "a""b" gives a"b.
        out.push_back(q);
        inside = true;
      } else if (!has_prev) {
        inside = true;
      } else {
        // A quote after other text outside quotes is plain data, as the splitter also has it:
        // "a"b"c gives ab"c.
        out.push_back(q);
      }
    } else {
      out.push_back(c);
    }
    prev = c;
    has_prev = true;
  }
}

std::string csv_decode_field(std::string_view span, char quote) {
  std::string out;
  csv_decode_field_into(span, quote, out);
  return out;
}

// Quotes only when a special byte is present, so leading or trailing blanks alone do not cause
// quoting. With a comma and double quote, a"b becomes "a""b".
std::string csv_encode_field(std::string_view value, char d, char q) {
  bool special = false;
  for (char c : value) {
    if (c == d || c == q || c == kLf || c == kCr) {
      special = true;
      break;
    }
  }
  if (!special) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back(q);
  for (char c : value) {
    if (c == q) out.push_back(q);
    out.push_back(c);
  }
  out.push_back(q);
  return out;
}

std::vector<std::string> csv_decode_record(std::string_view record, char delimiter, char quote) {
  std::vector<FieldSpan> spans;
  csv_split_record(record, delimiter, quote, spans);
  std::vector<std::string> out(spans.size());
  for (size_t i = 0; i < spans.size(); ++i)
    csv_decode_field_into(record.substr(spans[i].start, spans[i].end - spans[i].start), quote, out[i]);
  return out;
}

std::optional<std::string_view> CsvTextRecords::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  const size_t start = pos_;
  const char* p = text_.data();
  const size_t n = text_.size();
  // Each record starts outside quotes, so the rule starts afresh. Positions stay relative to the
  // whole text, where the byte before a later record is an LF and lets a quote open.
  QuoteRule rule;
  auto visit = [&](size_t k) { return rule.ends_record(p, k, delimiter_, quote_); };
  auto record_to = [&](size_t end, size_t next) {
    // The bound keeps the cut inside this record when it is empty. For "a\r\nb" the LF at 2 gives
    // the record [0, 1) and the next start 3.
    if (end > start && p[end - 1] == kCr) --end;
    pos_ = next;
    return text_.substr(start, end - start);
  };
  size_t k = start;
  // Only quote and LF bytes matter: find them 64 bytes at a time.
  for (; k + 64 <= n; k += 64) {
    // Set bits are taken from the lowest up, so the stateful rule meets the bytes in text order.
    uint64_t mask = viewer::match_mask64(p + k, quote_, kLf);
    while (mask) {
      const size_t at = k + static_cast<size_t>(__builtin_ctzll(mask));
      if (visit(at)) return record_to(at, at + 1);
      mask &= mask - 1;
    }
  }
  // Fewer than 64 bytes are left, too few for another full block.
  for (; k < n; ++k) {
    if ((p[k] == quote_ || p[k] == kLf) && visit(k)) return record_to(k, k + 1);
  }
  // No LF outside quotes was found: the rest is one record, even when a quote is still open.
  return record_to(n, n);
}

// The views point into `text`, which must stay alive as long as the result is used.
std::vector<std::string_view> csv_text_records(std::string_view text, char delimiter, char quote, size_t max_records) {
  std::vector<std::string_view> out;
  CsvTextRecords records(text, delimiter, quote);
  while (out.size() < max_records) {
    auto r = records.next();
    if (!r) break;
    out.push_back(*r);
  }
  return out;
}

// ---- guessing -------------------------------------------------------------

Dialect csv_sniff_dialect(std::string_view sample) {
  constexpr std::array<char, 4> kCandidates = {',', '\t', ';', '|'};
  char best = ',';
  size_t best_consistency = 0;
  size_t best_fields = 0;
  std::vector<FieldSpan> spans;
  for (char d : kCandidates) {
    CsvTextRecords records(sample, d, kDoubleQuote);
    size_t first = 0, consistency = 0, seen = 0;
    while (seen < 20) {
      auto r = records.next();
      if (!r) break;
      csv_split_record(*r, d, kDoubleQuote, spans);
      // The first record sets the expected width; consistency counts the records, itself included,
      // that have the same width.
      if (seen == 0) first = spans.size();
      if (spans.size() == first) ++consistency;
      ++seen;
    }
    // A delimiter that does not split the first record is out, however well it splits later ones.
    if (seen == 0 || first <= 1) continue;
    // Ties go to the wider split, then to the earlier candidate. If every record is "a,b;c", comma
    // and semicolon both give two fields and comma stays.
    if (consistency > best_consistency || (consistency == best_consistency && first > best_fields)) {
      best = d;
      best_consistency = consistency;
      best_fields = first;
    }
  }
  Dialect dialect;
  dialect.delimiter = best;
  dialect.quote = kDoubleQuote;
  dialect.has_header = true;
  CsvTextRecords records(sample, best, kDoubleQuote);
  if (auto first = records.next()) {
    for (const auto& field : csv_decode_record(*first, best, kDoubleQuote)) {
      const auto family = csv_value_family(field);
      // Only numbers speak against a header; a date or a boolean in the first record leaves the
      // guess at true.
      if (family == "integer" || family == "float") {
        dialect.has_header = false;
        break;
      }
    }
  }
  return dialect;
}

// ---- white space ------------------------------------------------------------

bool csv_ends_inside_quotes(std::string_view r, char d, char q) {
  QuoteRule rule;
  // Only quotes can change the state, so LF bytes are skipped and the result of the call is not
  // needed. The text "a ends inside, a"b does not, since its quote is not at a field start.
  for (size_t k = 0; k < r.size(); ++k)
    if (r[k] == q) rule.ends_record(r.data(), k, d, q);
  return rule.inside;
}

// ---- column names -------------------------------------------------------------

std::vector<std::string> csv_header_names(const std::vector<std::string>& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  std::unordered_map<std::string, size_t> seen;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view name = trim_unicode_white_space(fields[i]);
    while (name.substr(0, 3) == "\xEF\xBB\xBF") name.remove_prefix(3);
    std::string base = name.empty() ? "column_" + std::to_string(i + 1) : std::string(name);
    // Counted per base name, blanks under their column_ name: a, b, a gives a, b, a_2.
    const size_t n = ++seen[base];
    names.push_back(n == 1 ? base : base + "_" + std::to_string(n));
  }
  return names;
}

std::vector<std::string> csv_default_column_names(size_t n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (size_t i = 1; i <= n; ++i) names.push_back("column_" + std::to_string(i));
  return names;
}

// ---- value families -------------------------------------------------------------
//
// A cell is classed after trimming white space at both ends:
//   null      empty, or nothing but white space
//   boolean   true, false, yes, no — in any letter case
//   integer   an optional sign (+ or -) and one or more ASCII digits
//   float     a decimal number with a fraction and/or an exponent: an optional
//             sign, digits with a point and optional fraction digits (or a
//             point and fraction digits alone), then an optional exponent
//             (e or E, optional sign, digits); also inf, infinity and nan in
//             any letter case, with an optional sign
//   temporal  ISO-8601: a date YYYY-MM-DD; a date-time, the date then T, t or
//             a blank and a time; or a time alone. A time is HH:MM or
//             HH:MM:SS with an optional fraction (.digits), followed by an
//             optional zone: Z, or +/- HH, HH:MM or HHMM. Months, days (for
//             the month, leap years counted), hours (0–23), minutes (0–59)
//             and seconds (0–60) must be in range.
//   string    everything else
// So the header guess (a number means no header), the filter's numeric and
// boolean comparisons and the export's JSON values all see one meaning.

namespace {

bool all_digits(std::string_view s) {
  // Refusing empty text keeps a lone sign from passing as an integer.
  if (s.empty()) return false;
  for (char c : s)
    if (!ascii_digit(c)) return false;
  return true;
}

// There is no limit on length, so an "integer" may not fit any machine type; code that converts
// one must handle overflow.
bool is_integer(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return all_digits(s);
}

bool is_float(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (ascii_iequal(s, "inf") || ascii_iequal(s, "infinity") || ascii_iequal(s, "nan")) return true;
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && ascii_digit(s[i])) ++i, ++int_digits;
  bool point = false, exponent = false;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++frac_digits;
  }
  // At least one digit on either side of the point: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
    exponent = true;
  }
  // Whole text must be used up, and plain digits are refused here because they belong to
  // is_integer.
  return i == s.size() && (point || exponent);
}

// The caller must first check the range with digits_at; nothing is checked here.
int number_at(std::string_view s, size_t pos, size_t len) {
  int v = 0;
  for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool digits_at(std::string_view s, size_t pos, size_t len) {
  if (pos + len > s.size()) return false;
  for (size_t i = pos; i < pos + len; ++i)
    if (!ascii_digit(s[i])) return false;
  return true;
}

bool is_date(std::string_view s) {
  // The length test comes first because the two index reads depend on it.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits_at(s, 0, 4) || !digits_at(s, 5, 2) || !digits_at(s, 8, 2)) return false;
  const int year = number_at(s, 0, 4), month = number_at(s, 5, 2), day = number_at(s, 8, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  // Century years are leap only when divisible by 400: 2000-02-29 passes, 1900-02-29 does not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool is_zone(std::string_view z) {
  if (z.empty()) return true;
  if (z == "Z" || z == "z") return true;
  if (z[0] != '+' && z[0] != '-') return false;
  z.remove_prefix(1);
  if (!digits_at(z, 0, 2) || number_at(z, 0, 2) > 23) return false;
  if (z.size() == 2) return true;
  size_t m = 2;
  // `m` is where the minutes start: 3 in "05:30", 2 in "0530". Other lengths are refused.
  if (z.size() == 5 && z[2] == ':')
    m = 3;
  else if (z.size() != 4)
    return false;
  return digits_at(z, m, 2) && number_at(z, m, 2) <= 59;
}

bool is_time(std::string_view s) {
  if (s.size() < 5 || s[2] != ':' || !digits_at(s, 0, 2) || !digits_at(s, 3, 2)) return false;
  if (number_at(s, 0, 2) > 23 || number_at(s, 3, 2) > 59) return false;
  size_t i = 5;
  if (i < s.size() && s[i] == ':') {
    if (!digits_at(s, i + 1, 2) || number_at(s, i + 1, 2) > 60) return false;
    // Steps over the colon and two digits. A fraction is looked for only after seconds, so
    // "12:30.5" reaches is_zone as ".5" and fails.
    i += 3;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t frac = 0;
      while (i < s.size() && ascii_digit(s[i])) ++i, ++frac;
      if (frac == 0) return false;
    }
  }
  return is_zone(s.substr(i));
}

bool is_temporal(std::string_view s) {
  // A valid time has a digit at index 4, so a dash there can only mean a date.
  if (s.size() >= 10 && s[4] == '-') {
    if (!is_date(s.substr(0, 10))) return false;
    if (s.size() == 10) return true;
    const char sep = s[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return false;
    return is_time(s.substr(11));
  }
  return is_time(s);
}

}  // namespace

// The views returned are of string literals and outlive `text`. csv_sniff_dialect compares with
// these spellings, so they must change together.
std::string_view csv_value_family(std::string_view text) {
  const std::string_view s = trim_unicode_white_space(text);
  if (s.empty()) return "null";
  if (ascii_iequal(s, "true") || ascii_iequal(s, "false") || ascii_iequal(s, "yes") || ascii_iequal(s, "no"))
    return "boolean";
  if (is_integer(s)) return "integer";
  if (is_float(s)) return "float";
  if (is_temporal(s)) return "temporal";
  return "string";
}

// ---- dialect arguments ----------------------------------------------------------

Result<std::optional<char>> dialect_byte_arg(const std::optional<std::string>& text, std::string_view what) {
  if (!text || text->empty()) return std::optional<char>();
  const char byte = (*text)[0];
  // Where char is signed, bytes from 0x80 up are negative and would pass this test without the
  // cast.
  if (static_cast<unsigned char>(byte) >= 0x80) {
    if (what == "quote")
      return fail("The quote must be an ASCII character, such as the double quote. Choose another one and try again.");
    return fail(
        "The delimiter must be an ASCII character, such as a comma, tab, semicolon or pipe. "
        "Choose another one and try again.");
  }
  // Only the first byte counts; any text after it is ignored.
  return std::optional<char>(byte);
}

std::string dialect_byte_text(char byte) {
  std::string out;
  // The cast keeps a high byte from turning negative: 0xE9 becomes U+00E9, two bytes in UTF-8.
  append_utf8(out, static_cast<unsigned char>(byte));
  return out;
}

}  // namespace fw::csv
