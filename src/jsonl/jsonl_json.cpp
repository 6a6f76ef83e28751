#include "jsonl/jsonl_json.hpp"

#include "app/text.hpp"

namespace fw::jsonl {

namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_space(const char*& p, const char* end) {
  while (p < end && is_space(*p)) ++p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Past a valid string starting at the opening quote; false when invalid.
bool skip_string(const char*& p, const char* end) {
  ++p;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (++p >= end) return false;
      char e = *p;
      if (e == 'u') {
        if (end - p < 5) return false;
        for (int i = 1; i <= 4; ++i)
          if (hex_value(p[i]) < 0) return false;
        p += 5;
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
    }
    ++p;
  }
  return false;
}

bool skip_number(const char*& p, const char* end) {
  if (p < end && *p == '-') ++p;
  if (p >= end || !is_digit(*p)) return false;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  return true;
}

bool skip_literal(const char*& p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
  p += word.size();
  return true;
}

bool skip_value(const char*& p, const char* end, int depth);

bool skip_container(const char*& p, const char* end, int depth, char close, bool object) {
  if (depth >= kMaxJsonDepth) return false;
  ++p;
  skip_space(p, end);
  if (p < end && *p == close) {
    ++p;
    return true;
  }
  while (p < end) {
    if (object) {
      if (*p != '"' || !skip_string(p, end)) return false;
      skip_space(p, end);
      if (p >= end || *p != ':') return false;
      ++p;
      skip_space(p, end);
    }
    if (!skip_value(p, end, depth + 1)) return false;
    skip_space(p, end);
    if (p >= end) return false;
    if (*p == ',') {
      ++p;
      skip_space(p, end);
      continue;
    }
    if (*p == close) {
      ++p;
      return true;
    }
    return false;
  }
  return false;
}

bool skip_value(const char*& p, const char* end, int depth) {
  if (p >= end) return false;
  switch (*p) {
    case '"': return skip_string(p, end);
    case '{': return skip_container(p, end, depth, '}', true);
    case '[': return skip_container(p, end, depth, ']', false);
    case 't': return skip_literal(p, end, "true");
    case 'f': return skip_literal(p, end, "false");
    case 'n': return skip_literal(p, end, "null");
    default: return skip_number(p, end);
  }
}

}  // namespace

std::string_view trim_json_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> decode_json_string(std::string_view quoted) {
  const char* p = quoted.data();
  const char* end = p + quoted.size();
  if (p >= end || *p != '"' || !skip_string(p, end) || p != end) return std::nullopt;
  std::string out;
  out.reserve(quoted.size());
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = quoted[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto read4 = [&](size_t at) {
          uint32_t v = 0;
          for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<uint32_t>(hex_value(quoted[at + k]));
          return v;
        };
        uint32_t cp = read4(i + 1);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < quoted.size() && quoted[i + 1] == '\\' && quoted[i + 2] == 'u') {
          uint32_t lo = read4(i + 3);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
        append_utf8(out, cp);
        break;
      }
      default: out += e; break;  // " \ /
    }
  }
  return out;
}

std::optional<std::vector<RawMember>> read_object_members(std::string_view text, bool whole) {
  const char* p = text.data();
  const char* end = p + text.size();
  skip_space(p, end);
  if (p >= end || *p != '{') return std::nullopt;
  std::vector<RawMember> members;
  ++p;
  skip_space(p, end);
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p >= end || *p != '"') return std::nullopt;
      const char* key_start = p;
      if (!skip_string(p, end)) return std::nullopt;
      std::string_view raw_key(key_start, static_cast<size_t>(p - key_start));
      skip_space(p, end);
      if (p >= end || *p != ':') return std::nullopt;
      ++p;
      skip_space(p, end);
      const char* value_start = p;
      if (!skip_value(p, end, 1)) return std::nullopt;
      RawMember m;
      if (raw_key.find('\\') == std::string_view::npos) {
        m.key.assign(raw_key.substr(1, raw_key.size() - 2));
      } else {
        m.key = *decode_json_string(raw_key);
      }
      m.value = std::string_view(value_start, static_cast<size_t>(p - value_start));
      members.push_back(std::move(m));
      skip_space(p, end);
      if (p >= end) return std::nullopt;
      if (*p == ',') {
        ++p;
        skip_space(p, end);
        continue;
      }
      if (*p == '}') {
        ++p;
        break;
      }
      return std::nullopt;
    }
  }
  if (whole) {
    skip_space(p, end);
    if (p != end) return std::nullopt;
  }
  return members;
}

std::string_view jsonl_value_family(std::string_view raw) {
  while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
  if (raw.empty()) return "string";
  char c = raw.front();
  if (c == '-' || is_digit(c)) {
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
    found = find_last(*inner, path[i]);
  }
  return found;
}

std::optional<std::string_view> json_lookup_path_in_text(std::string_view text, const std::vector<std::string>& path) {
  auto members = read_object_members(text, true);
  if (!members) return std::nullopt;
  return json_lookup_path(*members, path);
}

}  // namespace fw::jsonl
