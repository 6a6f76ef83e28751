/*
 * Checks, walks and decodes JSON directly on its bytes, without building a tree. The low-level
 * steps take a cursor by reference and move it past what they have checked; walk_json_object
 * strings them together, and the member readers and path lookups run on top of it. Checking comes
 * before decoding: the decoder relies on its input having passed read_json_string. Values are
 * handed on as views into the caller's text, which must outlive them, and no state is kept between
 * calls.
 */
#include "jsonl/jsonl_json.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace fw::jsonl {

const char* json_string_plain_end(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time while none of them is a quote, a backslash or a
  // control byte: the common run of plain text.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i ctrl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // There is no unsigned "less than" for bytes in SSE2, so the control test uses a maximum:
    // max(x, 0x1F) equals 0x1F exactly when x is at most 0x1F. A line feed (0x0A) hits, while A
    // (0x41) and a UTF-8 byte such as 0xC3 keep their own value and do not.
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(x, ctrl), ctrl));
    const int mask = _mm_movemask_epi8(hit);
    // Bit i of the mask stands for byte p[i], so the lowest set bit is the first hit: a mask of
    // binary 101000 answers p + 3.
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

// The byte at `p` is passed without a look, so callers test for the opening quote first. Bytes
// from 0x80 up go through as plain text; whether they form UTF-8 is not checked here.
JsonStringFault read_json_string(const char*& p, const char* end) {
  ++p;
  for (;;) {
    p = json_string_plain_end(p, end);
    if (p >= end) return JsonStringFault::End;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return JsonStringFault::None;
    }
    if (c < 0x20) return JsonStringFault::Control;
    if (c == '\\') {
      if (++p >= end) return JsonStringFault::End;
      const char e = *p;
      if (e == 'u') {
        if (end - p < 5) return JsonStringFault::UnicodeEscape;
        for (int i = 1; i <= 4; ++i)
          if (hex_digit_value(p[i]) < 0) return JsonStringFault::UnicodeEscape;
        p += 5;
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
        return JsonStringFault::Escape;
    }
    // Only a two-byte escape gets here, with `p` on its letter. Stepping over the letter keeps an
    // escaped quote or backslash from being taken for the end of the string or the start of
    // another escape.
    ++p;
  }
}

bool skip_json_number(const char*& p, const char* end) {
  if (p < end && *p == '-') ++p;
  if (p >= end || !ascii_digit(*p)) return false;
  // A leading zero stands alone. For 012 this answers true with `p` at the 1, and the text is
  // refused by the caller, which finds neither a comma nor a closing bracket there.
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && ascii_digit(*p)) ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !ascii_digit(*p)) return false;
    while (p < end && ascii_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !ascii_digit(*p)) return false;
    while (p < end && ascii_digit(*p)) ++p;
  }
  return true;
}

bool skip_json_word(const char*& p, const char* end, std::string_view word) {
  // The length is compared first so that memcmp stays inside the text. What follows the word is
  // left to the caller: for nullx, `p` stops at the x.
  if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  p += word.size();
  return true;
}

bool decode_json_string_into(std::string_view inner, std::string& out) {
  out.clear();
  bool whole = true;
  for (size_t i = 0; i < inner.size(); ++i) {
    // The plain run up to the next escape goes in at once.
    const void* escape = std::memchr(inner.data() + i, '\\', inner.size() - i);
    const size_t next = escape ? static_cast<size_t>(static_cast<const char*>(escape) - inner.data()) : inner.size();
    out.append(inner.data() + i, next - i);
    i = next;
    if (i == inner.size()) break;
    // Reads past the backslash without a bounds test, which holds because a checked string never
    // ends in half an escape.
    const char e = inner[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto read4 = [&](size_t at) {
          uint32_t v = 0;
          for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<uint32_t>(hex_digit_value(inner[at + k]));
          return v;
        };
        uint32_t cp = read4(i + 1);
        // `i` is now on the last digit, as each case must leave it on the last byte of its escape:
        // the loop's own ++i does the final step.
        i += 4;
        if (is_high_surrogate(cp) && i + 6 < inner.size() && inner[i + 1] == '\\' && inner[i + 2] == 'u') {
          const uint32_t lo = read4(i + 3);
          if (is_low_surrogate(lo)) {
            cp = join_surrogates(cp, lo);
            i += 6;
          }
        }
        if (is_high_surrogate(cp) || is_low_surrogate(cp)) {
          cp = 0xFFFD;
          whole = false;
        }
        append_utf8(out, cp);
        break;
      }
      // A quote, a backslash or a slash, which stand for themselves.
      default:
        out += e;
        break;
    }
  }
  return whole;
}

namespace {

// A key, its colon and the white space before the value.
bool skip_member_head(const char*& p, const char* end) {
  if (p >= end || *p != '"' || !skip_json_string(p, end)) return false;
  skip_json_space(p, end);
  if (p >= end || *p != ':') return false;
  ++p;
  skip_json_space(p, end);
  return true;
}

}  // namespace

bool skip_json_value(const char*& p, const char* end, size_t depth, size_t limit, std::string& closers) {
  // Strings and numbers, by far the most common values, go without the
  // container machinery.
  if (p >= end) return false;
  if (*p == '"') return skip_json_string(p, end);
  if (*p == '-' || ascii_digit(*p)) return skip_json_number(p, end);
  closers.clear();
  // Each round begins at the start of a value. Opening a non-empty container only pushes its
  // closer and goes round again for the first element; a finished value falls through to the inner
  // loop. For {"a":[1,2]} that is: push }, pass the key, push ], pass 1, the comma and 2, then pop
  // ] and }.
  for (;;) {
    // A value starts at p.
    if (p >= end) return false;
    const char c = *p;
    if (c == '{' || c == '[') {
      // walk_json_object passes a depth of 1 and a limit of 128, so a member's value may nest 127
      // containers and the 128th is refused.
      if (depth + closers.size() >= limit) return false;
      const char close = c == '{' ? '}' : ']';
      closers.push_back(close);
      ++p;
      skip_json_space(p, end);
      // An empty container is accepted only here, directly after its opening bracket. After a
      // comma another element must follow, so [1,] fails.
      if (p < end && *p == close) {
        ++p;
        closers.pop_back();
      } else {
        if (close == '}' && !skip_member_head(p, end)) return false;
        continue;
      }
    } else if (c == '"') {
      if (!skip_json_string(p, end)) return false;
    } else if (c == 't') {
      if (!skip_json_word(p, end, "true")) return false;
    } else if (c == 'f') {
      if (!skip_json_word(p, end, "false")) return false;
    } else if (c == 'n') {
      if (!skip_json_word(p, end, "null")) return false;
    } else if (!skip_json_number(p, end)) {
      return false;
    }
    // After a value: close containers or move to the next element.
    for (;;) {
      // Tested before white space is skipped, so `p` stops right behind the value and the raw text
      // cut from it has no trailing blanks.
      if (closers.empty()) return true;
      skip_json_space(p, end);
      if (p >= end) return false;
      if (*p == ',') {
        ++p;
        skip_json_space(p, end);
        if (closers.back() == '}' && !skip_member_head(p, end)) return false;
        break;
      }
      if (*p != closers.back()) return false;
      ++p;
      closers.pop_back();
    }
  }
}

std::string_view trim_json_space(std::string_view text) { return trim_any(text, " \t\n\r"); }

namespace {

// Also demands that the closing quote is the last byte. The length is then at least 2, so
// substr(1, size - 2) in the callers cannot wrap round.
bool is_one_json_string(std::string_view quoted) {
  const char* p = quoted.data();
  const char* end = p + quoted.size();
  return p < end && *p == '"' && skip_json_string(p, end) && p == end;
}

}  // namespace

std::optional<std::string> decode_json_string(std::string_view quoted) {
  if (!is_one_json_string(quoted)) return std::nullopt;
  std::string out;
  decode_json_string_into(quoted.substr(1, quoted.size() - 2), out);
  return out;
}

std::optional<std::string> decode_exact_json_string(std::string_view quoted) {
  if (!is_one_json_string(quoted)) return std::nullopt;
  std::string out;
  // Both tests are needed: a lone surrogate has already become a valid U+FFFD, which the UTF-8
  // test would pass, while malformed raw bytes are copied through without the decoder noticing.
  if (!decode_json_string_into(quoted.substr(1, quoted.size() - 2), out) || !is_valid_utf8(out)) return std::nullopt;
  return out;
}

namespace {

// A raw key (a valid JSON string) decoded; only keys with escapes are
// decoded through a copy.
std::string decoded_key(std::string_view raw_key) {
  if (raw_key.find('\\') == std::string_view::npos) return std::string(raw_key.substr(1, raw_key.size() - 2));
  return *decode_json_string(raw_key);
}

bool key_is(std::string_view raw_key, const std::string& key) {
  if (raw_key.find('\\') == std::string_view::npos) return raw_key.substr(1, raw_key.size() - 2) == key;
  // An escape stands for at least one byte in at most 12 of the raw key
  // (\\uD83D\\uDE00 is 4 bytes): a key far longer than `key` is not decoded.
  if (raw_key.size() > 2 + 6 * key.size() + 6) return false;
  return decoded_key(raw_key) == key;
}

}  // namespace

bool visit_members(std::string_view text, bool whole,
                   const std::function<void(std::string_view raw_key, std::string_view value)>& visit) {
  std::string closers;
  return walk_json_object(text, whole, closers, visit);
}

std::string_view decoded_key(std::string_view raw_key, std::string& scratch) {
  if (raw_key.find('\\') == std::string_view::npos) return raw_key.substr(1, raw_key.size() - 2);
  decode_json_string_into(raw_key.substr(1, raw_key.size() - 2), scratch);
  return scratch;
}

std::optional<std::vector<RawMember>> read_object_members(std::string_view text, bool whole) {
  std::vector<RawMember> members;
  std::string closers;
  const bool valid = walk_json_object(text, whole, closers, [&](std::string_view raw_key, std::string_view value) {
    // Repeated keys are all kept, in document order, which find_last depends on.
    members.push_back(RawMember{decoded_key(raw_key), value});
  });
  if (!valid) return std::nullopt;
  return members;
}

// Nothing but a number is looked at past its first character, so the value should already have
// been checked: nope would count as "null". 1e3 is a "float", and blank text a "string".
std::string_view jsonl_value_family(std::string_view raw) {
  while (!raw.empty() && is_json_space(raw.front())) raw.remove_prefix(1);
  if (raw.empty()) return "string";
  char c = raw.front();
  if (c == '-' || ascii_digit(c)) {
    raw = trim_json_space(raw);
    return raw.find_first_of(".eE") != std::string_view::npos ? "float" : "integer";
  }
  if (c == '[' || c == '{') return "nested";
  if (c == 't' || c == 'f') return "boolean";
  if (c == 'n') return "null";
  return "string";
}

std::optional<std::string> json_cell_text(std::string_view raw) {
  raw = trim_json_space(raw);
  if (raw.empty()) return std::string();
  if (raw.front() == '"') {
    // A string that does not decode is shown as written, quotes included.
    if (auto decoded = decode_json_string(raw)) return decoded;
    return std::string(raw);
  }
  if (raw == "null") return std::nullopt;
  return std::string(raw);
}

namespace {
std::optional<std::string_view> find_last(const std::vector<RawMember>& members, const std::string& key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return it->value;
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> json_lookup_path(const std::vector<RawMember>& members,
                                                 const std::vector<std::string>& path) {
  if (path.empty()) return std::nullopt;
  auto found = find_last(members, path[0]);
  for (size_t i = 1; found && i < path.size(); ++i) {
    auto inner = read_object_members(*found, true);
    if (!inner) return std::nullopt;
    // `inner` is gone after this step, but `found` views the original text and not the list, so it
    // stays valid.
    found = find_last(*inner, path[i]);
  }
  return found;
}

std::optional<std::string_view> json_lookup_path_in_text(std::string_view text, const std::vector<std::string>& path) {
  // One walk per step that keeps only the last member with the key, so a
  // line of millions of members is looked up without a list of them.
  if (path.empty()) return std::nullopt;
  std::optional<std::string_view> found = text;
  std::string closers;
  for (size_t i = 0; found && i < path.size(); ++i) {
    std::optional<std::string_view> last;
    // The walk goes on after a match, because a later member with the same key replaces it and a
    // fault further on must still make the lookup find nothing.
    if (!walk_json_object(*found, true, closers, [&](std::string_view raw_key, std::string_view value) {
          if (key_is(raw_key, path[i])) last = value;
        }))
      return std::nullopt;
    found = last;
  }
  return found;
}

size_t json_string_decodable_prefix(std::string_view inner, bool last) {
  size_t at = 0;
  for (;;) {
    const void* hit = std::memchr(inner.data() + at, '\\', inner.size() - at);
    if (!hit) return inner.size();
    const size_t escape = static_cast<size_t>(static_cast<const char*>(hit) - inner.data());
    if (escape + 2 > inner.size()) return escape;
    if (inner[escape + 1] != 'u') {
      // Passes both bytes, so that the second backslash of an escaped backslash is not read as the
      // start of an escape.
      at = escape + 2;
      continue;
    }
    if (escape + 6 > inner.size()) return escape;
    uint32_t unit = 0;
    for (size_t k = 2; k < 6; ++k)
      unit = unit * 16 + static_cast<uint32_t>(std::max(hex_digit_value(inner[escape + k]), 0));
    // A high half is joined with a \\u escape right after it: both go in
    // one piece.
    if (!last && is_high_surrogate(unit) && escape + 12 > inner.size()) return escape;
    at = escape + 6;
  }
}

}  // namespace fw::jsonl
