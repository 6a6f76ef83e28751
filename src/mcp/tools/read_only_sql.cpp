#include "mcp/tools/read_only_sql.hpp"

#include <algorithm>
#include <cctype>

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

Result<std::string> check_read_only_sql(std::string_view sql) {
  std::string cleaned;
  size_t start = 0;
  while (start <= sql.size()) {
    size_t end = sql.find('\n', start);
    std::string_view line = sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (size_t dash = line.find("--"); dash != std::string_view::npos) line = line.substr(0, dash);
    cleaned.append(line);
    cleaned += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string_view text = trim_ascii_white_space(trim_unicode_white_space(cleaned));
  while (!text.empty() && text.back() == ';') text = trim_ascii_white_space(text.substr(0, text.size() - 1));
  text = trim_unicode_white_space(text);
  if (text.empty()) return fail("Empty query.");
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      return fail("Send one statement at a time.");
    }
  }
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
