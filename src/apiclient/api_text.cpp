#include "apiclient/api_text.hpp"

namespace fw::apiclient {

Utf8Check check_utf8(std::string_view s) {
  Utf8Check r;
  if (is_valid_utf8(s)) {
    r.valid_up_to = s.size();
    return r;
  }
  size_t i = 0;
  const size_t n = s.size();
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t width = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      width = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      width = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      width = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      r.valid = false;
      r.valid_up_to = i;
      r.error_len = 1;
      return r;
    }
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= n) {  // ends inside the character
        r.valid = false;
        r.valid_up_to = i;
        return r;
      }
      unsigned char d = b(i + k);
      bool ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xbf);
      if (!ok) {
        r.valid = false;
        r.valid_up_to = i;
        r.error_len = k;
        return r;
      }
    }
    i += width;
  }
  r.valid_up_to = n;
  return r;
}

bool is_text_content_type(std::optional<std::string_view> content_type, std::string_view first_bytes) {
  if (content_type) {
    std::string ct(*content_type);
    for (auto& ch : ct)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ct.starts_with("text/")) return true;
    static constexpr std::string_view kWords[] = {"json",     "xml",     "javascript",   "x-www-form-urlencoded",
                                                  "yaml",     "graphql", "event-stream", "csv",
                                                  "x-ndjson", "html"};
    for (auto w : kWords)
      if (ct.find(w) != std::string::npos) return true;
    return false;
  }
  if (check_utf8(first_bytes).valid) return true;
  if (first_bytes.size() < 4) return false;
  return check_utf8(first_bytes.substr(0, first_bytes.size() - 3)).valid;
}

std::string decode_text_chunk(std::string& held, std::string_view bytes) {
  held.append(bytes);
  Utf8Check c = check_utf8(held);
  std::string text;
  if (c.valid) {
    text.swap(held);
  } else if (!c.error_len) {
    text = held.substr(0, c.valid_up_to);
    held.erase(0, c.valid_up_to);
  } else {
    text = utf8_lossy(held);
    held.clear();
  }
  return text;
}

}  // namespace fw::apiclient
