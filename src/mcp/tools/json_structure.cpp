/*
 * Describes the structure of one JSON document in a single streaming pass, without holding the
 * document in memory. The parser sends events to StructureWalk, which keeps a stack of open
 * containers and adds counts, sizes, ranges and samples to a table with one entry per path. If a
 * JSON pointer is given, the value it leads to is built in memory as the events pass, then
 * recorded as if it had been streamed. Depth and path limits bound the table, and
 * describe_json_stream turns the result into the answer. The tool function opens the shared file,
 * sets the limits and owns the stream.
 */
#include "mcp/tools/json_structure.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "app/json_reader.hpp"
#include "base/utf8.hpp"
#include "mcp/params/data_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "mcp/tools/shared_folders.hpp"

namespace fw::mcp {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr size_t kNestingLimit = 128;
constexpr size_t kSampleChars = 60;

// What was seen at one path, over all its occurrences. The optional fields stay empty until a
// first value arrives, so a real 0 is never confused with "nothing seen". The lengths are for
// arrays and objects only; strings add samples instead.
struct PathStats {
  std::string path;
  uint64_t count = 0;
  std::map<std::string, uint64_t> types;
  std::optional<uint64_t> min_len, max_len;
  std::optional<double> min, max;
  std::vector<std::string> samples;
};

// Plain identifiers give "$.name"; any other key is quoted, as in $["my key"] or $["a.b"]. The
// quoting keeps a key that contains dots or brackets from looking like a deeper path or like the
// "[]" of array items.
std::string json_path_step(const std::string& parent, const std::string& key) {
  const auto ident_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  bool plain = !key.empty() && ident_start(key[0]) &&
               std::all_of(key.begin(), key.end(), [&](char c) { return ident_start(c) || (c >= '0' && c <= '9'); });
  if (plain) return parent + "." + key;
  return parent + "[" + json(key).dump(-1, ' ', false, json::error_handler_t::replace) + "]";
}

// Expects a pointer that starts with "/", which is why scanning begins at 1. Empty tokens are
// kept, since "" is a valid key: "/a//b" gives "a", "" and "b".
std::vector<std::string> split_json_pointer(const std::string& pointer) {
  std::vector<std::string> tokens;
  size_t start = 1;
  while (true) {
    size_t slash = pointer.find('/', start);
    std::string token = pointer.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // "~1" must be replaced before "~0": "~01" stands for the key "~1", and the other order would
    // turn it into "/". Stepping past each replacement keeps its output from being read as a new
    // escape.
    for (size_t at = 0; (at = token.find("~1", at)) != std::string::npos; ++at) token.replace(at, 2, "/");
    for (size_t at = 0; (at = token.find("~0", at)) != std::string::npos; ++at) token.replace(at, 2, "~");
    tokens.push_back(std::move(token));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return tokens;
}

// One open container outside a capture. For an array, count is the index of the next item; for an
// object, the number of keys so far. In both cases it is the container's size by the time it
// closes.
struct Frame {
  std::string path;
  uint64_t depth = 0;
  std::optional<size_t> tracked;  // pointer tokens matched on the way here
  bool is_array = false;
  bool recorded = true;  // false: a container skipped unread
  uint64_t count = 0;
  // Built once when an array opens, so that its items need not build the same text again.
  std::string items_path;
  std::string key;
};

// Handles each value in one of three ways: it joins the capture while capture_ is not empty, is
// passed over when it lies too deep, or is recorded in the table. A callback that returns false
// stops the parse, with the reason left in error.
class StructureWalk : public nlohmann::json_sax<json> {
 public:
  StructureWalk(uint64_t max_depth, uint64_t max_paths, std::optional<std::vector<std::string>> tokens)
      : max_depth_(max_depth), max_paths_(max_paths), tokens_(std::move(tokens)) {}

  std::string error;
  bool paths_truncated = false;
  std::optional<json> captured;
  std::vector<PathStats> table;

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  // JSON text has no binary values; the interface merely requires this override.
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    if (!capture_.empty()) {
      // Only the innermost open container can receive a key, so the last slot is the one to set.
      capture_keys_.back() = k;
      return true;
    }
    Frame& top = frames_.back();
    // Keys are counted here and array items in next_place, so an object's size is right even when
    // its values are skipped.
    ++top.count;
    top.key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    const std::string_view what = ex.what();
    // In strict mode the parser reports this when a second value follows the first, as in {"a":1}
    // and {"a":2} on two lines. The test relies on the wording of the library's message, so check
    // it when the library is updated.
    if (what.find("; expected end of input") != std::string_view::npos)
      error = "More than one JSON value: this looks like JSON Lines. Use describe_file or query_files for it.";
    else
      error = "Not valid JSON: " + fw::json::plain_parse_failure(what) + ". Check the text near that place.";
    return false;
  }

 private:
  struct Place {
    std::string path;
    uint64_t depth = 0;
    std::optional<size_t> tracked;
    bool skipped = false;
  };

  // Where the next value of the stream sits.
  Place next_place() {
    if (frames_.empty()) return {"$", 0, size_t{0}, false};
    Frame& top = frames_.back();
    // A container at max_depth_ is itself recorded, but its children are not. Array items are
    // still counted so that its size stays right. No pointer progress is handed on, so a target
    // below the limit is not found.
    if (!top.recorded || top.depth >= max_depth_) {
      if (top.is_array) ++top.count;
      return {"", 0, std::nullopt, true};
    }
    Place place;
    place.depth = top.depth + 1;
    std::string token;
    if (top.is_array) {
      token = std::to_string(top.count);
      place.path = top.items_path;
      ++top.count;
    } else {
      token = top.key;
      place.path = json_path_step(top.path, top.key);
    }
    // Progress continues only from a parent that matched in full. For /items/0/name the root has 0
    // matches, "items" makes 1, the first item 2 and "name" 3, which equals the token count and
    // marks the target. Indexes are compared as text, so "01" does not match item 1.
    if (top.tracked && tokens_ && *top.tracked < tokens_->size() && (*tokens_)[*top.tracked] == token)
      place.tracked = *top.tracked + 1;
    return place;
  }

  bool at_target(const Place& place) const { return place.tracked && tokens_ && *place.tracked == tokens_->size(); }

  // Assigning by key means that the last of several equal keys wins inside a captured object.
  void add_to_capture(json value) {
    json& parent = *capture_.back();
    if (parent.is_array())
      parent.push_back(std::move(value));
    else
      parent[capture_keys_.back()] = std::move(value);
  }

  bool scalar(json value) {
    if (!capture_.empty()) {
      add_to_capture(std::move(value));
      return true;
    }
    Place place = next_place();
    if (place.skipped) return true;
    if (at_target(place)) {
      // Recording must come before the value is moved away.
      record_json_value(place.path, place.depth, value);
      captured = std::move(value);
      return true;
    }
    path_stats_entry(place.path);
    record_scalar(place.path, value);
    return true;
  }

  bool open(bool is_array) {
    if (!capture_.empty()) {
      // The frames above the target and the containers inside it share one nesting limit. The
      // subtraction cannot wrap, because a capture only starts while fewer frames than the limit
      // are open.
      if (capture_.size() >= kNestingLimit - frames_.size()) return too_deep();
      json& parent = *capture_.back();
      json* child;
      if (parent.is_array()) {
        parent.push_back(is_array ? json::array() : json::object());
        child = &parent.back();
      } else {
        child = &(parent[capture_keys_.back()] = is_array ? json::array() : json::object());
      }
      capture_.push_back(child);
      capture_keys_.emplace_back();
      return true;
    }
    Place place = next_place();
    // A skipped container still gets a frame, so that its closing event has something to pop. With
    // recorded false, next_place skips everything inside it too.
    if (place.skipped) {
      Frame frame;
      frame.recorded = false;
      frame.is_array = is_array;
      frames_.push_back(std::move(frame));
      return true;
    }
    // Counted before the target test so that the root of a capture is included; close() takes it
    // off again in both cases.
    if (++walked_ >= kNestingLimit) return too_deep();
    if (at_target(place)) {
      capture_root_ = is_array ? json::array() : json::object();
      capture_place_ = place;
      capture_.push_back(&capture_root_);
      capture_keys_.emplace_back();
      return true;
    }
    // Reserves the entry when the container opens, although it is counted only on closing. This
    // lists a parent before its children, keeps "$" first in the table, and stops the children
    // from using up the last free entry.
    path_stats_entry(place.path);
    Frame frame;
    frame.path = place.path;
    frame.depth = place.depth;
    frame.tracked = place.tracked;
    frame.is_array = is_array;
    if (is_array) frame.items_path = frame.path + "[]";
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    if (!capture_.empty()) {
      capture_.pop_back();
      capture_keys_.pop_back();
      // Inner captured containers record nothing when they close; once the outermost one ends, the
      // whole tree is recorded in one go, before the move empties it.
      if (capture_.empty()) {
        --walked_;
        record_json_value(capture_place_.path, capture_place_.depth, capture_root_);
        captured = std::move(capture_root_);
      }
      return true;
    }
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    // Skipped containers were never added to walked_, so they must leave before the decrement.
    if (!frame.recorded) return true;
    --walked_;
    if (PathStats* entry = count_json_type(frame.path, frame.is_array ? "array" : "object")) sizes(*entry, frame.count);
    return true;
  }

  bool too_deep() {
    error = "Not valid JSON: the document nests deeper than " + std::to_string(kNestingLimit) + " levels.";
    return false;
  }

  PathStats* path_stats_entry(const std::string& path) {
    // Paths already in the table keep counting after the limit is reached; only new ones are
    // dropped. The index holds positions because growing the table moves its entries, so a
    // returned pointer is good only until the next path is added.
    if (auto it = index_.find(path); it != index_.end()) return &table[it->second];
    if (table.size() >= max_paths_) {
      paths_truncated = true;
      return nullptr;
    }
    index_.emplace(path, table.size());
    table.push_back(PathStats{path, 0, {}, {}, {}, {}, {}, {}});
    return &table.back();
  }

  // Returns null when the table is full and the path is new, so callers have to test it before
  // adding details.
  PathStats* count_json_type(const std::string& path, const std::string& type) {
    PathStats* entry = path_stats_entry(path);
    if (!entry) return nullptr;
    ++entry->count;
    ++entry->types[type];
    return entry;
  }

  static void sizes(PathStats& entry, uint64_t n) {
    entry.min_len = entry.min_len ? std::min(*entry.min_len, n) : n;
    entry.max_len = entry.max_len ? std::max(*entry.max_len, n) : n;
  }

  void record_scalar(const std::string& path, const json& value) {
    if (value.is_null()) {
      count_json_type(path, "null");
    } else if (value.is_boolean()) {
      count_json_type(path, "boolean");
    } else if (value.is_number()) {
      PathStats* entry = count_json_type(path, "number");
      if (!entry) return;
      // Integers beyond 2^53 may be rounded here, so their minimum and maximum can be approximate.
      double x = value.get<double>();
      entry->min = entry->min ? std::min(*entry->min, x) : x;
      entry->max = entry->max ? std::max(*entry->max, x) : x;
    } else if (value.is_string()) {
      PathStats* entry = count_json_type(path, "string");
      // The string has been counted by now; just the samples stop at three.
      if (!entry || entry->samples.size() >= 3) return;
      const std::string& s = value.get_ref<const std::string&>();
      std::string sample(first_utf8_chars(s, kSampleChars));
      if (sample.size() < s.size()) sample += "\u2026";
      // Compares the shortened texts, so long strings that share their first 60 characters give
      // one sample.
      if (std::find(entry->samples.begin(), entry->samples.end(), sample) == entry->samples.end())
        entry->samples.push_back(std::move(sample));
    }
  }

  // Records a captured tree the way the stream would have, with the same depth rule: a value at
  // max_depth_ is counted but its children are not. The captured value itself stays complete.
  void record_json_value(const std::string& path, uint64_t depth, const json& value) {
    if (value.is_array()) {
      if (PathStats* entry = count_json_type(path, "array")) sizes(*entry, value.size());
      if (depth < max_depth_) {
        const std::string items = path + "[]";
        for (const auto& item : value) record_json_value(items, depth + 1, item);
      }
    } else if (value.is_object()) {
      if (PathStats* entry = count_json_type(path, "object")) sizes(*entry, value.size());
      if (depth < max_depth_)
        for (auto it = value.begin(); it != value.end(); ++it)
          record_json_value(json_path_step(path, it.key()), depth + 1, it.value());
    } else {
      record_scalar(path, value);
    }
  }

  uint64_t max_depth_;
  uint64_t max_paths_;
  std::optional<std::vector<std::string>> tokens_;
  std::vector<Frame> frames_;
  size_t walked_ = 0;
  std::unordered_map<std::string, size_t> index_;
  // The open containers of the capture, outermost first, with capture_keys_ holding the pending
  // key of each. The pointers stay valid because only the innermost container ever grows, and a
  // child is popped before its parent receives another value.
  std::vector<json*> capture_;
  std::vector<std::string> capture_keys_;
  json capture_root_;
  Place capture_place_;
};

ordered_json stats_json(const PathStats& stats) {
  ordered_json out;
  out["path"] = stats.path;
  out["count"] = stats.count;
  ordered_json types = ordered_json::object();
  for (const auto& [name, n] : stats.types) types[name] = n;
  out["types"] = std::move(types);
  if (stats.min_len) out["min_len"] = *stats.min_len;
  if (stats.max_len) out["max_len"] = *stats.max_len;
  if (stats.min) out["min"] = *stats.min;
  if (stats.max) out["max"] = *stats.max;
  if (!stats.samples.empty()) out["samples"] = stats.samples;
  return out;
}

}  // namespace

// Reads from the file's current position and leaves closing it to the caller. The bytes argument
// is only passed on to the answer.
Result<ordered_json> describe_json_stream(std::FILE* file, uint64_t bytes, uint64_t max_depth, uint64_t max_paths,
                                          const std::optional<std::string>& pointer) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::vector<std::string>> tokens;
  if (pointer) {
    if (!pointer->empty() && pointer->front() != '/') return fail("A JSON pointer starts with /, e.g. /items/0/name.");
    if (pointer->empty())
      return fail("Point at a part of the document, e.g. /items/0; the summary already describes the whole.");
    tokens = split_json_pointer(*pointer);
  }
  StructureWalk walk(max_depth, max_paths, std::move(tokens));
  // The last argument makes the parser insist that the input ends after one value.
  bool ok = json::sax_parse(file, &walk, json::input_format_t::json, true);
  if (!ok) return fail(walk.error.empty() ? std::string("Not valid JSON.") : walk.error);
  if (pointer && !walk.captured)
    return fail("Nothing at " + *pointer + " (or it is deeper than max_depth " + std::to_string(max_depth) + ").");
  ordered_json out;
  out["bytes"] = bytes;
  // The root occurs once and so has a single type, which makes the first map entry the answer.
  std::string top = "null";
  if (!walk.table.empty() && walk.table.front().path == "$" && !walk.table.front().types.empty())
    top = walk.table.front().types.begin()->first;
  out["top_level"] = top;
  ordered_json paths = ordered_json::array();
  for (const auto& stats : walk.table) paths.push_back(stats_json(stats));
  out["paths"] = std::move(paths);
  out["paths_truncated"] = walk.paths_truncated;
  out["max_depth"] = max_depth;
  // Dumping and parsing again converts between the two JSON types. The captured value keeps its
  // object keys sorted by name, so value_at shows them in that order and not in the file's.
  if (walk.captured)
    out["value_at"] = ordered_json::parse(walk.captured->dump(-1, ' ', false, json::error_handler_t::replace));
  out["elapsed_ms"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return out;
}

namespace {

Result<ordered_json> inspect_json(const McpServer& server, const InspectJsonArgs& args) {
  // Values out of range are moved to the nearest bound and not refused: a depth of 0 becomes 1 and
  // 100 becomes 32.
  const uint64_t max_depth = std::clamp<uint64_t>(args.max_depth.value_or(8), 1, 32);
  const uint64_t max_paths = std::clamp<uint64_t>(args.max_paths.value_or(300), 1, 2000);
  FW_TRY(SharedPath checked, require_shared_folder(server, args.path, true));
  auto fd = open_shared_path(checked, O_RDONLY);
  if (!fd) {
    if (fd.failed_with(ErrorKind::NotAllowed)) return fd.take_error();
    return fail("Cannot read " + fd.message());
  }
  struct stat st {};
  // The size is informative only, so a failed fstat reports 0 and the reading goes on.
  const uint64_t bytes = ::fstat(fd->get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::FILE* file = ::fdopen(fd->get(), "rb");
  if (!file) return fail("Cannot read " + path_text(checked.path) + ".");
  // After fdopen succeeds the stream owns the descriptor and fclose will close it. Without the
  // release it would be closed twice; releasing earlier would leak it when fdopen fails.
  fd->release();
  std::vector<char> buffer(1 << 20);
  // The buffer has to be set before the first read and must outlive the stream, so the vector may
  // not go out of scope before fclose.
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  auto out = describe_json_stream(file, bytes, max_depth, max_paths, args.pointer);
  std::fclose(file);
  return out;
}

}  // namespace

Status add_json_structure_tool(ToolRouter& catalog) {
  FW_TRY(ordered_json schema, input_schema_for<InspectJsonArgs>());
  catalog.add(make_tool<InspectJsonArgs>(
      "inspect_json",
      "The structure of a JSON file of any size in a shared folder, in one streaming pass: every path (array items as "
      "[]), how often it occurs, its types, array and object sizes, number ranges and sample strings. Optionally the "
      "value at a JSON pointer. For one large document; JSON Lines and arrays of flat records suit describe_file / "
      "query_files better.",
      ToolHints{true, std::nullopt, std::nullopt, false}, std::move(schema),
      [](const InspectJsonArgs& a) { return a.path; },
      [](McpServer& server, const InspectJsonArgs& a) -> ToolOutcome {
        auto out = inspect_json(server, a);
        if (!out) return fail(out.message());
        return result_json(*out);
      }));
  return {};
}

}  // namespace fw::mcp
