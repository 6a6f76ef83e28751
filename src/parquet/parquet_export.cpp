/*
 * Writes the rows of an open Parquet file out as CSV, JSON Lines or a new Parquet file.
 * parquet_export_run settles the columns, opens the source, creates the target through
 * parquet_export_open and lets an Exporter carry record batches to the ExportWriter. A whole file
 * goes by row group, decoded ahead; filter matches and row ranges go in chunks of listed rows.
 * Text writers separate formatting from writing so that the decoding threads can format, and a
 * Parquet target may take stored column chunks undecoded. Cancelling is a flag polled between
 * pieces, and a cancelled run still closes its output.
 */
#include "parquet/parquet_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "app/text.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "columnar/decimal.hpp"
#include "columnar/display.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet/byte_source.hpp"
#include "parquet/parquet_read.hpp"
#include "parquet/parquet_save.hpp"
#include "parquet/read_ahead.hpp"
#include "parquet/remote_open.hpp"
#include "parquet/writer.hpp"
#include "viewer/buffered_writer.hpp"
#include "viewer/file_io.hpp"
#include "viewer/page.hpp"
#include "viewer/record_rules.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
namespace rules = fw::viewer::rules;
using fw::json::Json;

namespace {

// Serves both as the reader's batch size and as the count of row numbers planned at a time by
// row_list and row_range, so a long selection holds at most 16384 copied row numbers, 128 KiB, at
// once.
constexpr int64_t kExportChunkRows = 16384;

}  // namespace

ExportFormat read_json(const Json& v, fw::json::Tag<ExportFormat>) {
  // The result is cast straight to the enum, so these names have to stay in the order of the
  // enumerators.
  return static_cast<ExportFormat>(rules::read_unit_enum(v, {"csv", "json", "parquet"}));
}

namespace {

// One rule for each JSON key, with the function that stores its value. Both read_struct and the
// duplicate check in read_json go by this table, so a key added here is covered by both; the array
// size has to grow with it.
const std::array<rules::FieldRule<ExportOptions>, 7> kExportOptionsFields = {{
    {"format", true, [](ExportOptions& o, const Json& v) { o.format = fw::json::decode<ExportFormat>(v); }},
    {"path", true, [](ExportOptions& o, const Json& v) { o.path = rules::read_text(v); }},
    {"columns", false, [](ExportOptions& o, const Json& v) { o.columns = rules::read_column_indexes(v); }},
    {"matchesOnly", false, [](ExportOptions& o, const Json& v) { o.matches_only = rules::read_boolean(v); }},
    {"header", false, [](ExportOptions& o, const Json& v) { o.header = rules::read_boolean(v); }},
    {"rowStart", false, [](ExportOptions& o, const Json& v) { o.row_start = rules::read_row_number(v); }},
    {"rowEnd", false,
     [](ExportOptions& o, const Json& v) {
       // An explicit null clears the end, and row_bounds then runs to the last row.
       if (v.is_null())
         o.row_end.reset();
       else
         o.row_end = rules::read_row_number(v);
     }},
}};

}  // namespace

ExportOptions read_json(const Json& v, fw::json::Tag<ExportOptions>) {
  if (v.is_object()) {
    // Repeated keys are looked up in the parser's own record of them, before any field is read.
    // Only names in the field table raise the error here; a repeated key that the table does not
    // know is passed over.
    if (const fw::json::DuplicateKeys* dups = fw::json::current_duplicates()) {
      if (const auto* names = dups->find(v)) {
        for (const auto& name : *names)
          for (const auto& f : kExportOptionsFields)
            if (f.name == name) fw::json::duplicate_field(name);
      }
    }
  }
  ExportOptions o;
  rules::read_struct<ExportOptions>(o, v, "struct ExportOptions", kExportOptionsFields);
  return o;
}

// ---- rows and columns ---------------------------------------------------------

std::vector<uint64_t> parquet_export_columns(const ParquetFile& file, const std::vector<uint64_t>& columns) {
  // Keeps the order asked for and the first mention of each index, dropping repeats and indexes
  // past the last field: with 4 fields, {2, 0, 2, 9} becomes {2, 0}. An empty result means every
  // column to the functions below, so a caller has to tell an empty request from one whose indexes
  // were all dropped.
  const uint64_t n = file.arrow_schema->fields.size();
  std::vector<uint64_t> out;
  std::vector<char> seen(n, 0);
  for (uint64_t c : columns) {
    // A repeated index would give the output two columns of one name.
    if (c >= n || seen[c]) continue;
    seen[c] = 1;
    out.push_back(c);
  }
  return out;
}

col::SchemaPtr parquet_export_schema(const ParquetFile& file, const std::vector<uint64_t>& columns) {
  // With no columns chosen the file's own schema object is shared, not copied. Otherwise a new
  // schema takes over the file's key-value metadata and the chosen fields, in the order asked for.
  if (columns.empty()) return file.arrow_schema;
  auto schema = std::make_shared<col::Schema>();
  schema->metadata = file.arrow_schema->metadata;
  for (uint64_t c : parquet_export_columns(file, columns)) schema->fields.push_back(file.arrow_schema->fields[c]);
  return schema;
}

namespace {

// The elements of each top-level field: the field and its descendants,
// which follow it in the flattened list; [begin, end) of each.
std::vector<std::pair<size_t, size_t>> field_spans(const std::vector<SchemaElement>& all) {
  std::vector<std::pair<size_t, size_t>> spans;
  // Element 0 is the root, so the fields begin at 1. For root, a, b with two children, b1, b2 the
  // spans are [1, 2) and [2, 5).
  size_t at = 1;
  while (at < all.size()) {
    size_t begin = at;
    int64_t open = 1;
    while (open > 0 && at < all.size()) {
      // `open` counts the elements still due in this field: each one read settles itself and adds
      // its children. For b with two children it goes 1, 2, 1, 0. The size test in the loop ends
      // the span when the child counts promise more elements than the list has.
      open += all[at].num_children.value_or(0) - 1;
      ++at;
    }
    spans.emplace_back(begin, at);
  }
  return spans;
}

std::vector<uint64_t> chosen_fields(const ParquetFile& file, const std::vector<uint64_t>& columns, size_t fields) {
  // Turns the convention that an empty list means every column into an explicit list, 0 to fields
  // - 1, so that the callers need only one loop.
  std::vector<uint64_t> chosen = columns.empty() ? std::vector<uint64_t>() : parquet_export_columns(file, columns);
  if (columns.empty())
    for (uint64_t c = 0; c < fields; ++c) chosen.push_back(c);
  return chosen;
}

}  // namespace

std::vector<std::optional<bool>> parquet_export_leaf_dictionary(const ParquetFile& file,
                                                                const std::vector<uint64_t>& columns) {
  // The result has one entry for each leaf of the output, in output order, because the chosen
  // fields may be reordered. If field 0 has leaf 0 and field 1 has leaves 1 and 2, the columns {1,
  // 0} give the source's entries 1, 2, 0. A leaf the source list does not reach gets no
  // preference.
  const std::vector<SchemaElement>& all = file.metadata->file.schema;
  const auto spans = field_spans(all);
  const std::vector<std::optional<bool>> source = source_leaf_dictionary(file);
  // The first leaf of each field: leaves are the elements without children,
  // numbered in the order of the list.
  std::vector<size_t> first_leaf;
  size_t leaf = 0;
  for (const auto& [begin, end] : spans) {
    first_leaf.push_back(leaf);
    for (size_t e = begin; e < end; ++e) leaf += all[e].num_children ? 0 : 1;
  }
  // One entry past the last field, so that first_leaf[c + 1] also ends the last field's range.
  first_leaf.push_back(leaf);
  std::vector<std::optional<bool>> out;
  for (uint64_t c : chosen_fields(file, columns, spans.size())) {
    // The chosen indexes were checked against the Arrow schema, while the spans come from the
    // Parquet element list, so the bound is checked again here.
    if (c >= spans.size()) continue;
    for (size_t l = first_leaf[c]; l < first_leaf[c + 1]; ++l)
      out.push_back(l < source.size() ? source[l] : std::nullopt);
  }
  return out;
}

std::vector<SchemaElement> parquet_export_parquet_schema(const ParquetFile& file,
                                                         const std::vector<uint64_t>& columns) {
  const std::vector<SchemaElement>& all = file.metadata->file.schema;
  const auto spans = field_spans(all);
  const std::vector<uint64_t> chosen = chosen_fields(file, columns, spans.size());
  std::vector<SchemaElement> out;
  if (all.empty()) return out;
  // The root is copied and told its new number of children; after it comes each chosen field's
  // whole block of elements, unchanged, since a field's descendants have to follow it directly.
  // Choosing only a field with two children gives four elements: the root, the field and its two
  // children.
  out.push_back(all[0]);
  out[0].num_children = static_cast<int32_t>(chosen.size());
  for (uint64_t c : chosen)
    if (c < spans.size()) out.insert(out.end(), all.begin() + spans[c].first, all.begin() + spans[c].second);
  return out;
}

namespace {

struct RowBounds {
  uint64_t start = 0, end = 0;  // inclusive
  bool whole = false;
};

// Requires a file with rows.
RowBounds row_bounds(const ParquetFile& file, const ExportOptions& o) {
  const uint64_t last = file.num_rows() - 1;
  RowBounds b;
  // Both ends are clamped into the file and the end is never before the start, so the range holds
  // at least one row. In a file of 100 rows, start 150 and end 20 become 99 and 99.
  b.start = std::min(o.row_start, last);
  b.end = o.row_end ? std::max(std::min(*o.row_end, last), b.start) : last;
  b.whole = b.start == 0 && b.end == last;
  return b;
}

std::pair<size_t, size_t> matches_between(const std::vector<uint64_t>& matches, uint64_t start, uint64_t end) {
  // Needs `matches` ascending. The row bounds are inclusive, hence upper_bound for the end, while
  // the returned positions are half-open. For {2, 5, 9, 14} and rows 5 to 9 the result is {1, 3},
  // the matches 5 and 9.
  auto lo = std::lower_bound(matches.begin(), matches.end(), start);
  auto hi = std::upper_bound(lo, matches.end(), end);
  return {static_cast<size_t>(lo - matches.begin()), static_cast<size_t>(hi - matches.begin())};
}

}  // namespace

uint64_t parquet_export_rows_total(const ParquetFile& file, const ExportOptions& o,
                                   const std::vector<uint64_t>* matches) {
  if (file.num_rows() == 0) return 0;
  // Uses the same bounds and the same test for matches as parquet_export_run, so that the total
  // handed to the progress callback agrees with the rows the run goes through.
  const RowBounds b = row_bounds(file, o);
  if (o.matches_only && matches) {
    auto [lo, hi] = matches_between(*matches, b.start, b.end);
    return hi - lo;
  }
  return b.whole ? file.num_rows() : b.end - b.start + 1;
}

// ---- output files ---------------------------------------------------------------

namespace {

// A created file; closed with the object unless closed before.
struct OutputFile {
  Fd fd;
  Status create(const std::string& path) {
    // O_TRUNC empties an existing file at once, so every check that may refuse the export has to
    // come before this call.
    Fd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!created.valid()) return fail("Cannot create '" + path + "': " + errno_text());
    fd = std::move(created);
    return {};
  }
  Status close_now() {
    // Closing explicitly lets an error that the system reports only at close reach the caller; the
    // destructor has no way to return one.
    if (int err = fd.close_now(); err != 0) return fail(errno_text(err));
    return {};
  }
};

// Whether the column is nested, also behind a dictionary.
bool is_nested_column(const col::DataType& type) { return col::is_nested(col::value_type_of(type).id); }

// A JSON string literal of UTF-8 text; invalid sequences become U+FFFD so
// that every line stays valid JSON.
void append_json_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) return append_json_string(out, text);
  append_json_string(out, utf8_lossy(text));
}

// ---- JSON values ------------------------------------------------------------------

// Writes value i of an array as JSON (the caller checks validity). Indices
// are logical positions of `array`, as in the display formatter.
struct JsonNode {
  col::ArrayPtr array;
  virtual ~JsonNode() = default;
  virtual void write(int64_t i, std::string& out) const = 0;
  // Writes the value or null.
  void write_or_null(int64_t i, std::string& out) const {
    if (array->is_valid(i))
      write(i, out);
    else
      out += "null";
  }
};
using JsonNodePtr = std::shared_ptr<JsonNode>;

template <class T>
struct JsonInt : JsonNode {
  void write(int64_t i, std::string& out) const override {
    // The longest 64-bit integers take 20 characters, sign included, so 24 bytes always suffice
    // and the conversion's error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, array->values<T>()[i]);
    out.append(buf, r.ptr);
  }
};

struct JsonBool : JsonNode {
  void write(int64_t i, std::string& out) const override { out += array->bool_value(i) ? "true" : "false"; }
};

// JSON has no NaN or infinity: those become null.
struct JsonFloat : JsonNode {
  void write(int64_t i, std::string& out) const override {
    double v;
    // All three widths are widened to double, which is exact, so that one test finds NaN and
    // infinity.
    switch (array->type->id) {
      case col::TypeId::Float16:
        v = col::half_to_float(array->values<uint16_t>()[i]);
        break;
      case col::TypeId::Float32:
        v = array->values<float>()[i];
        break;
      default:
        v = array->values<double>()[i];
    }
    if (!std::isfinite(v)) {
      out += "null";
      return;
    }
    // The narrower types go back to float before printing. The float nearest to 0.1 is about
    // 0.10000000149 as a double, and printing it as one would show digits the column does not
    // really hold.
    if (array->type->id == col::TypeId::Float64)
      col::append_double(v, out);
    else
      col::append_float(static_cast<float>(v), out);
  }
};

// Decimals as JSON numbers with every digit kept.
struct JsonDecimal : JsonNode {
  int width = 16;
  void write(int64_t i, std::string& out) const override {
    // This reads the raw value buffer, so the array's offset has to be added by hand: with offset
    // 2 and width 16, value 3 starts at byte 80.
    col::append_decimal(array->buffers[1]->data + (array->offset + i) * width, width, array->type->scale, out);
  }
};

struct JsonString : JsonNode {
  void write(int64_t i, std::string& out) const override { append_json_text(out, array->view(i)); }
};

// Dates, times, durations, intervals and bytes: their display text as a string.
struct JsonDisplayText : JsonNode {
  col::ValueFormatter formatter;
  explicit JsonDisplayText(col::ValueFormatter f) : formatter(std::move(f)) {}
  void write(int64_t i, std::string& out) const override {
    // Several decoding threads may format batches at the same time, so each has its own buffer. It
    // is cleared, not freed, so its capacity serves the next value.
    thread_local std::string text;
    text.clear();
    formatter.write(i, text);
    append_json_text(out, text);
  }
};

struct JsonNull : JsonNode {
  void write(int64_t, std::string& out) const override { out += "null"; }
};

struct JsonList : JsonNode {
  JsonNodePtr child;
  void write(int64_t i, std::string& out) const override {
    // The range is in positions of the child array, which the child node takes as they are. An
    // empty range gives [].
    auto [b, e] = array->list_range(i);
    out.push_back('[');
    for (int64_t k = b; k < e; ++k) {
      if (k > b) out.push_back(',');
      child->write_or_null(k, out);
    }
    out.push_back(']');
  }
};

// Null members are left out, as at the top level.
struct JsonStruct : JsonNode {
  std::vector<JsonNodePtr> children;
  std::vector<std::string> keys;  // JSON-quoted names followed by ':'
  void write(int64_t i, std::string& out) const override {
    out.push_back('{');
    bool first = true;
    // A struct's children are not sliced along with it, so the child position includes the
    // struct's own offset: offset 4 and row 1 read position 5 of each child.
    const int64_t k = array->offset + i;
    for (size_t c = 0; c < children.size(); ++c) {
      if (!children[c]->array->is_valid(k)) continue;
      // The comma depends on whether a member has been written, not on the column number, because
      // null members are skipped: with a null first member the object still starts with its second
      // key.
      if (!first) out.push_back(',');
      first = false;
      out += keys[c];
      children[c]->write(k, out);
    }
    out.push_back('}');
  }
};

// A map as an object keyed by the display text of its keys.
struct JsonMap : JsonNode {
  col::ValueFormatter key_text;
  JsonNodePtr value;  // null when the map has no value column
  explicit JsonMap(col::ValueFormatter k) : key_text(std::move(k)) {}
  void write(int64_t i, std::string& out) const override {
    auto [b, e] = array->list_range(i);
    const col::ArrayData& entries = *array->children[0];
    const col::ArrayData& keys = *entries.children[0];
    std::string key;
    out.push_back('{');
    for (int64_t k = b; k < e; ++k) {
      if (k > b) out.push_back(',');
      // As with a struct, the entries' own offset applies to their key and value columns.
      const int64_t idx = entries.offset + k;
      key.clear();
      // A null key leaves the text empty, and the entry is written under an empty name. Repeated
      // keys are written as often as they occur.
      if (keys.is_valid(idx)) key_text.write(idx, key);
      append_json_text(out, key);
      out.push_back(':');
      if (value)
        value->write_or_null(idx, out);
      else
        out += "null";
    }
    out.push_back('}');
  }
};

struct JsonDictionary : JsonNode {
  JsonNodePtr values;
  void write(int64_t i, std::string& out) const override {
    // A row can be valid and still point at a null dictionary value, hence write_or_null. A key
    // outside the dictionary also gives null instead of a read beyond its values.
    const int64_t key = col::dictionary_key(*array, i);
    if (key >= 0 && key < values->array->length)
      values->write_or_null(key, out);
    else
      out += "null";
  }
};

template <class N>
JsonNodePtr json_leaf(const col::ArrayPtr& a) {
  auto n = std::make_shared<N>();
  n->array = a;
  return n;
}

Result<JsonNodePtr> json_display_node(const col::ArrayPtr& a) {
  FW_TRY(auto f, col::ValueFormatter::make(a));
  auto n = std::make_shared<JsonDisplayText>(std::move(f));
  n->array = a;
  return JsonNodePtr(n);
}

// Builds a tree of nodes shaped like the column's type, so the switch on types runs once for each
// array and not for every value. A failure at any depth fails the whole column.
Result<JsonNodePtr> make_json_node(const col::ArrayPtr& a) {
  using col::TypeId;
  switch (a->type->id) {
    case TypeId::Null:
      return json_leaf<JsonNull>(a);
    case TypeId::Boolean:
      return json_leaf<JsonBool>(a);
    case TypeId::Int8:
      return json_leaf<JsonInt<int8_t>>(a);
    case TypeId::Int16:
      return json_leaf<JsonInt<int16_t>>(a);
    case TypeId::Int32:
      return json_leaf<JsonInt<int32_t>>(a);
    case TypeId::Int64:
      return json_leaf<JsonInt<int64_t>>(a);
    case TypeId::UInt8:
      return json_leaf<JsonInt<uint8_t>>(a);
    case TypeId::UInt16:
      return json_leaf<JsonInt<uint16_t>>(a);
    case TypeId::UInt32:
      return json_leaf<JsonInt<uint32_t>>(a);
    case TypeId::UInt64:
      return json_leaf<JsonInt<uint64_t>>(a);
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64:
      return json_leaf<JsonFloat>(a);
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      auto n = std::make_shared<JsonDecimal>();
      n->array = a;
      // The width follows the decimal type: 4 bytes for Decimal32, 32 for Decimal256.
      n->width = col::bit_width(*a->type) / 8;
      return JsonNodePtr(n);
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return json_leaf<JsonString>(a);
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::Interval:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary:
      return json_display_node(a);
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      auto n = std::make_shared<JsonList>();
      n->array = a;
      FW_TRY(n->child, make_json_node(a->children[0]));
      return JsonNodePtr(n);
    }
    case TypeId::Struct: {
      auto n = std::make_shared<JsonStruct>();
      n->array = a;
      for (size_t c = 0; c < a->children.size(); ++c) {
        FW_TRY(auto child, make_json_node(a->children[c]));
        n->children.push_back(std::move(child));
        std::string key;
        // Names are quoted and escaped once here, so that writing a row only appends the finished
        // key.
        append_json_text(key, a->type->children[c]->name);
        key.push_back(':');
        n->keys.push_back(std::move(key));
      }
      return JsonNodePtr(n);
    }
    case TypeId::Map: {
      const col::ArrayPtr& entries = a->children[0];
      if (entries->children.empty()) return fail("a map column without keys");
      FW_TRY(auto keys, col::ValueFormatter::make(entries->children[0]));
      auto n = std::make_shared<JsonMap>(std::move(keys));
      n->array = a;
      if (entries->children.size() > 1) {
        FW_TRY(n->value, make_json_node(entries->children[1]));
      }
      return JsonNodePtr(n);
    }
    case TypeId::Dictionary: {
      if (!a->dictionary) return fail("a dictionary column without values");
      auto n = std::make_shared<JsonDictionary>();
      n->array = a;
      FW_TRY(n->values, make_json_node(a->dictionary));
      return JsonNodePtr(n);
    }
  }
  return fail("a column of type " + a->type->to_string() + " has no JSON form");
}

// ---- writers -------------------------------------------------------------------------

// CSV and JSON Lines both build their text a batch at a time and hand it to
// a buffered file in pieces of about 64 KiB; only the words that open their
// failure sentences differ.
class TextExportWriter : public ExportWriter {
 public:
  Status open(const std::string& path) {
    // The buffered writer needs the descriptor of the created file, and out_ stays empty until
    // then, so open has to succeed before any write or close.
    FW_TRY_STATUS(file_.create(path));
    out_.emplace(file_.fd.get());
    return {};
  }

  Status close() override {
    // The buffered text has to reach the descriptor before it is closed, or the last piece would
    // be lost.
    if (auto st = out_->flush(); !st) return failed(st);
    if (auto st = file_.close_now(); !st) return failed(st);
    return {};
  }

  // Tells Exporter::all_rows that format may run on the decoding threads. It is const and works
  // only on the batch and the caller's string, so calls for different row groups do not disturb
  // each other; write_text stays with the ordered writing.
  bool formats_apart() const override { return true; }

  Status write(const col::RecordBatch& batch) override {
    std::string text;
    FW_TRY_STATUS(format(batch, text));
    // write_text is virtual, so batches written this way also pass the CSV writer's header step.
    return write_text(text);
  }

  Status write_text(std::string_view text) override {
    if (auto st = out_->write(text); !st) return failed(st);
    return {};
  }

 protected:
  explicit TextExportWriter(const char* failure) : failure_(failure) {}

  Status failed(const Status& st) const { return fail(failure_ + st.message()); }

 private:
  std::string failure_;
  OutputFile file_;
  std::optional<viewer::BufferedFileWriter> out_;
};

class CsvExportWriter final : public TextExportWriter {
 public:
  CsvExportWriter(col::SchemaPtr schema, bool header)
      : TextExportWriter("CSV write failed: "), schema_(std::move(schema)), header_(header) {}

  // The header record goes before the first rows written.
  Status write_text(std::string_view text) override {
    // The header is written here and not in format, because format may run for several row groups
    // at once and out of order, while this is called in output order.
    if (header_) {
      header_ = false;
      std::string names;
      for (size_t c = 0; c < schema_->fields.size(); ++c) {
        if (c) names.push_back(',');
        append_field(names, schema_->fields[c]->name);
      }
      names.push_back('\n');
      FW_TRY_STATUS(TextExportWriter::write_text(names));
    }
    return TextExportWriter::write_text(text);
  }

  Status format(const col::RecordBatch& batch, std::string& text) const override {
    const size_t ncols = batch.columns.size();
    // One formatter per column; nested values flatten to their display
    // text, and a nested type without one to a placeholder.
    std::vector<std::optional<col::ValueFormatter>> formatters(ncols);
    std::vector<std::string> placeholders(ncols);
    for (size_t c = 0; c < ncols; ++c) {
      const col::ArrayPtr& a = batch.columns[c];
      if (a->type->id == col::TypeId::Null) continue;  // every value is null
      auto f = col::ValueFormatter::make(a);
      if (f) {
        formatters[c].emplace(std::move(*f));
      } else if (is_nested_column(*a->type)) {
        placeholders[c] = "\u27e8cannot render " + a->type->to_string() + "\u27e9";
      } else {
        return fail("CSV write failed: column '" + batch.schema->fields[c]->name + "' (" + a->type->to_string() +
                    ") has no text form: " + f.message());
      }
    }
    std::string value;
    for (int64_t r = 0; r < batch.num_rows; ++r) {
      for (size_t c = 0; c < ncols; ++c) {
        if (c) text.push_back(',');
        const col::ArrayPtr& a = batch.columns[c];
        if (a->is_null(r)) continue;  // a null is an empty field
        if (!formatters[c]) {
          if (a->type->id != col::TypeId::Null) append_field(text, placeholders[c]);
          continue;
        }
        value.clear();
        formatters[c]->write(r, value);
        append_field(text, value);
      }
      text.push_back('\n');
    }
    return {};
  }

 private:
  // Quotes a field when it holds a comma, a double quote or a line break,
  // and an empty text always: an empty field stands for a null, so the two
  // stay apart.
  static void append_field(std::string& out, std::string_view v) {
    if (v.empty()) {
      out += "\"\"";
      return;
    }
    if (v.find_first_of(",\"\n\r") == std::string_view::npos) {
      out += v;
      return;
    }
    out.push_back('"');
    for (char ch : v) {
      // An inner double quote is doubled, so a"b becomes "a""b".
      if (ch == '"') out.push_back('"');
      out.push_back(ch);
    }
    out.push_back('"');
  }

  col::SchemaPtr schema_;
  bool header_;
};

class JsonLinesExportWriter final : public TextExportWriter {
 public:
  JsonLinesExportWriter() : TextExportWriter("JSON write failed: ") {}

  Status format(const col::RecordBatch& batch, std::string& text) const override {
    const size_t ncols = batch.columns.size();
    // The nodes hold this batch's arrays, so they are built anew for every batch, and building
    // them finds a type without a JSON form before any row is written.
    std::vector<JsonNodePtr> nodes;
    std::vector<std::string> keys;
    for (size_t c = 0; c < ncols; ++c) {
      auto node = make_json_node(batch.columns[c]);
      if (!node) return fail("JSON write failed: column '" + batch.schema->fields[c]->name + "': " + node.message());
      nodes.push_back(std::move(*node));
      std::string key;
      append_json_text(key, batch.schema->fields[c]->name);
      key.push_back(':');
      keys.push_back(std::move(key));
    }
    for (int64_t r = 0; r < batch.num_rows; ++r) {
      text.push_back('{');
      bool first = true;
      for (size_t c = 0; c < ncols; ++c) {
        // Nulls are left out of the object, so a row of nulls only becomes {}.
        if (!batch.columns[c]->is_valid(r)) continue;
        if (!first) text.push_back(',');
        first = false;
        text += keys[c];
        nodes[c]->write(r, text);
      }
      text += "}\n";
    }
    return {};
  }
};

// The Parquet writer's bytes go straight to the created file.
class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      // The system may take only part of the data, so the loop goes on from the bytes done so far.
      // A call interrupted by a signal is simply repeated.
      const ssize_t n = ::write(fd_, p + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text());
      }
      done += static_cast<size_t>(n);
    }
    // The position moves on only when the whole block has been written.
    position_ += size;
    return {};
  }

 private:
  // Borrowed from the OutputFile, which closes it.
  int fd_;
};

class ParquetExportWriter final : public ExportWriter {
 public:
  Status open(const std::string& path, const col::SchemaPtr& schema,
              std::optional<std::vector<SchemaElement>> parquet_schema,
              std::vector<std::optional<bool>> leaf_dictionary, int64_t row_group_rows) {
    FW_TRY_STATUS(file_.create(path));
    sink_.emplace(file_.fd.get());
    WriterOptions options;
    options.codec = ColumnCodec{Codec::ZSTD, 1};
    options.encode_ahead = true;
    // Zero, as for a source without row groups, leaves the writer's own default in place.
    if (row_group_rows > 0) options.max_rows_per_row_group = row_group_rows;
    options.leaf_dictionary = std::move(leaf_dictionary);
    options.key_value_metadata.reserve(schema->metadata.size());
    for (const auto& [k, v] : schema->metadata) {
      KeyValue kv;
      kv.key = k;
      kv.value = v;
      options.key_value_metadata.push_back(std::move(kv));
    }
    // The writer is given a reference to the sink, so the sink has to be a member that lives as
    // long as the writer does.
    auto w = ParquetWriter::open(*sink_, *schema, std::move(parquet_schema), std::move(options));
    if (!w) return fail("Cannot write Parquet: " + w.message());
    writer_ = std::move(*w);
    return {};
  }

  Status write(const col::RecordBatch& batch) override {
    if (auto st = writer_->write(batch); !st) return fail("Parquet write failed: " + st.message());
    return {};
  }

  ParquetWriter* parquet_writer() override { return writer_.get(); }

  Status close() override {
    // Rows still being encoded fail as a write would have.
    if (auto st = writer_->finish_rows(); !st) return fail("Parquet write failed: " + st.message());
    // Closing the writer puts the footer at the end of the file, so the descriptor is closed only
    // after it.
    if (auto st = writer_->close(); !st) return fail("Parquet close failed: " + st.message());
    if (auto st = file_.close_now(); !st) return fail("Parquet close failed: " + st.message());
    return {};
  }

 private:
  // Members are destroyed in reverse order: the writer goes first, then the sink it writes to,
  // then the file the sink borrows its descriptor from.
  OutputFile file_;
  std::optional<FdSink> sink_;
  std::unique_ptr<ParquetWriter> writer_;
};

}  // namespace

Status ExportWriter::format(const col::RecordBatch&, std::string&) const {
  // The default for a writer that takes whole batches. Exporter::all_rows asks formats_apart
  // before it calls format or write_text.
  return fail("This export format is not written as text.");
}

Status ExportWriter::write_text(std::string_view) { return fail("This export format is not written as text."); }

Result<std::unique_ptr<ExportWriter>> parquet_export_open(const ExportOptions& options, const col::SchemaPtr& schema,
                                                          std::optional<std::vector<SchemaElement>> parquet_schema,
                                                          std::vector<std::optional<bool>> leaf_dictionary,
                                                          int64_t row_group_rows) {
  // Each case creates the target, and so empties a file already there, before it returns. The
  // schema elements, dictionary choices and row group size matter only to Parquet output.
  switch (options.format) {
    case ExportFormat::Csv: {
      auto w = std::make_unique<CsvExportWriter>(schema, options.header);
      FW_TRY_STATUS(w->open(options.path));
      return std::unique_ptr<ExportWriter>(std::move(w));
    }
    case ExportFormat::Json: {
      auto w = std::make_unique<JsonLinesExportWriter>();
      FW_TRY_STATUS(w->open(options.path));
      return std::unique_ptr<ExportWriter>(std::move(w));
    }
    case ExportFormat::Parquet: {
      auto w = std::make_unique<ParquetExportWriter>();
      FW_TRY_STATUS(
          w->open(options.path, schema, std::move(parquet_schema), std::move(leaf_dictionary), row_group_rows));
      return std::unique_ptr<ExportWriter>(std::move(w));
    }
  }
  return fail("Unknown export format.");
}

// ---- the export of a local file -----------------------------------------------

namespace {

// Whether `dest` names the file at `source` (through links and other names),
// so that creating it would empty the file that is to be read.
bool same_file(const std::string& dest, const std::string& source) {
  // stat follows symbolic links, and device and inode together identify a file, so a link or a
  // second path to the source is recognised. A target that does not exist yet fails its stat and
  // counts as different.
  struct stat a, b;
  if (::stat(dest.c_str(), &a) != 0 || ::stat(source.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Carries the rows of one run from the source to the writer by one of three routes: all_rows,
// row_list or row_range. It keeps references to the file, the writer, the cancel flag and the
// progress callback, so all of them have to outlive it. A cancelled route returns success, and
// stopped() tells that it ended early.
class Exporter {
 public:
  Exporter(const ParquetFile& file, std::shared_ptr<ByteSource> source, std::vector<uint64_t> columns,
           col::SchemaPtr schema, ExportWriter& writer, const std::atomic<bool>& cancel, const ExportProgress& progress,
           uint64_t rows_total)
      : file_(file),
        source_(std::move(source)),
        schema_(std::move(schema)),
        writer_(writer),
        cancel_(cancel),
        progress_(progress),
        rows_total_(rows_total) {
    // The reader delivers the chosen columns in file order; the output
    // lists them in the order asked for.
    if (!columns.empty()) {
      // Needs distinct, valid indexes, as parquet_export_columns gives them. For {5, 2, 9} the
      // projection is {2, 5, 9} and order_ is {1, 0, 2}: output column 0 is the second column the
      // reader delivers.
      std::vector<uint64_t> sorted = columns;
      std::sort(sorted.begin(), sorted.end());
      for (uint64_t c : sorted) projection_.push_back(static_cast<int>(c));
      for (uint64_t c : columns)
        order_.push_back(static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), c) - sorted.begin()));
    }
    // The source leaf of each output leaf, for chunks copied as they are.
    const auto& fields = file_.metadata->schema->fields();
    for (size_t f = 0; f < (columns.empty() ? fields.size() : columns.size()); ++f) {
      const size_t c = columns.empty() ? f : static_cast<size_t>(columns[f]);
      if (c < fields.size())
        for (int leaf : fields[c].leaves) source_leaves_.push_back(static_cast<size_t>(leaf));
    }
  }

  uint64_t rows_written() const { return written_; }
  bool stopped() const { return stopped_; }
  // Parquet output keeps INT96 columns, so their stored bytes go over as they are.
  void keep_int96_bytes() { int96_as_bytes_ = true; }

  // Row groups are decoded ahead on several threads and written in order
  // (a Parquet target also encodes the columns of each row group in
  // parallel).
  Status all_rows() {
    const int64_t batch = std::min<int64_t>(kExportChunkRows, static_cast<int64_t>(file_.num_rows()));
    // A text target's rows are also formatted there, on the decoding
    // threads, and only their bytes written in order.
    const bool text = writer_.formats_apart();
    // A Parquet target takes the column chunks it would write alike (same
    // codec, encodings it writes) as they are, without decoding them.
    ParquetWriter* copier = writer_.parquet_writer();
    struct Decoded {
      std::vector<col::RecordBatch> batches;
      std::vector<std::pair<int64_t, std::string>> texts;  // rows, their text
      std::vector<CopiedChunk> copied;                     // every leaf's, or none
      std::optional<Error> error;
    };
    // Runs on the read-ahead threads, so it leaves written_ and stopped_ alone and polls cancel_
    // directly instead of calling cancelled(). Errors travel in the Decoded result, so that they
    // surface in row group order.
    auto decode = [&](size_t g) {
      Decoded out;
      // An empty or partial result after cancelling is not taken for a short row group, because
      // write looks at the same flag before it uses the result.
      if (cancel_.load()) return out;
      // A remote file's source keeps the buffers of its last batch for the
      // read in hand, so each row group reads through a source of its own.
      std::shared_ptr<ByteSource> source = source_;
      if (file_.kind == SourceKind::Remote) {
        auto own = remote_source_new(file_.label, file_.file_size, file_.byte_cache);
        if (!own) {
          out.error = own.take_error();
          return out;
        }
        source = *own;
      }
      // True covers both a fully copied group and a failed read; write looks at the error first.
      // False leaves `copied` empty, and the group is decoded below.
      if (copier && copy_group(*source, g, *copier, out.copied, out.error)) return out;
      ReadOptions ro;
      ro.row_groups = {static_cast<int>(g)};
      ro.columns = projection_;
      ro.batch_size = std::max<int64_t>(batch, 1);
      ro.int96_as_bytes = int96_as_bytes_;
      auto reader = BatchReader::make(source, file_.metadata, std::move(ro));
      if (!reader) {
        out.error = fail("Cannot build Parquet reader: " + reader.message());
        return out;
      }
      while (!cancel_.load()) {
        auto b = (*reader)->next();
        if (!b) {
          out.error = fail("Read failed: " + b.message());
          return out;
        }
        // An empty optional marks the end of the row group.
        if (!*b) break;
        if (!text) {
          out.batches.push_back(std::move(**b));
          continue;
        }
        if ((*b)->num_rows == 0) continue;
        std::string bytes;
        if (auto st = writer_.format(ordered(**b), bytes); !st) {
          out.error = st.take_error();
          return out;
        }
        // ordered may have moved the columns out of the batch, but it leaves num_rows, which is
        // still needed for the progress count.
        out.texts.emplace_back((*b)->num_rows, std::move(bytes));
      }
      return out;
    };
    std::optional<Error> failure;
    // Takes the results in row group order and alone changes the count of written rows. Returning
    // false ends the read-ahead, with the reason in `failure`, or in stopped_ when the run was
    // cancelled.
    auto write = [&](size_t g, Decoded& d) {
      if (cancelled()) return false;
      if (d.error) {
        failure = std::move(d.error);
        return false;
      }
      if (!d.copied.empty()) {
        // No batch was decoded, so the number of rows comes from the footer.
        const int64_t rows = file_.metadata->file.row_groups[g].num_rows;
        if (auto st = copier->write_copied_group(rows, std::move(d.copied)); !st) {
          failure = fail("Parquet write failed: " + st.message());
          return false;
        }
        written_ += static_cast<uint64_t>(rows);
        if (progress_) progress_(written_, rows_total_);
        return true;
      }
      for (auto& b : d.batches) {
        if (auto st = write_batch(b); !st) {
          failure = st.take_error();
          return false;
        }
      }
      for (const auto& [rows, bytes] : d.texts) {
        if (auto st = writer_.write_text(bytes); !st) {
          failure = st.take_error();
          return false;
        }
        written_ += static_cast<uint64_t>(rows);
        if (progress_) progress_(written_, rows_total_);
      }
      return true;
    };
    ordered_read_ahead<Decoded>(file_.num_row_groups(), decoded_row_groups_ahead(file_.metadata->file.row_groups),
                                decode, write);
    if (failure) return std::move(*failure);
    return {};
  }

  // `rows` ascending, distinct and inside the file.
  Status row_list(const std::vector<uint64_t>& rows, size_t from, size_t to) {
    std::vector<uint64_t> chunk;
    // `from` and `to` are positions in the list, `to` excluded. 40000 matches go out as chunks of
    // 16384, 16384 and 7232 rows.
    for (size_t i = from; i < to; i += kExportChunkRows) {
      if (cancelled()) return {};
      const size_t j = std::min(to, i + static_cast<size_t>(kExportChunkRows));
      chunk.assign(rows.begin() + static_cast<long>(i), rows.begin() + static_cast<long>(j));
      FW_TRY_STATUS(chunk_rows(chunk));
    }
    return {};
  }

  Status row_range(uint64_t start, uint64_t end) {
    std::vector<uint64_t> chunk;
    for (uint64_t first = start;;) {
      if (cancelled()) return {};
      // Both ends are inclusive and `end` must not be before `start`. Comparing the distance
      // instead of first + 16383 with the end avoids a sum that could wrap. Rows 0 to 20000 become
      // 0 to 16383 and 16384 to 20000.
      const uint64_t last = end - first < static_cast<uint64_t>(kExportChunkRows - 1)
                                ? end
                                : first + static_cast<uint64_t>(kExportChunkRows - 1);
      chunk.clear();
      for (uint64_t r = first; r <= last; ++r) chunk.push_back(r);
      FW_TRY_STATUS(chunk_rows(chunk));
      if (last >= end) return {};
      first = last + 1;
    }
  }

 private:
  bool cancelled() {
    // Once seen, the cancellation is remembered, so stopped() reports it even if the flag changes
    // afterwards.
    if (cancel_.load()) stopped_ = true;
    return stopped_;
  }

  // Reads the chunks of row group `g` into `copied` when every one of them
  // can go over as it is; false (nothing kept) when the group is to be
  // decoded. A read error is kept in `error` (true then too).
  bool copy_group(ByteSource& source, size_t g, const ParquetWriter& writer, std::vector<CopiedChunk>& copied,
                  std::optional<Error>& error) const {
    // write recognises a copied group by a non-empty `copied`, so a group without rows or leaves
    // takes the decoding path.
    if (file_.metadata->file.row_groups[g].num_rows <= 0 || source_leaves_.empty()) return false;
    // The ranges of all the chunks are requested together, before the first chunk is read.
    if (auto st = source.prefetch(chunk_ranges_to_copy(*file_.metadata, g, source_leaves_)); !st) {
      error = fail("Read failed: " + st.message());
      return true;
    }
    for (size_t k = 0; k < source_leaves_.size(); ++k) {
      // The two indexes differ once columns are chosen or reordered: k is the leaf in the output,
      // whose codec counts, and source_leaves_[k] is the leaf to read.
      auto chunk = read_chunk_to_copy(source, *file_.metadata, g, source_leaves_[k], writer.leaf_codec(k));
      if (!chunk) {
        copied.clear();
        error = fail("Read failed: " + chunk.message());
        return true;
      }
      if (!*chunk) {
        // One chunk that cannot go over as it is sends the whole group to the decoder, so the
        // chunks already collected are dropped; otherwise write would take them for a complete
        // group.
        copied.clear();
        return false;
      }
      copied.push_back(std::move(**chunk));
    }
    return true;
  }

  Status chunk_rows(const std::vector<uint64_t>& rows) {
    // The plan names the row groups that hold these rows and the selection within them, so the
    // other row groups are not read for this chunk.
    RowSetPlan plan = plan_row_set(file_, rows, {});
    if (plan.count == 0) return {};
    ReadOptions ro;
    for (size_t g : plan.row_groups) ro.row_groups.push_back(static_cast<int>(g));
    ro.columns = projection_;
    ro.selection = std::move(plan.selection);
    ro.batch_size = kExportChunkRows;
    return read_and_write(std::move(ro));
  }

  Status read_and_write(ReadOptions ro) {
    ro.int96_as_bytes = int96_as_bytes_;
    auto reader = BatchReader::make(source_, file_.metadata, std::move(ro));
    if (!reader) return fail("Cannot build Parquet reader: " + reader.message());
    for (;;) {
      auto batch = (*reader)->next();
      if (!batch) return fail("Read failed: " + batch.message());
      if (!*batch) return {};
      FW_TRY_STATUS(write_batch(**batch));
    }
  }

  // A batch with the requested columns in the requested order.
  col::RecordBatch ordered(col::RecordBatch& b) const {
    col::RecordBatch out;
    out.schema = schema_;
    out.num_rows = b.num_rows;
    // Without a reordering the columns are moved out, which is why the batch is taken by non-const
    // reference and must not be read for its columns afterwards. With one, they are taken by index
    // and the batch keeps its own.
    if (order_.empty()) {
      out.columns = std::move(b.columns);
    } else {
      out.columns.reserve(order_.size());
      for (size_t k : order_) out.columns.push_back(b.columns[k]);
    }
    return out;
  }

  // Reorders a batch to the requested column order and writes it.
  Status write_batch(col::RecordBatch& b) {
    if (b.num_rows == 0) return {};
    col::RecordBatch out = ordered(b);
    FW_TRY_STATUS(writer_.write(out));
    // Counted only after the writer has accepted the batch, so the progress does not include a
    // failed one.
    written_ += static_cast<uint64_t>(out.num_rows);
    if (progress_) progress_(written_, rows_total_);
    return {};
  }

  const ParquetFile& file_;
  std::shared_ptr<ByteSource> source_;
  col::SchemaPtr schema_;
  bool int96_as_bytes_ = false;
  ExportWriter& writer_;
  const std::atomic<bool>& cancel_;
  const ExportProgress& progress_;
  uint64_t rows_total_;
  std::vector<int> projection_;        // ascending; empty: every column
  std::vector<size_t> order_;          // output column k is projected column order_[k]
  std::vector<size_t> source_leaves_;  // output leaf k is source leaf source_leaves_[k]
  uint64_t written_ = 0;
  bool stopped_ = false;
};

}  // namespace

Result<ExportRun> parquet_export_run(const ParquetFile& file, const std::string& source_path,
                                     const ExportOptions& options, const std::vector<uint64_t>* matches,
                                     const std::atomic<bool>& cancel, const ExportProgress& progress) {
  const std::vector<uint64_t> columns = parquet_export_columns(file, options.columns);
  // Both lists have to be looked at: an empty request means every column, but a request whose
  // indexes were all dropped would look the same further on and export the whole file.
  if (!options.columns.empty() && columns.empty())
    return fail("None of the chosen columns is in this file. Choose at least one of its columns.");
  if (same_file(options.path, source_path))
    return fail("The export cannot be written over the file it reads from. Choose another name or folder.");
  // The source is opened once, before the target is created: a target that
  // cannot be read from is not emptied for nothing, and a save that renames
  // a new file over the path meanwhile does not change what is read.
  auto source = open_parquet_source(file, source_path);
  if (!source) return source.take_error();
  const col::SchemaPtr schema = parquet_export_schema(file, columns);
  // Parquet output cuts its row groups where the source's largest one
  // would end, as a save does: each is encoded while the next are read,
  // and the last one, encoded after every read, stays as short.
  int64_t group_rows = 0;
  // Stays 0 for a source without row groups, which leaves the Parquet writer its default.
  for (const auto& g : file.metadata->file.row_groups) group_rows = std::max(group_rows, g.num_rows);
  FW_TRY(auto writer, parquet_export_open(options, schema, parquet_export_parquet_schema(file, columns),
                                          parquet_export_leaf_dictionary(file, columns), group_rows));

  ExportRun run;
  // row_bounds needs at least one row, so a file without rows skips the Exporter; the target is
  // still created and closed.
  if (file.num_rows() > 0) {
    const uint64_t total = parquet_export_rows_total(file, options, matches);
    Exporter ex(file, *source, columns, schema, *writer, cancel, progress, total);
    if (options.format == ExportFormat::Parquet) ex.keep_int96_bytes();
    const RowBounds b = row_bounds(file, options);
    Status st;
    if (options.matches_only && matches) {
      auto [lo, hi] = matches_between(*matches, b.start, b.end);
      st = ex.row_list(*matches, lo, hi);
    } else if (b.whole) {
      // Only the whole file takes this route, the one that decodes ahead and can copy column
      // chunks. Any narrower range goes through chunks of row numbers.
      st = ex.all_rows();
    } else {
      st = ex.row_range(b.start, b.end);
    }
    // On an error the writer is dropped unclosed: the file keeps what was written.
    FW_TRY_STATUS(st);
    run.rows_written = ex.rows_written();
    run.cancelled = ex.stopped();
  }
  // A cancelled run comes here too, so the rows written so far end up in a properly closed file,
  // and run.cancelled tells the caller that it is not complete.
  FW_TRY_STATUS(writer->close());
  return run;
}

std::string parquet_export_filename(std::string_view label, ExportFormat format, bool matches_only, std::time_t now) {
  const std::string name = viewer::source_file_name(label);
  const size_t dot = name.rfind('.');
  // Only the last extension is cut: trips.parquet gives trips, and a.b.parquet gives a.b. A name
  // without a dot is kept whole.
  std::string out = dot == std::string::npos ? name : name.substr(0, dot);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The stamp is local time, year to day, a hyphen, then hour to second. With matches only, trips
  // becomes trips-filtered, a hyphen, the stamp and the extension of the format.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  if (matches_only) out += "-filtered";
  out += "-";
  out += stamp;
  switch (format) {
    case ExportFormat::Csv:
      out += ".csv";
      break;
    case ExportFormat::Json:
      out += ".jsonl";
      break;
    case ExportFormat::Parquet:
      out += ".parquet";
      break;
  }
  return out;
}

}  // namespace fw::parquet
