// JSON Lines output: one object per row, its null members left out, nested
// values as JSON arrays and objects.
#include <charconv>
#include <cmath>

#include "app/text.hpp"
#include "base/utf8.hpp"
#include "columnar/decimal.hpp"
#include "columnar/display.hpp"
#include "parquet_viewer/export/internal.hpp"

namespace fw::parquet::export_detail {

namespace col = fw::columnar;

namespace {

// A JSON string literal of UTF-8 text; invalid sequences become U+FFFD so
// that every line stays valid JSON.
void append_json_text(std::string& out, std::string_view text) {
  // Valid text goes straight through, and only text that fails the check pays for a repaired copy.
  if (is_valid_utf8(text)) return append_json_string(out, text);
  append_json_string(out, utf8_lossy(text));
}

// Writes value i of an array as JSON (the caller checks validity). Indices
// are logical positions of `array`, as in the display formatter.
struct JsonNode {
  // Set by the functions below right after a node is created, as the nodes have no constructor
  // that takes it. Sharing the pointer keeps the values alive as long as the node.
  col::ArrayPtr array;
  virtual ~JsonNode() = default;
  virtual void write(int64_t i, std::string& out) const = 0;
  // Writes the value or null.
  void write_or_null(int64_t i, std::string& out) const {
    // List elements, map values and dictionary values come through here because they have to hold
    // their place. Struct members and the columns of a row are tested by their parents instead,
    // which leave nulls out.
    if (array->is_valid(i))
      write(i, out);
    else
      out += "null";
  }
};
using JsonNodePtr = std::shared_ptr<JsonNode>;

// std::to_chars writes the one-byte types as numbers too, so an Int8 of 65 gives 65 and not a
// letter.
template <class T>
struct JsonInt : JsonNode {
  void write(int64_t i, std::string& out) const override {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the
    // conversion cannot run out of room and its error code is not looked at.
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
    // The value is valid in the array, so a caller has already written its key: the row shows the
    // member with null, whereas a true null has no member at all.
    if (!std::isfinite(v)) {
      out += "null";
      return;
    }
    // Narrower values are turned back into a float, which loses nothing since they came from one.
    // Formatted as a double, a Float32 of 0.1 would show the digits of its widened value,
    // 0.10000000149011612.
    if (array->type->id == col::TypeId::Float64)
      col::append_double(v, out);
    else
      col::append_float(static_cast<float>(v), out);
  }
};

// Decimals as JSON numbers with every digit kept.
struct JsonDecimal : JsonNode {
  // Bytes per value, set by make_json_node from the bit width of the type: a 128-bit decimal has
  // 128 / 8 = 16.
  int width = 16;
  void write(int64_t i, std::string& out) const override {
    // This reads the raw value buffer, so the array's offset is added by hand: with an offset of 2
    // and a width of 16, value 3 starts at byte 80.
    col::append_decimal(array->buffers[1]->data + (array->offset + i) * width, width, array->type->scale, out);
  }
};

struct JsonString : JsonNode {
  void write(int64_t i, std::string& out) const override { append_json_text(out, array->view(i)); }
};

// Dates, times, durations, intervals and bytes: their display text as a string.
struct JsonDisplayText : JsonNode {
  // Made from the same array that the node holds, so position i means the same value to both.
  col::ValueFormatter formatter;
  explicit JsonDisplayText(col::ValueFormatter f) : formatter(std::move(f)) {}
  void write(int64_t i, std::string& out) const override {
    // One scratch string for each thread saves an allocation per value, and keeps this const
    // method free of shared state when batches are formatted on several threads.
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
    // The range counts positions of the child array, which are passed to the child node unchanged.
    // An empty range gives [].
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
  // Runs parallel to keys: entry c of both belongs to member c of the struct type.
  std::vector<JsonNodePtr> children;
  std::vector<std::string> keys;  // JSON-quoted names followed by ':'
  void write(int64_t i, std::string& out) const override {
    out.push_back('{');
    bool first = true;
    // The children are not shifted along with a sliced struct, so its offset is added here: row 3
    // of a struct with offset 10 reads position 13 of each child.
    const int64_t k = array->offset + i;
    for (size_t c = 0; c < children.size(); ++c) {
      // Since any member may be left out, the comma depends on whether one was written before and
      // not on c. A struct whose members are all null gives {}.
      if (!children[c]->array->is_valid(k)) continue;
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
  // The entries are a struct of a key and a value column, so a position needs the offset of that
  // struct added before either column is read. Null values are written as null here, not left out
  // as struct members are.
  void write(int64_t i, std::string& out) const override {
    auto [b, e] = array->list_range(i);
    const col::ArrayData& entries = *array->children[0];
    const col::ArrayData& keys = *entries.children[0];
    std::string key;
    out.push_back('{');
    for (int64_t k = b; k < e; ++k) {
      if (k > b) out.push_back(',');
      const int64_t idx = entries.offset + k;
      key.clear();
      // A null key leaves the text empty and is written as "", because a JSON object cannot have a
      // member without a name.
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
    // The row holds only an index into the values node. An index that is negative or past the end
    // of the dictionary gives null instead of a read outside the array, and a null inside the
    // dictionary is handled by write_or_null.
    const int64_t key = col::dictionary_key(*array, i);
    if (key >= 0 && key < values->array->length)
      values->write_or_null(key, out);
    else
      out += "null";
  }
};

// Creates a node that needs nothing but its array.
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

// Builds the tree of nodes for one column by recursion over its type, so that the type is examined
// once per batch and not for each value. A failure at any depth fails the whole column.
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
        // Names are quoted once here, so writing a row only copies them.
        append_json_text(key, a->type->children[c]->name);
        key.push_back(':');
        n->keys.push_back(std::move(key));
      }
      return JsonNodePtr(n);
    }
    case TypeId::Map: {
      const col::ArrayPtr& entries = a->children[0];
      // The keys are needed for the member names, while a missing value column is accepted and
      // leaves the value node null.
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

class JsonLinesExportWriter final : public TextExportWriter {
 public:
  JsonLinesExportWriter() : TextExportWriter("JSON write failed: ") {}

  // All nodes and keys are built before the first row, so a column without a JSON form fails
  // before anything is added to the text. The nodes point at the arrays of this batch and are
  // local to the call, which changes no member of the writer.
  Status format(const col::RecordBatch& batch, std::string& text) const override {
    const size_t ncols = batch.columns.size();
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
        // A null column has neither key nor value in the line, so a row of nulls becomes {}. This
        // test also meets the condition that write sets for its caller.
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

}  // namespace

// No schema is passed, as each line carries its own names, taken from the batch.
Result<std::unique_ptr<ExportWriter>> json_lines_export_open(const std::string& path) {
  auto w = std::make_unique<JsonLinesExportWriter>();
  FW_TRY_STATUS(w->open(path));
  return std::unique_ptr<ExportWriter>(std::move(w));
}

}  // namespace fw::parquet::export_detail
