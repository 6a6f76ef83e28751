#include "mcp/tools/read_only_sql.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace fw::mcp {

namespace {

constexpr std::string_view kReadOnlyWords[] = {"select", "with",  "from",    "describe", "summarize",
                                               "show",   "pivot", "unpivot", "table",    "values"};

}  // namespace

namespace {

bool identifier_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The word that starts at `at` (letters, digits, underscores), or none.
std::string_view word_at(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
  return text.substr(at, end - at);
}

}  // namespace

std::string lowered_first_word(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (blank(text[at]) || text[at] == '(')) ++at;
  std::string_view word = word_at(text, at);
  // Not a word: what stands there up to the next blank, to name it.
  if (word.empty()) {
    size_t end = at;
    while (end < text.size() && !blank(text[end])) ++end;
    word = text.substr(at, end - at);
  }
  return ascii_lower(word);
}

std::string not_a_query(std::string_view word) {
  return "Only read-only queries are allowed here (SELECT, WITH, FROM, DESCRIBE, SUMMARIZE, SHOW, PIVOT); got " +
         std::string(word) + ". Use convert_file to write a file.";
}

namespace {

// The length of the dollar-quote tag ($$ or $name$) that starts at `at`, or 0.
size_t dollar_tag_length(std::string_view text, size_t at) {
  if (at > 0 && identifier_byte(text[at - 1])) return 0;  // part of a name such as a$b
  size_t i = at + 1;
  if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) return 0;  // a parameter such as $1
  while (i < text.size() && text[i] != '$' && identifier_byte(text[i])) ++i;
  if (i >= text.size() || text[i] != '$') return 0;
  return i + 1 - at;
}

// When a string, a quoted name or a dollar-quoted string starts at `at`:
// the place just past it (the end of the text when it is not closed); else 0.
size_t quoted_end(std::string_view sql, size_t at) {
  const char c = sql[at];
  const bool escaped = (c == 'E' || c == 'e') && at + 1 < sql.size() && sql[at + 1] == '\'' &&
                       (at == 0 || !identifier_byte(sql[at - 1]));
  if (c == '\'' || c == '"' || escaped) {
    const char quote = escaped ? '\'' : c;
    size_t j = at + (escaped ? 2 : 1);
    while (j < sql.size()) {
      if (escaped && sql[j] == '\\') {
        j += 2;
      } else if (sql[j] == quote) {
        if (j + 1 < sql.size() && sql[j + 1] == quote) {
          j += 2;  // a doubled quote stands for itself
        } else {
          return j + 1;
        }
      } else {
        ++j;
      }
    }
    return sql.size();
  }
  if (c == '$') {
    if (size_t tag = dollar_tag_length(sql, at)) {
      size_t close = sql.find(sql.substr(at, tag), at + tag);
      return close == std::string_view::npos ? sql.size() : close + tag;
    }
  }
  return 0;
}

// The text without its comments, and the places of the semicolons that
// stand outside strings, quoted names and comments. Comment marks are text
// inside '…' and E'…' strings, "…" names and $tag$…$tag$ strings; block
// comments nest, as in the database's own parser.
struct Scanned {
  std::string text;
  std::vector<size_t> semicolons;  // their places in `text`
};

Scanned strip_comments(std::string_view sql) {
  Scanned out;
  out.text.reserve(sql.size());
  size_t i = 0;
  const auto copy_until = [&](size_t end) {
    out.text.append(sql.substr(i, end - i));
    i = end;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t depth = 1;
      i += 2;
      while (i < sql.size() && depth > 0) {
        if (sql.compare(i, 2, "/*") == 0) {
          ++depth;
          i += 2;
        } else if (sql.compare(i, 2, "*/") == 0) {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
      out.text += ' ';
      continue;
    }
    if (c == ';') out.semicolons.push_back(out.text.size());
    if (size_t end = quoted_end(sql, i)) {
      copy_until(end);
      continue;
    }
    out.text += c;
    ++i;
  }
  return out;
}

// Reads the common table expressions of a WITH (comments already gone)
// from `at`, just past the word WITH, and answers where the statement that
// uses them starts, or nothing when they do not read as
//   [RECURSIVE] name [(columns)] [USING KEY (columns)] AS [[NOT] MATERIALIZED] (query) [, …]
class WithReader {
 public:
  explicit WithReader(std::string_view text) : text_(text) {}

  // The queries of the expressions, read by statement_after.
  std::vector<std::string_view> bodies;

  std::optional<size_t> statement_after(size_t at) {
    at_ = at;
    if (word_is("recursive")) take_word();
    do {
      if (!take_name()) return std::nullopt;
      if (next_is('(') && !take_group()) return std::nullopt;
      if (word_is("using")) {
        take_word();
        if (!word_is("key")) return std::nullopt;
        take_word();
        if (!take_group()) return std::nullopt;
      }
      if (!word_is("as")) return std::nullopt;
      take_word();
      if (word_is("not")) take_word();
      if (word_is("materialized")) take_word();
      skip_blanks();
      const size_t open = at_;
      if (!take_group()) return std::nullopt;
      bodies.push_back(text_.substr(open + 1, at_ - open - 2));
    } while (take_char(','));
    skip_blanks();
    return at_;
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && blank(text_[at_])) ++at_;
  }
  bool next_is(char c) {
    skip_blanks();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool take_char(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }
  bool word_is(std::string_view lowered) {
    skip_blanks();
    return ascii_iequal(word_at(text_, at_), lowered);
  }
  void take_word() { at_ += word_at(text_, at_).size(); }
  // A name: a word, or a quoted name.
  bool take_name() {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == '"') {
      at_ = quoted_end(text_, at_);
      return true;
    }
    const size_t length = word_at(text_, at_).size();
    at_ += length;
    return length > 0;
  }
  // A parenthesised group, with the strings and quoted names inside it.
  bool take_group() {
    if (!take_char('(')) return false;
    size_t depth = 1;
    while (at_ < text_.size()) {
      if (size_t end = quoted_end(text_, at_)) {
        at_ = end;
        continue;
      }
      const char c = text_[at_++];
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return true;
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

bool read_only_word(std::string_view word) {
  return std::find(std::begin(kReadOnlyWords), std::end(kReadOnlyWords), word) != std::end(kReadOnlyWords);
}

// Expressions of a WITH inside those of another, at most.
constexpr int kMaxWithDepth = 32;

// The first word of a statement that is no query, or none. A WITH is judged
// by its expressions' queries and the statement that uses them.
std::optional<std::string> refused_word(std::string_view statement, int depth) {
  const std::string word = lowered_first_word(statement);
  if (!read_only_word(word)) return word;
  if (word != "with") return std::nullopt;
  if (depth >= kMaxWithDepth) return word;
  const size_t with_at = statement.find_first_not_of(" \t\r\n\f\v(");
  WithReader reader(statement);
  const std::optional<size_t> after = reader.statement_after(with_at + word.size());
  if (!after) return word;
  for (std::string_view body : reader.bodies)
    if (auto refused = refused_word(body, depth + 1)) return refused;
  return refused_word(statement.substr(*after), depth + 1);
}

}  // namespace

Result<std::string> check_read_only_sql(std::string_view sql) {
  Scanned scanned = strip_comments(sql);
  std::string_view text = trim_ascii_white_space(trim_unicode_white_space(scanned.text));
  while (!text.empty() && text.back() == ';') text = trim_ascii_white_space(text.substr(0, text.size() - 1));
  text = trim_unicode_white_space(text);
  if (text.empty()) return fail("Empty query.");
  const size_t end = static_cast<size_t>(text.data() - scanned.text.data()) + text.size();
  if (!scanned.semicolons.empty() && scanned.semicolons.front() < end) return fail("Send one statement at a time.");
  if (auto word = refused_word(text, 0)) return fail(not_a_query(*word));
  return std::string(text);
}

Result<std::string> copy_format_options(std::string_view destination) {
  const std::string lower = ascii_lower(destination);
  const auto ends = [&](std::string_view end) {
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
  };
  if (ends(".parquet")) return std::string("FORMAT parquet, COMPRESSION zstd");
  if (ends(".csv")) return std::string("FORMAT csv, HEADER true");
  if (ends(".jsonl") || ends(".ndjson")) return std::string("FORMAT json");
  if (ends(".json")) return std::string("FORMAT json, ARRAY true");
  return fail("The destination must end in .csv, .parquet, .jsonl or .json.");
}

}  // namespace fw::mcp
