#include "base/utf8.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/path_text.hpp"

namespace fw {

namespace {

// Length of the valid UTF-8 sequence at `p` (1–4), or 0 when the bytes there
// do not start one; `max_prefix` is set to the length of the longest valid
// prefix, which is replaced by a single U+FFFD, and `cut` (when given) tells
// whether that prefix was cut off by the end of the bytes.
size_t utf8_sequence(const unsigned char* p, size_t left, size_t& max_prefix, bool* cut = nullptr) {
  const unsigned char c = p[0];
  max_prefix = 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= left) {
      if (cut) *cut = true;
      return 0;
    }
    const unsigned char x = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    max_prefix = i + 1;
  }
  return need;
}

// Length of the run of ASCII bytes at the start of `data`: 32 bytes a step
// while the run lasts, then 8, then one.
size_t ascii_prefix(const char* data, size_t size) {
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
  }
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

}  // namespace

// Our own check rather than a library's: a library validator that dispatches
// through process-wide objects aborts a thread still validating while those
// objects are destroyed at exit.
bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0, prefix = 0;
  while (i < n) {
    i += ascii_prefix(bytes.data() + i, n - i);
    if (i >= n) break;
    const size_t len = utf8_sequence(p + i, n - i, prefix);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t ascii = ascii_prefix(bytes.data() + i, bytes.size() - i);
    size_t j = i + ascii;
    // Extend over valid multi-byte sequences too, so valid text is copied in
    // one piece.
    size_t prefix = 0;
    while (j < bytes.size()) {
      if (p[j] < 0x80) {
        ++j;
        continue;
      }
      const size_t len = utf8_sequence(p + j, bytes.size() - j, prefix);
      if (len == 0) break;
      j += len;
    }
    out.append(bytes.data() + i, j - i);
    if (j >= bytes.size()) break;
    out.append("\xEF\xBF\xBD");
    i = j + prefix;
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

Utf8Char decode_utf8(std::string_view bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  size_t prefix = 0;
  const size_t length = utf8_sequence(p, bytes.size() - at, prefix);
  if (length == 0) return {};
  if (length == 1) return {p[0], 1};
  char32_t cp = p[0] & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return {cp, length};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

template <bool kBigEndian>
bool append_utf16_in(std::string& out, const unsigned char* p, size_t units) {
  const auto unit = [p](size_t k) -> char32_t {
    return kBigEndian ? (char32_t{p[2 * k]} << 8) | p[2 * k + 1] : p[2 * k] | (char32_t{p[2 * k + 1]} << 8);
  };
  bool whole = true;
  for (size_t k = 0; k < units; ++k) {
    const char32_t u = unit(k);
    if (u < 0x80) {
      out += static_cast<char>(u);
      continue;
    }
    if (is_high_surrogate(u) && k + 1 < units && is_low_surrogate(unit(k + 1))) {
      append_utf8(out, join_surrogates(u, unit(k + 1)));
      ++k;
      continue;
    }
    if (is_high_surrogate(u) || is_low_surrogate(u)) {
      append_utf8(out, 0xFFFD);
      whole = false;
      continue;
    }
    append_utf8(out, u);
  }
  return whole;
}

}  // namespace

bool append_utf16(std::string& out, std::string_view bytes, bool big_endian) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t units = bytes.size() / 2;
  bool whole = big_endian ? append_utf16_in<true>(out, p, units) : append_utf16_in<false>(out, p, units);
  if (bytes.size() % 2) {
    out.append("\xEF\xBF\xBD");
    whole = false;
  }
  return whole;
}

std::string take_whole_utf8(std::string& held, std::string_view bytes) {
  held.append(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(held.data());
  const size_t n = held.size();
  size_t i = 0;
  while (i < n) {
    i += ascii_prefix(held.data() + i, n - i);
    if (i >= n) break;
    size_t prefix = 0;
    bool cut = false;
    const size_t length = utf8_sequence(p + i, n - i, prefix, &cut);
    if (length > 0) {
      i += length;
      continue;
    }
    if (cut) break;  // an unfinished character at the end waits for the rest
    std::string out = utf8_lossy(held);
    held.clear();
    return out;
  }
  std::string out = held.substr(0, i);
  held.erase(0, i);
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

}  // namespace

// ASCII bytes are judged as they are, without decoding: most texts begin
// and end with one.
std::string_view trim_unicode_white_space_start(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto b = static_cast<unsigned char>(text[begin]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      ++begin;
      continue;
    }
    const Utf8Char c = decode_utf8(text, begin);
    if (c.length == 0 || !is_unicode_white_space(c.code_point)) break;
    begin += c.length;
  }
  return text.substr(begin);
}

std::string_view trim_unicode_white_space_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      --end;
      continue;
    }
    // Back to the start of the last character: at most three continuation
    // bytes before it.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = decode_utf8(text, start);
    if (c.length != end - start || !is_unicode_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  return trim_unicode_white_space_end(trim_unicode_white_space_start(text));
}

size_t utf8_char_count(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string_view first_utf8_chars(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) i += std::max<size_t>(1, decode_utf8(text, i).length);
  return text.substr(0, i);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace fw
