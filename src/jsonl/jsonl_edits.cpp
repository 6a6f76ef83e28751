/*
 * Turns what a user types for an open JSONL file into replacement lines in that file's edit store,
 * and reports what the store holds. A strict parser either just checks a line or builds a tree
 * from it; a cell edit changes one member of that tree, writes the tree back as text and validates
 * the result before storing it. Functions that work on the store take the registry's lock: those
 * that change it look the entry up with `entry_for_change`, and file reads happen with the lock
 * released.
 */
#include "jsonl/jsonl_edits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/text.hpp"
#include "base/utf8.hpp"
#include "jsonl/jsonl_columns.hpp"
#include "jsonl/jsonl_json.hpp"

namespace fw::jsonl {

using OJson = nlohmann::ordered_json;

namespace {

std::string no_such_line(uint64_t line) { return "There is no line " + std::to_string(line) + " in this file."; }

// --- white space ---------------------------------------------------------------

// --- a JSON value whose numbers keep their text ------------------------------------

struct Value {
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  // A default Value is JSON null, and `typed_value` returns one as such.
  Kind kind = Kind::Null;
  bool flag = false;
  std::string text;          // Number: as written; String: decoded
  std::string key;           // the member's name when this is an object member
  std::vector<Value> items;  // Array: the elements; Object: the members, by key, unique

  static Value string(std::string_view s) {
    Value v;
    v.kind = Kind::String;
    v.text.assign(s);
    return v;
  }

  // A binary search, so it works only on an object whose members are sorted and unique, as
  // `Parser::container` leaves them and `put` keeps them. The pointer goes into `items`: a later
  // `put` on the same object may invalidate it.
  Value* find(const std::string& name) {
    auto it = std::lower_bound(items.begin(), items.end(), name,
                               [](const Value& m, const std::string& k) { return m.key < k; });
    return it != items.end() && it->key == name ? &*it : nullptr;
  }
  // Replaces the member of that name, or inserts it at its sorted place so that `find` keeps
  // working: `b` put into an object with `a` and `c` lands at index 1.
  Value& put(const std::string& name, Value v) {
    auto it = std::lower_bound(items.begin(), items.end(), name,
                               [](const Value& m, const std::string& k) { return m.key < k; });
    // Set before the move, because assigning over a found member replaces its key along with the
    // rest, and a value from `typed_value` carries an empty key.
    v.key = name;
    if (it != items.end() && it->key == name) {
      *it = std::move(v);
      return *it;
    }
    return *items.insert(it, std::move(v));
  }
};

// The lexer may stop before the end of the text, so the comparison with `end` is what refuses
// `12abc`.
bool is_json_number(std::string_view t) {
  const char* p = t.data();
  const char* end = p + t.size();
  return skip_json_number(p, end) && p == end;
}

// Tested on the byte after a number, so that `1-2` is reported as one invalid number instead of
// the number 1 with something unexpected behind it.
bool is_number_byte(char c) {
  return c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9');
}

// A strict reader of one JSON document. With `build` it fills a Value; the
// validation of a line only checks. Its words, numbers and strings are read
// by the lexers of jsonl_json.hpp. Faults are described with the column (in
// characters) where they were found.
class Parser {
 public:
  // Keeps pointers into `text`, which must outlive the parser. The position is not rewound, so one
  // Parser reads one document.
  explicit Parser(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // `out` must be a fresh Value, since items are appended to it; null means check only. After a
  // failure it may be partly filled.
  Status document(Value* out) {
    skip_space();
    FW_TRY_STATUS(value(out, 0));
    skip_space();
    // A line holds one document: `{} {}` fails here at column 4.
    if (p_ != end_) return fault("trailing characters");
    return {};
  }

 private:
  static constexpr int kMaxDepth = kMaxJsonDepth;

  Error fault(std::string_view what) const {
    uint64_t column = 1;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so a character of several bytes moves
    // the column by one.
    for (const char* c = begin_; c < p_; ++c)
      if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) ++column;
    // At the end of the text this wording replaces the caller's: `{"a":` gives "unexpected end of
    // text at column 6", not "expected a value".
    if (p_ >= end_) return fail("unexpected end of text at column " + std::to_string(column));
    return fail(std::string(what) + " at column " + std::to_string(column));
  }

  void skip_space() { skip_json_space(p_, end_); }

  // Reads one value starting exactly at `p_`, so callers skip white space first. `depth` is the
  // number of containers around it; this and `container` call each other, and the check there
  // bounds the recursion.
  Status value(Value* out, int depth) {
    if (p_ >= end_) return fault("expected a value");
    switch (*p_) {
      case '{':
        return container(out, depth, true);
      case '[':
        return container(out, depth, false);
      case '"':
        return string(out ? &out->text : nullptr, out);
      case 't':
        return literal("true", out, Value::Kind::Bool, true);
      case 'f':
        return literal("false", out, Value::Kind::Bool, false);
      case 'n':
        return literal("null", out, Value::Kind::Null, false);
      default:
        break;
    }
    if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return fault("expected a value");
    // The number is the whole run of bytes a number may hold.
    const char* start = p_;
    if (!skip_json_number(p_, end_) || (p_ < end_ && is_number_byte(*p_))) {
      // Back to the number's first byte, so the column names its start: in `[1, 01]` that is
      // column 5. It also keeps a lone `-` at the end from being reported as an unexpected end of
      // text.
      p_ = start;
      return fault("invalid number");
    }
    const std::string_view number(start, static_cast<size_t>(p_ - start));
    if (out) {
      out->kind = Value::Kind::Number;
      out->text.assign(number);
    }
    return {};
  }

  Status literal(std::string_view word, Value* out, Value::Kind kind, bool flag) {
    if (!skip_json_word(p_, end_, word)) return fault("invalid literal");
    if (out) {
      out->kind = kind;
      out->flag = flag;
    }
    return {};
  }

  // A string at the opening quote; decoded into `decoded` when given.
  Status string(std::string* decoded, Value* out) {
    const char* start = p_;
    switch (read_json_string(p_, end_)) {
      case JsonStringFault::None:
        break;
      case JsonStringFault::End:
        return fault("unterminated string");
      case JsonStringFault::Control:
        return fault("control character in a string");
      case JsonStringFault::Escape:
        return fault("invalid escape");
      case JsonStringFault::UnicodeEscape:
        return fault("invalid \\u escape");
    }
    if (decoded) {
      // `p_` is now one past the closing quote, so two bytes are taken off for the quotes: `"ab"`
      // spans 4 bytes and leaves 2.
      decode_json_string_into(std::string_view(start + 1, static_cast<size_t>(p_ - start - 2)), *decoded);
      if (out) out->kind = Value::Kind::String;
    }
    return {};
  }

  // An array or an object at its opening bracket.
  Status container(Value* out, int depth, bool object) {
    if (depth >= kMaxDepth) return fault("nesting deeper than 128 levels");
    const char close = object ? '}' : ']';
    ++p_;
    if (out) out->kind = object ? Value::Kind::Object : Value::Kind::Array;
    skip_space();
    // Emptiness is settled here, so the loop can demand an item on each turn. That refuses a
    // trailing comma: `[1,]` fails with "expected a value" at column 4.
    if (p_ < end_ && *p_ == close) {
      ++p_;
      return {};
    }
    for (;;) {
      Value item;
      if (object) {
        if (p_ >= end_ || *p_ != '"') return fault("expected a quoted key");
        // No `out` is passed, so reading the key leaves the item's kind alone; the value read
        // below sets it and does not touch `key`.
        FW_TRY_STATUS(string(out ? &item.key : nullptr, nullptr));
        skip_space();
        if (p_ >= end_ || *p_ != ':') return fault("expected `:`");
        ++p_;
        skip_space();
      }
      FW_TRY_STATUS(value(out ? &item : nullptr, depth + 1));
      if (out) out->items.push_back(std::move(item));
      skip_space();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (p_ < end_ && *p_ == close) {
        ++p_;
        break;
      }
      return fault(object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    if (out && object) {
      // Keys in byte order; of a repeated key the last one stays.
      auto& m = out->items;
      // The sort must be stable: equal keys stay in the order they were written, which is how the
      // last one can be told below.
      std::stable_sort(m.begin(), m.end(), [](const Value& a, const Value& b) { return a.key < b.key; });
      size_t kept = 0;
      for (size_t i = 0; i < m.size(); ++i) {
        // An item followed by one with the same key is dropped. `{"b":1,"a":2,"b":3}` sorts to
        // a:2, b:1, b:3; index 1 is skipped, b:3 moves into its place and `kept` ends at 2.
        if (i + 1 < m.size() && m[i + 1].key == m[i].key) continue;
        // The test avoids moving an item onto itself, which could lose its content.
        if (kept != i) m[kept] = std::move(m[i]);
        ++kept;
      }
      m.resize(kept);
    }
    return {};
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

// Members come out in the order of `items`, so sorted keys in the tree mean sorted keys in the
// line. The recursion is as deep as the tree, which the parser limits and `set_key` may extend by
// the levels of its path.
void write_value(const Value& v, std::string& out) {
  switch (v.kind) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.flag ? "true" : "false";
      return;
    case Value::Kind::Number:
      out += v.text;
      return;
    case Value::Kind::String:
      append_json_string(out, v.text);
      return;
    case Value::Kind::Array:
      out.push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        write_value(v.items[i], out);
      }
      out.push_back(']');
      return;
    case Value::Kind::Object:
      out.push_back('{');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        append_json_string(out, v.items[i].key);
        out.push_back(':');
        write_value(v.items[i], out);
      }
      out.push_back('}');
      return;
  }
}

// The new value of a member from the entered text, by the kind of its
// present value.
Value typed_value(const Value* present, std::string_view text) {
  // The trimmed text decides whether the entry still fits the member's present kind.
  const std::string_view trimmed = trim_unicode_white_space(text);
  // A missing member becomes a string whatever was typed: `5` is stored as `"5"`.
  if (!present) return Value::string(text);
  switch (present->kind) {
    case Value::Kind::Null:
      // Clearing a null cell leaves it null; other text, even `5` or `true`, makes it a string.
      if (trimmed.empty() || trimmed == "null") return Value();
      return Value::string(text);
    case Value::Kind::Bool:
      if (trimmed == "true" || trimmed == "false") {
        Value v;
        v.kind = Value::Kind::Bool;
        v.flag = trimmed == "true";
        return v;
      }
      return Value::string(trimmed);
    case Value::Kind::Number:
      // `1e999` fits the JSON grammar but overflows to infinity, so it is stored as a string. The
      // copy is needed because `strtod` wants a terminating zero, which a view does not promise.
      if (is_json_number(trimmed) && std::isfinite(std::strtod(std::string(trimmed).c_str(), nullptr))) {
        Value v;
        v.kind = Value::Kind::Number;
        v.text.assign(trimmed);
        return v;
      }
      return Value::string(text);
    // Arrays and objects end here as well as strings: `[1,2]` typed over an array is stored as the
    // string `"[1,2]"`, not parsed.
    default:
      return Value::string(text);
  }
}

// Walks to the object that holds the last path step, creating missing objects on the way: `a`, `b`
// set in `{}` gives `{"a":{"b":"x"}}`. The path must not be empty. A failure leaves `root`
// unchanged, since nothing can block the way below an object created here.
Status set_key(Value& root, const std::vector<std::string>& path, std::string_view text) {
  const std::string dotted = jsonl_path_name(path);
  const std::string not_in_object = "`" + dotted + "` does not live in an object on this line.";
  if (root.kind != Value::Kind::Object) return fail(not_in_object);
  Value* at = &root;
  for (size_t j = 0; j + 1 < path.size(); ++j) {
    Value* next = at->find(path[j]);
    if (!next) {
      Value empty;
      empty.kind = Value::Kind::Object;
      next = &at->put(path[j], std::move(empty));
    }
    // Only a missing member is created; a null on the way is refused like any other non-object.
    if (next->kind != Value::Kind::Object) {
      // True when the blocking member is the direct parent of the last step. For `a.b.c`,
      // `{"a":{"b":1}}` gets the short sentence, while `{"a":1}` gets the one that names `a`.
      if (j + 2 == path.size()) return fail(not_in_object);
      return fail("`" + path[j] + "` is not an object on this line, so `" + dotted + "` cannot be set inside it.");
    }
    at = next;
  }
  const std::string& last = path.back();
  // `typed_value` returns a new Value, so the pointer from `find` is no longer in use when `put`
  // shifts the members.
  at->put(last, typed_value(at->find(last), text));
  return {};
}

// The cell text of a column in a line read as an object (none when missing
// or null); `members` absent means the line is not an object.
std::optional<std::string> cell_at(const std::vector<RawMember>& members, const std::vector<std::string>& path) {
  auto raw = json_lookup_path(members, path);
  if (!raw) return std::nullopt;
  return json_cell_text(*raw);
}

}  // namespace

Result<std::string> jsonl_validate_line(std::string_view text) {
  const std::string_view t = trim_unicode_white_space(text);
  if (t.empty()) return fail("A line cannot be empty. Delete the row instead.");
  // JSON allows line breaks between tokens, so the parser alone would not stop a record from
  // splitting into two lines. Breaks at either end are already trimmed off.
  if (t.find_first_of("\r\n") != std::string_view::npos) {
    return fail(
        "This value spans multiple lines. A JSONL record must be a single line \xE2\x80\x94 minify it before "
        "saving.");
  }
  Parser parser(t);
  if (auto checked = parser.document(nullptr); !checked) return fail("Not valid JSON: " + checked.message());
  // `[1]` and `5` are valid JSON and get this far; after trimming, the first byte tells an object
  // from them.
  if (t.front() != '{') return fail("A JSONL record must be a JSON object.");
  return std::string(t);
}

Result<std::string> jsonl_set_key_in_line(std::string_view line_text, const std::vector<std::string>& path,
                                          std::string_view value) {
  // `set_key` takes the last path step without a check, so an empty path has to stop here.
  if (path.empty()) return fail("That column has no path to write to.");
  Value root;
  Parser parser(line_text);
  if (auto parsed = parser.document(&root); !parsed)
    return fail("This line is not valid JSON, so one field cannot be replaced in it: " + parsed.message());
  FW_TRY_STATUS(set_key(root, path, value));
  std::string out;
  // Only a starting size; fresh escapes or created objects may make the line longer, and the
  // string then grows.
  out.reserve(line_text.size() + value.size() + 8);
  write_value(root, out);
  return out;
}

OJson jsonl_edit_status_json(const LineEdits& edits) {
  return viewer::edit_status_json(edits, "editedLines", "deletedLines");
}

Result<OJson> jsonl_set_line(JsonlFiles& files, const std::string& id, uint64_t row, std::string_view text) {
  // The check needs nothing from the entry, so it runs before the lock is taken.
  FW_TRY(std::string line, jsonl_validate_line(text));
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
  if (file->read_only) return fail(viewer::kEditReadOnly);
  // Rows count from 0: a file of 3 lines takes 0 to 2.
  if (row >= file->index.num_lines) return fail(no_such_line(row));
  FW_TRY_STATUS(file->edits.store(row, std::move(line), "lines"));
  return jsonl_edit_status_json(file->edits);
}

Result<OJson> jsonl_set_cell(JsonlFiles& files, const std::string& id, uint64_t row, uint64_t column,
                             std::string_view value) {
  // The line's text is read from the file without the lock. The edit is
  // made under it, from the line's unsaved text when it has one (also one
  // stored while the file was read), else from the text read while the entry
  // still reads the same file the same way; otherwise the line is read again.
  std::optional<LineSource> taken;
  std::optional<std::string> on_disk;
  // A line with unsaved text is finished on the first pass without a file read. Otherwise that
  // pass only notes the source, the line is read unlocked, and the next pass writes, or goes round
  // again if the source has changed.
  for (;;) {
    {
      std::lock_guard lock(files.mutex);
      // Looked up and checked again on each pass, because the entry may have changed while the
      // lock was released.
      FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
      if (file->read_only) return fail(viewer::kEditReadOnly);
      if (row >= file->index.num_lines) return fail(no_such_line(row));
      if (column >= file->columns.size()) return fail("This file has no column " + std::to_string(column) + ".");
      const std::vector<std::string>& path = file->columns[static_cast<size_t>(column)].path;
      if (path.empty()) return fail("That column has no path to write to.");
      LineSource now = line_source(*file, {row}, false);
      const auto edited = file->edits.edited.find(row);
      if (edited != file->edits.edited.end() || (taken && same_file_lines(*taken, now))) {
        std::string current;
        if (edited != file->edits.edited.end()) {
          current = edited->second;
        } else if (on_disk) {
          // Moving is fine because each path from here returns, so `on_disk` is not needed for
          // another pass.
          current = std::move(*on_disk);
        } else {
          return fail("Line " + std::to_string(row) + " could not be read.");
        }
        FW_TRY(std::string written, jsonl_set_key_in_line(current, path, value));
        // The parser checks nesting depth only while reading, and `set_key` may have added levels,
        // so the rewritten line passes the same check as a line typed whole.
        FW_TRY(std::string line, jsonl_validate_line(written));
        FW_TRY_STATUS(file->edits.store(row, std::move(line), "lines"));
        return jsonl_edit_status_json(file->edits);
      }
      taken = std::move(now);
    }
    FW_TRY(LineSlots slots, jsonl_read_lines(*taken, {row}));
    // One row was asked for, so the first slot is its own. An empty slot becomes "could not be
    // read" on the next pass, unless an unsaved text has appeared by then.
    on_disk = std::move(slots.lines.front());
  }
}

Result<OJson> jsonl_revert_line(JsonlFiles& files, const std::string& id, uint64_t row) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
  file->edits.revert(row);
  return jsonl_edit_status_json(file->edits);
}

Result<OJson> jsonl_discard_edits(JsonlFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
  // A new store drops the replaced lines and the deletion marks together.
  file->edits = LineEdits{};
  return jsonl_edit_status_json(file->edits);
}

Result<bool> jsonl_toggle_delete_line(JsonlFiles& files, const std::string& id, uint64_t line) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
  if (file->read_only) return fail(viewer::kEditReadOnly);
  if (line >= file->index.num_lines) return fail(no_such_line(line));
  return file->edits.toggle_deleted(line);
}

Result<std::vector<uint64_t>> jsonl_deleted_lines(JsonlFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  // Copied while the lock is held, so the caller's list does not follow later changes.
  return std::vector<uint64_t>(file->edits.deleted.begin(), file->edits.deleted.end());
}

Result<OJson> jsonl_edit_status(JsonlFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  return jsonl_edit_status_json(file->edits);
}

Result<OJson> jsonl_edited_lines(JsonlFiles& files, const std::string& id) {
  // The edits, the columns and the file's own lines are taken under the
  // lock; the lines are read and compared after it is released.
  struct Taken {
    EditedLines edited;
    std::vector<JsonlColumn> columns;
    std::vector<uint64_t> numbers;
    LineSource source;
  };
  FW_TRY(Taken taken, viewer::take_from_entry(files, id, [](const OpenFile& file) {
           // `source` starts empty because `line_source` needs the finished list of numbers.
           Taken t{file.edits.edited, file.columns, {}, {}};
           t.numbers.reserve(t.edited.size());
           for (const auto& [line, text] : t.edited) t.numbers.push_back(line);  // ascending: the map is ordered
           t.source = line_source(file, t.numbers, false);
           return t;
         }));
  // The file's own lines; a failed read leaves every list empty.
  auto read = jsonl_read_lines(taken.source, taken.numbers);
  OJson out = OJson::array();
  size_t k = 0;
  for (const auto& [line, text] : taken.edited) {
    OJson columns = OJson::array();
    // Two levels of absence: a null pointer when the whole read failed, an empty optional when
    // this one line could not be had.
    const std::optional<std::string>* original = read ? &read->lines[k] : nullptr;
    // Advanced before any test, so that `k` stays in step with the map, whose order `numbers` and
    // the lines read share.
    ++k;
    if (original && *original) {
      auto before = read_object_members(**original, true);
      auto after = read_object_members(text, true);
      if (before && after) {
        // Cell texts are compared, not raw lines, so reordered keys alone mark no column. Missing
        // and null count as equal: `{"a":null}` edited to `{}` lists nothing.
        for (const JsonlColumn& c : taken.columns)
          if (cell_at(*before, c.path) != cell_at(*after, c.path)) columns.push_back(c.index);
      }
    }
    // Each edited line gets an entry, even when its list of columns stays empty.
    OJson entry;
    entry["line"] = line;
    entry["columns"] = std::move(columns);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace fw::jsonl
