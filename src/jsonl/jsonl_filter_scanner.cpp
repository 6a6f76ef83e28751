// The raw member scanner: JSON text checked and walked without building a
// document, and the bad-lines rule on top of it.
#include <cstring>

#include "jsonl/jsonl_filter.hpp"
#include "jsonl/jsonl_filter_internal.hpp"
#include "jsonl/jsonl_json.hpp"

namespace fw::jsonl {

bool Scanner::skip_value(const char*& p, const char* end, size_t depth, size_t limit) {
  stack_.clear();
  for (;;) {
    // A value starts at p.
    if (p >= end) return false;
    const char c = *p;
    if (c == '{' || c == '[') {
      if (depth + stack_.size() >= limit) return false;
      const char close = c == '{' ? '}' : ']';
      stack_.push_back(close);
      ++p;
      skip_json_space(p, end);
      if (p < end && *p == close) {
        ++p;
        stack_.pop_back();
      } else {
        if (close == '}' && !member_head(p, end)) return false;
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
      if (stack_.empty()) return true;
      skip_json_space(p, end);
      if (p >= end) return false;
      if (*p == ',') {
        ++p;
        skip_json_space(p, end);
        if (stack_.back() == '}' && !member_head(p, end)) return false;
        break;
      }
      if (*p != stack_.back()) return false;
      ++p;
      stack_.pop_back();
    }
  }
}

bool Scanner::is_one_value(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  skip_json_space(p, end);
  if (!skip_value(p, end, 0, kUnlimited)) return false;
  skip_json_space(p, end);
  return p == end;
}

// A member's value: strings and numbers, by far the most common, without
// the container machinery.
bool Scanner::skip_member_value(const char*& p, const char* end) {
  if (p < end) {
    const char c = *p;
    if (c == '"') return skip_json_string(p, end);
    if (c == '-' || (c >= '0' && c <= '9')) return skip_json_number(p, end);
  }
  return skip_value(p, end, 1, kMaxJsonDepth);
}

// A key, its colon and the white space before the value.
bool Scanner::member_head(const char*& p, const char* end) {
  if (p >= end || *p != '"' || !skip_json_string(p, end)) return false;
  skip_json_space(p, end);
  if (p >= end || *p != ':') return false;
  ++p;
  skip_json_space(p, end);
  return true;
}

bool Scanner::read_object(std::string_view text, std::vector<Member>& out) {
  out.clear();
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
      Member m;
      m.key = std::string_view(key_start + 1, static_cast<size_t>(p - key_start - 2));
      m.escaped = std::memchr(m.key.data(), '\\', m.key.size()) != nullptr;
      skip_json_space(p, end);
      if (p >= end || *p != ':') return false;
      ++p;
      skip_json_space(p, end);
      const char* value_start = p;
      if (!skip_member_value(p, end)) return false;
      m.value = std::string_view(value_start, static_cast<size_t>(p - value_start));
      out.push_back(m);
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
  skip_json_space(p, end);
  return p == end;
}

bool jsonl_is_bad_line(std::string_view line) {
  Scanner scanner;
  return !scanner.is_one_value(line);
}

}  // namespace fw::jsonl
