#pragma once
// A raw reader of JSON objects for the JSONL viewer's hot paths: members
// come back as their key and the raw text of their value, so a cell shows a
// number or a nested value exactly as the line wrote it, and nested objects
// are read only along a looked-up path.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::jsonl {

// Deeper nesting than this is not read as JSON.
inline constexpr int kMaxJsonDepth = 128;

// Pieces of a JSON reader over raw bytes, shared by the cell reader and the
// filter's line scanner. Each checks what it passes and moves `p` past it;
// false (with `p` somewhere inside) when the text is not valid there.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline void skip_json_space(const char*& p, const char* end) {
  while (p < end && is_json_space(*p)) ++p;
}
// The first quote, backslash or control byte at or after `p` (or `end`):
// the end of a run of a string's plain bytes.
const char* json_string_plain_end(const char* p, const char* end);
// What is wrong with a string where its reading stopped.
enum class JsonStringFault : uint8_t {
  None,           // valid: `p` is past the closing quote
  End,            // the text ended inside it (`p` at the end)
  Control,        // a raw control byte (`p` at it)
  Escape,         // a backslash before a letter no escape has (`p` at the letter)
  UnicodeEscape,  // a \u without four hex digits (`p` at the u)
};
// A string, from its opening quote: the one reader of a string's syntax.
JsonStringFault read_json_string(const char*& p, const char* end);
inline bool skip_json_string(const char*& p, const char* end) {
  return read_json_string(p, end) == JsonStringFault::None;
}
bool skip_json_number(const char*& p, const char* end);
// A bare word: true, false or null.
bool skip_json_word(const char*& p, const char* end, std::string_view word);
// Past one valid value at `p` (no white space before it). Open containers
// are kept in `closers` (their closing brackets, emptied first), so deep
// nesting costs no recursion; a container opened at a nesting depth of
// `limit` or more (`depth` is that of the value itself) is refused.
bool skip_json_value(const char*& p, const char* end, size_t depth, size_t limit, std::string& closers);

// Walks `text` as one JSON object, checking all of it (nested values down
// to kMaxJsonDepth, `closers` as in skip_json_value), and hands each
// member's raw key (a valid JSON string, quotes and escapes as written) and
// the raw text of its value to `visit`, in document order. With `whole`,
// only white space may follow the object. False when it is not an object or
// not valid JSON (members met before the fault were visited).
template <class Visit>
bool walk_json_object(std::string_view text, bool whole, std::string& closers, Visit&& visit) {
  const char* p = text.data();
  const char* end = p + text.size();
  skip_json_space(p, end);
  if (p >= end || *p != '{') return false;
  ++p;
  skip_json_space(p, end);
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p >= end || *p != '"') return false;
      const char* key_start = p;
      if (!skip_json_string(p, end)) return false;
      const std::string_view raw_key(key_start, static_cast<size_t>(p - key_start));
      skip_json_space(p, end);
      if (p >= end || *p != ':') return false;
      ++p;
      skip_json_space(p, end);
      const char* value_start = p;
      if (!skip_json_value(p, end, 1, kMaxJsonDepth, closers)) return false;
      visit(raw_key, std::string_view(value_start, static_cast<size_t>(p - value_start)));
      skip_json_space(p, end);
      if (p >= end) return false;
      if (*p == ',') {
        ++p;
        skip_json_space(p, end);
        continue;
      }
      if (*p == '}') {
        ++p;
        break;
      }
      return false;
    }
  }
  if (whole) {
    skip_json_space(p, end);
    if (p != end) return false;
  }
  return true;
}
// Decodes the inside of a valid JSON string (no quotes) into `out`:
// escapes resolved, surrogate pairs joined, a lone surrogate as U+FFFD.
// False when it met a lone surrogate.
bool decode_json_string_into(std::string_view inner, std::string& out);

struct RawMember {
  std::string key;         // decoded
  std::string_view value;  // raw text of the value, into the read text
};

// Walks `text` as one JSON object, checking all of it, and hands each
// member's raw key (a valid JSON string, its quotes and escapes as written)
// and the raw text of its value to `visit`, in document order. With
// `whole`, only white space may follow the object. False when it is not an
// object or not valid JSON (members met before the fault were visited).
bool visit_members(std::string_view text, bool whole,
                   const std::function<void(std::string_view raw_key, std::string_view value)>& visit);
// A raw key of visit_members decoded: `scratch` holds it when it has
// escapes, and the answer views either `scratch` or the raw key.
std::string_view decoded_key(std::string_view raw_key, std::string& scratch);

// Reads `text` as one JSON object (the whole value is checked). With
// `whole`, only white space may follow it; otherwise what follows its
// closing brace is not examined. Nothing when it is not an object or not
// valid JSON.
std::optional<std::vector<RawMember>> read_object_members(std::string_view text, bool whole);

// Decodes a quoted JSON string (escapes resolved, surrogate pairs joined).
std::optional<std::string> decode_json_string(std::string_view quoted);
// The same, but none when an escape is half of a surrogate pair or the
// decoded text is not UTF-8: only a string that stands for exactly one text.
std::optional<std::string> decode_exact_json_string(std::string_view quoted);

std::string_view trim_json_space(std::string_view text);

// The kind word of a raw value: "null", "boolean", "integer", "float",
// "string" or "nested", judged by its first character.
std::string_view jsonl_value_family(std::string_view raw);

// The text a cell shows for a raw value: strings decoded, null as nothing,
// everything else as written.
std::optional<std::string> json_cell_text(std::string_view raw);

// The raw value at a path of keys (the last of repeated keys counts);
// nothing for an empty path, a missing key or a step into a non-object.
std::optional<std::string_view> json_lookup_path(const std::vector<RawMember>& members,
                                                 const std::vector<std::string>& path);
// The same from a line's text; text that is not one JSON object finds nothing.
std::optional<std::string_view> json_lookup_path_in_text(std::string_view text, const std::vector<std::string>& path);

// How many leading bytes of `inner`, a piece of a JSON string's inside that
// starts outside an escape, decode_json_string_into decodes as the whole
// string would: all but an escape its end cuts off, and (unless `inner` is
// the string's last piece) but a \u escape of a high surrogate whose low
// half may follow past the end. A string read in pieces goes on from there.
// Safe on any bytes: an escape of bad digits counts as whole, and the last
// piece of a valid string is decoded whole.
size_t json_string_decodable_prefix(std::string_view inner, bool last);

}  // namespace fw::jsonl
