// The raw member scanner: JSON text checked and walked without building a
// document, and the bad-lines rule on top of it.
#include <cstring>

#include "jsonl/jsonl_filter.hpp"
#include "jsonl/jsonl_filter_internal.hpp"
#include "jsonl/jsonl_json.hpp"

namespace fw::jsonl {

bool Scanner::is_one_value(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  skip_json_space(p, end);
  if (!skip_json_value(p, end, 0, kUnlimited, stack_)) return false;
  skip_json_space(p, end);
  return p == end;
}

bool Scanner::read_object(std::string_view text, std::vector<Member>& out) {
  out.clear();
  return walk_json_object(text, true, stack_, [&](std::string_view raw_key, std::string_view value) {
    const std::string_view key = raw_key.substr(1, raw_key.size() - 2);
    out.push_back(Member{key, std::memchr(key.data(), '\\', key.size()) != nullptr, value});
  });
}

bool jsonl_is_bad_line(std::string_view line) {
  Scanner scanner;
  return !scanner.is_one_value(line);
}

}  // namespace fw::jsonl
