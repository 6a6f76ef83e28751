#include "jsonl/jsonl_columns.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "base/grouped.hpp"
#include "jsonl/jsonl_json.hpp"
#include "viewer/page.hpp"

namespace fw::jsonl {

namespace {

// Per column name during a sample.
struct Accumulator {
  std::vector<std::string_view> kinds;  // distinct, in order of first sight (static words)
  uint64_t first_seen = 0;
  uint64_t count = 0;
};

struct Flattener {
  unsigned depth;
  std::unordered_map<std::string, Accumulator> acc;
  uint64_t next_seen = 0;
  std::string name;       // the key stack joined with "."
  bool too_wide = false;  // a name past kMaxColumns came; the sample stops

  void flatten(std::string_view text, unsigned level) {
    auto members = read_object_members(text, false);
    if (!members) return;
    for (const RawMember& m : *members) {
      if (too_wide) return;
      const size_t mark = name.size();
      if (mark) name += '.';
      name += m.key;
      std::string_view raw = trim_json_space(m.value);
      if (!raw.empty() && raw.front() == '{' && level + 1 < depth) {
        flatten(raw, level + 1);
      } else {
        auto it = acc.find(name);
        if (it == acc.end()) {
          if (acc.size() == kMaxColumns) {
            too_wide = true;
            return;
          }
          it = acc.try_emplace(name).first;
          it->second.first_seen = next_seen++;
        }
        ++it->second.count;
        std::string_view kind = jsonl_value_family(raw);
        if (std::find(it->second.kinds.begin(), it->second.kinds.end(), kind) == it->second.kinds.end())
          it->second.kinds.push_back(kind);
      }
      name.resize(mark);
    }
  }
};

std::vector<std::string> split_dots(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

unsigned clamp_flatten_depth(uint64_t depth) {
  return static_cast<unsigned>(std::clamp<uint64_t>(depth, 1, kMaxFlattenDepth));
}

Result<SchemaResult> jsonl_columns_from_lines(const std::vector<std::optional<std::string>>& lines, unsigned depth) {
  Flattener f{clamp_flatten_depth(depth), {}, 0, {}};
  SchemaResult out;
  for (const auto& line : lines) {
    if (!line || trim_json_space(*line).empty()) continue;
    ++out.sampled;
    f.flatten(*line, 0);
    if (f.too_wide)
      return fail("The sampled lines of this file name more than " + grouped_digits(kMaxColumns) +
                  " columns; the viewer opens files of up to " + grouped_digits(kMaxColumns) +
                  ". Read it as JSON or as text instead.");
  }
  std::vector<std::pair<const std::string*, const Accumulator*>> order;
  order.reserve(f.acc.size());
  for (const auto& [name, acc] : f.acc) order.emplace_back(&name, &acc);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.second->first_seen < b.second->first_seen; });
  for (const auto& [name, acc] : order) {
    JsonlColumn c;
    c.index = out.columns.size();
    c.name = *name;
    c.path = split_dots(*name);
    for (std::string_view k : acc->kinds) c.observed_types.emplace_back(k);
    std::sort(c.observed_types.begin(), c.observed_types.end());
    for (size_t i = 0; i < c.observed_types.size(); ++i) {
      if (i) c.data_type += " | ";
      c.data_type += c.observed_types[i];
    }
    auto non_null = viewer::skip_null_values(c.observed_types);
    c.family = non_null.empty() ? "null" : non_null.size() == 1 ? non_null[0] : "mixed";
    c.present = acc->count;
    c.sampled = out.sampled;
    out.columns.push_back(std::move(c));
  }
  return out;
}

}  // namespace fw::jsonl
