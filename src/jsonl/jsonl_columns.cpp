#include "jsonl/jsonl_columns.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/grouped.hpp"
#include "base/utf8.hpp"
#include "jsonl/jsonl_json.hpp"
#include "viewer/page.hpp"

namespace fw::jsonl {

namespace {

// The kinds of value a sample can meet, as bits of a mask.
constexpr std::string_view kKinds[] = {"boolean", "float", "integer", "nested", "null", "string"};  // byte order

uint8_t kind_bit(std::string_view kind) {
  for (size_t k = 0; k < std::size(kKinds); ++k)
    if (kKinds[k] == kind) return static_cast<uint8_t>(1u << k);
  return 0;
}

// Per column during a sample.
struct Accumulator {
  uint8_t kinds = 0;  // the kinds seen, bits of kKinds
  uint64_t count = 0;
};

// A column's path as one text, each key its length (4 bytes) and its bytes,
// so that a member is looked up with no copy of its keys.
void push_key(std::string& encoded, std::string_view key) {
  const auto n = static_cast<uint32_t>(key.size());
  encoded.append(reinterpret_cast<const char*>(&n), sizeof n);
  encoded.append(key);
}

std::vector<std::string> decoded_path(std::string_view encoded) {
  std::vector<std::string> path;
  while (encoded.size() >= sizeof(uint32_t)) {
    uint32_t n = 0;
    std::memcpy(&n, encoded.data(), sizeof n);
    path.emplace_back(encoded.substr(sizeof n, n));
    encoded.remove_prefix(sizeof n + n);
  }
  return path;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct Flattener {
  unsigned depth;
  // The accumulators by encoded path, and their paths in order of first
  // sight (the map's nodes stay where they are).
  std::unordered_map<std::string, Accumulator, TextHash, std::equal_to<>> acc;
  std::vector<std::pair<const std::string*, const Accumulator*>> order;
  std::string keys;  // the encoded key stack
  std::string scratch;
  bool too_wide = false;  // a column past kMaxColumns came; the sample stops

  void flatten(std::string_view text, unsigned level) {
    // A line read as an object: its members were all visited only when
    // it is one, so the members of a broken line are counted from a copy
    // made once it has proven whole.
    std::vector<std::pair<std::string_view, std::string_view>> members;
    if (!visit_members(text, false,
                       [&](std::string_view raw_key, std::string_view value) { members.emplace_back(raw_key, value); }))
      return;
    for (const auto& [raw_key, value] : members) {
      if (too_wide) return;
      const size_t mark = keys.size();
      push_key(keys, decoded_key(raw_key, scratch));
      std::string_view raw = trim_json_space(value);
      if (!raw.empty() && raw.front() == '{' && level + 1 < depth) {
        flatten(raw, level + 1);
      } else {
        auto it = acc.find(std::string_view(keys));
        if (it == acc.end()) {
          if (acc.size() == kMaxColumns) {
            too_wide = true;
            return;
          }
          it = acc.try_emplace(keys).first;
          order.emplace_back(&it->first, &it->second);
        }
        ++it->second.count;
        it->second.kinds |= kind_bit(jsonl_value_family(raw));
      }
      keys.resize(mark);
    }
  }
};

// A key that reads back as itself after a "." in a label.
bool stands_bare(const std::string& key) { return !key.empty() && key.find_first_of(".[]\"") == std::string::npos; }

}  // namespace

std::string jsonl_path_name(const std::vector<std::string>& path) {
  std::string name;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) name += '.';
    name += path[i];
  }
  return name;
}

unsigned clamp_flatten_depth(uint64_t depth) {
  return static_cast<unsigned>(std::clamp<uint64_t>(depth, 1, kMaxFlattenDepth));
}

Result<SchemaResult> jsonl_columns_from_lines(const std::vector<std::optional<std::string>>& lines, unsigned depth) {
  Flattener f{clamp_flatten_depth(depth), {}, {}, {}, {}, false};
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
  out.columns.reserve(f.order.size());
  for (const auto& [path, acc] : f.order) {
    JsonlColumn c;
    c.index = out.columns.size();
    c.path = decoded_path(*path);
    c.name = jsonl_path_name(c.path);
    for (size_t k = 0; k < std::size(kKinds); ++k)
      if (acc->kinds & (1u << k)) c.observed_types.emplace_back(kKinds[k]);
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

SampleLineCut::SampleLineCut(bool page) : page_(page) {}

void SampleLineCut::leave_out(uint64_t bytes) {
  if (!page_ || bytes == 0) return;
  if (cuts_.empty() || cuts_.back().first != out_.size()) cuts_.emplace_back(out_.size(), 0);
  cuts_.back().second += bytes;
}

uint64_t SampleLineCut::line_offset(uint64_t offset) const {
  uint64_t left_out = 0;
  for (auto it = cuts_.begin(); it != cuts_.end() && it->first <= offset; ++it) left_out += it->second;
  return offset + left_out;
}

void SampleLineCut::add(std::string_view piece) {
  for (size_t i = 0; i < piece.size(); ++i) {
    if (mode_ == Mode::kValueString && escape_ == 0 && (!keeping_ || string_bytes_ >= kPageStringBytes)) {
      // Plain bytes of a string that is not kept are passed over at once.
      const auto stop =
          static_cast<size_t>(json_string_plain_end(piece.data() + i, piece.data() + piece.size()) - piece.data());
      leave_out(stop - i);
      i = stop;
      if (i == piece.size()) break;
    }
    const char c = piece[i];
    switch (mode_) {
      case Mode::kStart:
        if (is_json_space(c)) {
          leave_out();
          break;
        }
        if (c != '{') {
          mode_ = Mode::kBad;
          return;
        }
        mode_ = Mode::kOutside;
        outside(c);
        break;
      case Mode::kOutside:
        outside(c);
        break;
      case Mode::kKey:
        // Copied whole: the key names the column. Its escapes are checked
        // when the stand-in is read.
        out_ += c;
        if (key_escape_)
          key_escape_ = false;
        else if (c == '\\')
          key_escape_ = true;
        else if (c == '"')
          mode_ = Mode::kOutside;
        break;
      case Mode::kValueString:
        value_string(c);
        break;
      case Mode::kDone:
        // A page reads the line whole: only white space may follow.
        if (page_ && !is_json_space(c)) mode_ = Mode::kBad;
        if (page_) break;
        return;
      case Mode::kBad:
        return;
    }
  }
}

void SampleLineCut::value_string(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (c == '"' && escape_ == 0) {
    out_ += '"';
    mode_ = Mode::kOutside;
    return;
  }
  // A page keeps the string's start, cut where no escape is begun.
  if (escape_ == 0 && string_bytes_ >= kPageStringBytes) keeping_ = false;
  if (keeping_) {
    out_ += c;
    ++string_bytes_;
  } else {
    leave_out();
  }
  if (escape_ == 1) {
    if (c == 'u')
      escape_ = 2;
    else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't')
      escape_ = 0;
    else
      mode_ = Mode::kBad;
  } else if (escape_ >= 2) {
    if (hex_digit_value(c) < 0) mode_ = Mode::kBad;
    escape_ = escape_ == 5 ? 0 : escape_ + 1;
  } else if (c == '\\') {
    escape_ = 1;
  } else if (u < 0x20) {
    mode_ = Mode::kBad;
  }
}

void SampleLineCut::outside(char c) {
  const char kind = is_json_space(c) ? 's' : ascii_digit(c) ? 'd' : ascii_letter(c) ? 'l' : 'o';
  run_bytes_ = kind == run_ ? run_bytes_ + 1 : 1;
  run_ = kind;
  switch (c) {
    case '"':
      out_ += c;
      mode_ = expect_key_ ? Mode::kKey : Mode::kValueString;
      expect_key_ = false;
      string_bytes_ = 0;
      keeping_ = page_;
      run_ = 0;
      return;
    case '{':
    case '[':
      // Nesting past the reader's bound fails the line as it fails there.
      if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
        mode_ = Mode::kBad;
        return;
      }
      open_.push_back(c == '{');
      expect_key_ = c == '{';
      out_ += c;
      run_ = 0;
      return;
    case '}':
    case ']':
      open_.pop_back();
      expect_key_ = false;
      out_ += c;
      run_ = 0;
      if (open_.empty()) mode_ = Mode::kDone;
      return;
    case ',':
      expect_key_ = open_.back();
      break;
    case ':':
      expect_key_ = false;
      break;
    default:
      break;
  }
  // No literal has six letters in a row ("false" has five) and no valid
  // text three other bytes (",-1"): longer runs fail the line. More digits
  // only make a number longer, and white space is one.
  if ((kind == 'l' && run_bytes_ > 5) || (kind == 'o' && run_bytes_ > 2)) {
    mode_ = Mode::kBad;
    return;
  }
  if (page_) {
    if ((kind == 's' || kind == 'd') && run_bytes_ > kPageStringBytes)
      leave_out();
    else
      out_ += c;
    return;
  }
  if ((kind == 's' && run_bytes_ > 1) || (kind == 'd' && run_bytes_ > 2)) return;
  out_ += kind == 's' ? ' ' : c;
}

std::string SampleLineCut::finish() { return utf8_lossy(finish_bytes()); }

std::string SampleLineCut::finish_bytes() {
  if (mode_ == Mode::kBad || (page_ && mode_ != Mode::kDone)) {
    cuts_.clear();
    return mode_ == Mode::kStart ? std::string() : "x";
  }
  return std::move(out_);
}

size_t JsonlPathHash::operator()(const std::vector<std::string>& path) const noexcept {
  size_t h = path.size();
  for (const std::string& key : path) h = h * 1099511628211ULL ^ std::hash<std::string>{}(key);
  return h;
}

std::vector<std::string> jsonl_column_labels(const std::vector<JsonlColumn>& columns) {
  std::unordered_map<std::string_view, size_t> uses;
  for (const JsonlColumn& c : columns) ++uses[c.name];
  std::vector<std::string> labels;
  labels.reserve(columns.size());
  for (const JsonlColumn& c : columns) {
    if (uses[c.name] < 2) {
      labels.push_back(c.name);
      continue;
    }
    std::string label;
    for (const std::string& key : c.path) {
      if (stands_bare(key)) {
        if (!label.empty()) label += '.';
        label += key;
      } else {
        label += '[';
        append_json_string(label, key);
        label += ']';
      }
    }
    labels.push_back(std::move(label));
  }
  return labels;
}

}  // namespace fw::jsonl
