/*
 * Splits a text into lines and each line into words at Unicode white space, copies the white space
 * through and rewrites the words that look like credentials. A flag carried from word to word
 * within a line says that the next word is the value of a secret name. Redaction comes before the
 * final cut, so the cut works on text already rewritten.
 */
#include "mcp/redact.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/secret_names.hpp"
#include "base/utf8.hpp"
#include "http/url.hpp"

namespace fw::mcp {

namespace {

constexpr std::string_view kHidden = "[hidden]";

std::string_view strip(std::string_view text, std::string_view chars, bool front, bool back) {
  while (front && !text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (back && !text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// The name part of a word: without surrounding quotes, commas and braces,
// then without trailing colons, then without surrounding double quotes.
std::string_view word_key(std::string_view word) {
  // For example "Password": loses its leading quote, then its colon, then the closing quote that
  // the colon had covered, leaving Password.
  std::string_view key = strip(word, "\"',{}", true, true);
  key = strip(key, ":", false, true);
  return strip(key, "\"", true, true);
}

void redact_assignment(std::string_view part, std::string& out) {
  size_t eq = part.find('=');
  if (eq == std::string_view::npos || !looks_like_secret_name(part.substr(0, eq))) {
    out += part;
    return;
  }
  std::string_view value = part.substr(eq + 1);
  // A quoted or bare value starting with {{ is a vault reference and stays readable.
  if (value.empty() || strip(value, "\"'", true, true).starts_with("{{")) {
    out += part;
    return;
  }
  out += part.substr(0, eq + 1);
  out += kHidden;
}

void redact_word(bool& hide_next, std::string_view word, std::string& out) {
  // Two spaces in a row give an empty word; returning here keeps hide_next set for the real value.
  if (word.empty()) return;
  std::string_view key = word_key(word);
  if (!hide_next) {
    // --password and Password: announce a value in the next word, while --password=abc carries its
    // own and goes to the split below, giving --password=[hidden].
    if ((word.ends_with(':') || word.starts_with('-')) && word.find('=') == std::string_view::npos &&
        looks_like_secret_name(key)) {
      hide_next = true;
      out += word;
      return;
    }
    std::string_view rest = word;
    if (size_t scheme = word.find("://"); scheme != std::string_view::npos) {
      size_t start = scheme;
      while (start > 0 && (ascii_letter(word[start - 1]) || ascii_digit(word[start - 1]) || word[start - 1] == '+' ||
                           word[start - 1] == '-' || word[start - 1] == '.'))
        --start;
      const http::AuthoritySpan span = http::authority_span(word.substr(start));
      std::string_view userinfo = word.substr(start + span.begin, span.host_begin - span.begin);
      if (!userinfo.empty() && userinfo.find("{{") == std::string_view::npos) {
        out += word.substr(0, start + span.begin);
        out += kHidden;
        rest = word.substr(start + span.host_begin - 1);
      }
    }
    size_t start = 0;
    // Runs one step past the end so that the last piece, which has no separator after it, is
    // handled too.
    for (size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || rest[i] == '&' || rest[i] == '?') {
        redact_assignment(rest.substr(start, i - start), out);
        if (i < rest.size()) out += rest[i];
        start = i + 1;
      }
    }
    return;
  }
  if (word.find("{{") != std::string_view::npos) {
    hide_next = false;
    out += word;
    return;
  }
  std::string scheme = ascii_lower(key);
  // In Authorization: Bearer abc the scheme word is kept and hide_next stays set, so abc is what
  // gets hidden.
  if (scheme == "basic" || scheme == "token" || scheme == "bearer") {
    out += word;
    return;
  }
  hide_next = false;
  if (word.ends_with(','))
    out += "\"[hidden]\",";
  else if (word.starts_with('"'))
    out += "\"[hidden]\"";
  else
    out += kHidden;
}

}  // namespace

std::string redact_for_log(std::string_view text) {
  std::string out;
  // A UTF-8 character takes at most four bytes, so four times the limit holds any result of that
  // many characters.
  out.reserve(std::min(text.size(), kRedactedCharLimit * 4));
  size_t line_start = 0;
  while (line_start < text.size()) {
    size_t line_end = text.find('\n', line_start);
    line_end = line_end == std::string_view::npos ? text.size() : line_end + 1;
    std::string_view line = text.substr(line_start, line_end - line_start);
    bool hide_next = false;
    size_t word_start = 0;
    size_t pos = 0;
    while (pos < line.size()) {
      const Utf8Char c = decode_utf8(line, pos);
      // A decoded length of 0 still counts as one byte, so the scan moves on.
      const size_t n = std::max<size_t>(1, c.length);
      if (c.length > 0 && is_unicode_white_space(c.code_point)) {
        redact_word(hide_next, line.substr(word_start, pos - word_start), out);
        out += line.substr(pos, n);
        word_start = pos + n;
      }
      pos += n;
    }
    redact_word(hide_next, line.substr(word_start), out);
    line_start = line_end;
    // Enough output for the cut: further lines could only be dropped.
    if (out.size() > kRedactedCharLimit * 4) break;
  }
  return std::string(first_utf8_chars(out, kRedactedCharLimit));
}

}  // namespace fw::mcp
