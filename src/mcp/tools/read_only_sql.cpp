#include "mcp/tools/read_only_sql.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace fw::mcp {

namespace {

constexpr std::string_view kReadOnlyWords[] = {"select", "with",  "from",    "describe", "summarize",
                                               "show",   "pivot", "unpivot", "table",    "values"};

}  // namespace

std::string lowered_first_word(std::string_view text) {
  size_t word_end = 0;
  while (word_end < text.size() && !std::isspace(static_cast<unsigned char>(text[word_end]))) ++word_end;
  std::string word = ascii_lower(text.substr(0, word_end));
  word.erase(0, word.find_first_not_of('('));
  return word;
}

std::string not_a_query(std::string_view word) {
  return "Only read-only queries are allowed here (SELECT, WITH, FROM, DESCRIBE, SUMMARIZE, SHOW, PIVOT); got " +
         std::string(word) + ". Use convert_file to write a file.";
}

namespace {

bool identifier_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// The length of the dollar-quote tag ($$ or $name$) that starts at `at`, or 0.
size_t dollar_tag_length(std::string_view text, size_t at) {
  if (at > 0 && identifier_byte(text[at - 1])) return 0;  // part of a name such as a$b
  size_t i = at + 1;
  if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) return 0;  // a parameter such as $1
  while (i < text.size() && text[i] != '$' && identifier_byte(text[i])) ++i;
  if (i >= text.size() || text[i] != '$') return 0;
  return i + 1 - at;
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
    const bool escaped =
        (c == 'E' || c == 'e') && i + 1 < sql.size() && sql[i + 1] == '\'' && (i == 0 || !identifier_byte(sql[i - 1]));
    if (c == '\'' || c == '"' || escaped) {
      const char quote = escaped ? '\'' : c;
      size_t j = i + (escaped ? 2 : 1);
      while (j < sql.size()) {
        if (escaped && sql[j] == '\\') {
          j += 2;
        } else if (sql[j] == quote) {
          if (j + 1 < sql.size() && sql[j + 1] == quote) {
            j += 2;  // a doubled quote stands for itself
          } else {
            ++j;
            break;
          }
        } else {
          ++j;
        }
      }
      copy_until(std::min(j, sql.size()));
      continue;
    }
    if (c == '$') {
      if (size_t tag = dollar_tag_length(sql, i)) {
        size_t close = sql.find(sql.substr(i, tag), i + tag);
        copy_until(close == std::string_view::npos ? sql.size() : close + tag);
        continue;
      }
    }
    out.text += c;
    ++i;
  }
  return out;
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
  const std::string word = lowered_first_word(text);
  if (std::find(std::begin(kReadOnlyWords), std::end(kReadOnlyWords), word) == std::end(kReadOnlyWords))
    return fail(not_a_query(word));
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
