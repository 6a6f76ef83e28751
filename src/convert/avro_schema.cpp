/*
 * Turns the JSON text of an Avro schema into a plan that decodes records into Arrow builders. The
 * text becomes a graph of nodes in which a named type is one node shared by its uses, and a second
 * pass expands that graph into an Arrow type and a matching decoder tree per top-level field.
 * Decoders read one shared input in schema order, so each must consume exactly the bytes of its
 * value or the next starts in the wrong place. The plan keeps the nodes alive because enum
 * decoders point into them.
 */
#include "convert/avro_schema.hpp"

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "columnar/display.hpp"
#include "convert/orc_avro_text.hpp"

namespace fw::convert::avro {
namespace {

namespace col = fw::columnar;
using nlohmann::json;

// Bounds the recursion of both passes. The parser counts nesting as written; the compiler counts
// again after names are followed, since a flat list of records that each refer to the one before
// is shallow as text yet deep once expanded.
constexpr size_t kMaxDepth = 64;
// Counted over all columns together. Depth alone does not bound the work: records that each hold
// two fields of the record before double at each step and pass 100000 within 17 steps.
constexpr size_t kMaxExpandedTypes = 100000;
// Items of an array or map block whose items may take no bytes at all.
constexpr int64_t kMaxEmptyItems = int64_t{1} << 20;

enum class Kind { Null, Boolean, Int, Long, Float, Double, Bytes, String, Record, Enum, Array, Map, Union, Fixed };

// One schema type; `kind` decides which of the other members mean anything. The pointers do not
// own: the parser's node list does, and a named type is pointed to from each place that uses it,
// so the graph can even hold a cycle.
struct Node {
  Kind kind = Kind::Null;
  std::string name;  // full name of a record, enum or fixed
  std::vector<std::pair<std::string, const Node*>> fields;
  std::vector<std::string> symbols;
  const Node* items = nullptr;  // array items, map values
  std::vector<const Node*> branches;
  int64_t size = 0;  // fixed
  // Kept as written in the schema; a name the compiler does not match leaves the plain type in
  // place.
  std::string logical;
  int32_t precision = 0;
  int32_t scale = 0;
};

// The JSON text nests no deeper than `limit` (checked before parsing, so a
// hostile schema cannot exhaust the parser's stack).
bool nesting_within(std::string_view text, size_t limit) {
  // Square and curly brackets share one count, so "[{[" reaches 3 and fails a limit of 2.
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets inside strings stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket too many is ignored here; the JSON parser refuses such text afterwards.
      --depth;
    }
  }
  return true;
}

// Builds the node graph and owns it until `take_nodes` moves it out. Names are registered while
// walking the text, so a name resolves only to a type whose definition has already begun.
class Parser {
 public:
  // Recurses over the three forms a type can take: a text is a name, a list is a union, an object
  // is a complex or annotated type. `ns` is the namespace that names without a dot are looked up
  // in. For example {"type":"array","items":["null","long"]} gives an Array node whose items are a
  // Union of Null and Long.
  Result<const Node*> parse(const json& j, const std::string& ns, size_t depth) {
    if (depth > kMaxDepth) return fail("the schema nests more than 64 levels deep");
    if (j.is_string()) return named_or_primitive(j.get<std::string>(), ns);
    if (j.is_array()) {
      Node* n = make(Kind::Union);
      for (const auto& b : j) {
        FW_TRY(auto branch, parse(b, ns, depth + 1));
        // Tested on the parsed branch rather than on the JSON, so a union wrapped as {"type":
        // [...]} is caught as well.
        if (branch->kind == Kind::Union) return fail("a union holds another union directly");
        n->branches.push_back(branch);
      }
      if (n->branches.empty()) return fail("a union has no branches");
      return static_cast<const Node*>(n);
    }
    if (!j.is_object()) return fail("a type is neither a name, a list nor an object");
    auto t = j.find("type");
    if (t == j.end()) return fail("a type object has no \"type\"");
    if (!t->is_string()) {
      // {"type": {...}} or {"type": [...]}: the inner type, as Avro schemas allow.
      return parse(*t, ns, depth + 1);
    }
    const std::string type = t->get<std::string>();
    // An "error" has the same form as a record and is read as one.
    if (type == "record" || type == "error") return record(j, ns, depth);
    if (type == "enum") return enumeration(j, ns);
    if (type == "fixed") return fixed(j, ns);
    if (type == "array" || type == "map") {
      auto it = j.find(type == "array" ? "items" : "values");
      if (it == j.end()) return fail("an " + type + " type has no " + (type == "array" ? "items" : "values"));
      Node* n = make(type == "array" ? Kind::Array : Kind::Map);
      FW_TRY(n->items, parse(*it, ns, depth + 1));
      return static_cast<const Node*>(n);
    }
    FW_TRY(auto prim, named_or_primitive(type, ns));
    if (auto lt = j.find("logicalType"); lt != j.end() && lt->is_string()) {
      // The annotation goes onto a copy, because `type` may be the name of a defined type whose
      // node other places share.
      Node* n = make(prim->kind);
      *n = *prim;
      n->logical = lt->get<std::string>();
      n->precision = whole_number(j, "precision", 0);
      n->scale = whole_number(j, "scale", 0);
      return static_cast<const Node*>(n);
    }
    return prim;
  }

 private:
  // Each node has its own allocation, so the returned pointer stays valid while the list grows and
  // when the list is moved out.
  Node* make(Kind k) {
    nodes_.push_back(std::make_unique<Node>());
    nodes_.back()->kind = k;
    return nodes_.back().get();
  }

  // The full name of a record, enum or fixed (empty when it has none,
  // which `define` refuses).
  static Result<std::string> full_name(const json& j, const std::string& ns) {
    auto it = j.find("name");
    if (it == j.end()) return std::string();
    if (!it->is_string()) return fail("the name of a named type is not a text");
    std::string name = it->get<std::string>();
    // A dotted name is already full and the namespace attribute is ignored: "geo.Point" stays as
    // it is, while "Addr" within "shop" becomes "shop.Addr".
    if (name.find('.') != std::string::npos) return name;
    std::string space = j.contains("namespace") && j["namespace"].is_string() ? j["namespace"].get<std::string>() : ns;
    return space.empty() ? name : space + "." + name;
  }

  // A whole-number attribute such as a decimal's precision: `absent` when
  // the object has none, -1 when it is not a whole number an int holds
  // (which makes the decimal invalid, so the column keeps its plain type).
  static int32_t whole_number(const json& j, const char* key, int32_t absent) {
    auto it = j.find(key);
    if (it == j.end()) return absent;
    // Unsigned numbers are tested first because the library counts them as integers too, and a
    // huge one read as int64_t could wrap. 4294967296 gives -1 here.
    if (it->is_number_unsigned())
      return it->get<uint64_t>() <= INT32_MAX ? static_cast<int32_t>(it->get<uint64_t>()) : -1;
    if (it->is_number_integer()) {
      int64_t v = it->get<int64_t>();
      return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : -1;
    }
    return -1;
  }

  // Everything before the last dot: "shop.geo.Point" gives "shop.geo", and "Point" gives an empty
  // text, meaning no namespace.
  static std::string space_of(const std::string& full) {
    auto dot = full.rfind('.');
    return dot == std::string::npos ? std::string() : full.substr(0, dot);
  }

  // Registers a full name once. `emplace` leaves an existing entry alone and reports it, so a
  // second definition fails instead of replacing a node that others already point to.
  Status define(const std::string& name, const Node* n) {
    if (name.empty()) return fail("a named type has no name");
    if (!named_.emplace(name, n).second) return fail("the type " + name + " is defined twice");
    return {};
  }

  // Looks for a primitive first, then for the name exactly as written, then for the name within
  // `ns`. Inside "shop", the name "Addr" is tried as "Addr" and then as "shop.Addr"; a dotted name
  // skips the last step. A primitive gets a fresh node each time, a named type its shared one.
  Result<const Node*> named_or_primitive(const std::string& name, const std::string& ns) {
    static const std::map<std::string, Kind> primitives = {
        {"null", Kind::Null},   {"boolean", Kind::Boolean}, {"int", Kind::Int},     {"long", Kind::Long},
        {"float", Kind::Float}, {"double", Kind::Double},   {"bytes", Kind::Bytes}, {"string", Kind::String}};
    if (auto p = primitives.find(name); p != primitives.end()) return static_cast<const Node*>(make(p->second));
    if (auto it = named_.find(name); it != named_.end()) return it->second;
    if (!ns.empty() && name.find('.') == std::string::npos) {
      if (auto it = named_.find(ns + "." + name); it != named_.end()) return it->second;
    }
    return fail("the type " + name + " is not defined");
  }

  Result<const Node*> record(const json& j, const std::string& ns, size_t depth) {
    Node* n = make(Kind::Record);
    FW_TRY(n->name, full_name(j, ns));
    // Defined before the fields are read, so that a field may name the record it sits in. The
    // parser accepts such a cycle and the compiler refuses it with a clearer message than an
    // undefined name would give.
    FW_TRY_STATUS(define(n->name, n));
    auto fields = j.find("fields");
    if (fields == j.end() || !fields->is_array()) return fail("the record " + n->name + " has no list of fields");
    for (const auto& f : *fields) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("type"))
        return fail("a field of the record " + n->name + " has no name or type");
      // Fields resolve names in the namespace of the record's full name, which may differ from the
      // `ns` the record itself was found in.
      FW_TRY(auto ft, parse(f["type"], space_of(n->name), depth + 1));
      n->fields.emplace_back(f["name"].get<std::string>(), ft);
    }
    return static_cast<const Node*>(n);
  }

  Result<const Node*> enumeration(const json& j, const std::string& ns) {
    Node* n = make(Kind::Enum);
    FW_TRY(n->name, full_name(j, ns));
    FW_TRY_STATUS(define(n->name, n));
    auto symbols = j.find("symbols");
    if (symbols == j.end() || !symbols->is_array()) return fail("the enum " + n->name + " has no symbols");
    for (const auto& s : *symbols) {
      if (!s.is_string()) return fail("a symbol of the enum " + n->name + " is not a name");
      n->symbols.push_back(s.get<std::string>());
    }
    return static_cast<const Node*>(n);
  }

  Result<const Node*> fixed(const json& j, const std::string& ns) {
    Node* n = make(Kind::Fixed);
    FW_TRY(n->name, full_name(j, ns));
    FW_TRY_STATUS(define(n->name, n));
    auto size = j.find("size");
    // A size above INT64_MAX turns negative in the conversion and fails the same test. The upper
    // bound lets the compiler pass the size on as an int32_t.
    if (size == j.end() || !size->is_number_integer() || size->get<int64_t>() < 0 || size->get<int64_t>() > INT32_MAX)
      return fail("the fixed type " + n->name + " has no valid size");
    n->size = size->get<int64_t>();
    if (auto lt = j.find("logicalType"); lt != j.end() && lt->is_string()) {
      n->logical = lt->get<std::string>();
      n->precision = whole_number(j, "precision", 0);
      n->scale = whole_number(j, "scale", 0);
    }
    return static_cast<const Node*>(n);
  }

  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<std::string, const Node*> named_;

 public:
  std::vector<std::unique_ptr<Node>> take_nodes() { return std::move(nodes_); }
};

// ---- decoders ----

Error bad(const std::string& what) { return fail(what); }

// An int shares its encoding with a long, so the range has to be checked after reading.
Result<int32_t> read_int(Input& in) {
  FW_TRY(int64_t v, in.svarint());
  if (v < INT32_MIN || v > INT32_MAX) return bad("an int value is out of range");
  return static_cast<int32_t>(v);
}

// A null takes no input, so the charge is what stops a long run of them: `charge(0)` still adds 8
// bytes, and 2^27 nulls reach the 1 GiB limit of a batch. Like the other decoders it charges
// before it appends, so a value over the limit is not stored.
struct NullDecoder : Decoder {
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY_STATUS(in.charge(0));
    out.append_null();
    return {};
  }
};

struct BooleanDecoder : Decoder {
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(uint8_t b, in.byte());
    if (b > 1) return bad("a boolean value is neither 0 nor 1");
    FW_TRY_STATUS(in.charge(1));
    out.append_bool(b == 1);
    return {};
  }
};

// Also serves date32 and time32 columns, whose builders take the same 32-bit value.
struct IntDecoder : Decoder {
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(int32_t v, read_int(in));
    FW_TRY_STATUS(in.charge(4));
    out.append_value(v);
    return {};
  }
};

// Also serves times and timestamps: the unit is part of the column type, so the number is stored
// unconverted.
struct LongDecoder : Decoder {
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(int64_t v, in.svarint());
    FW_TRY_STATUS(in.charge(8));
    out.append_value(v);
    return {};
  }
};

template <class T>
struct FloatDecoder : Decoder {
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(auto b, in.take(sizeof(T)));
    // Copied rather than cast, because the bytes in the block may not be aligned for T.
    T v;
    std::memcpy(&v, b.data(), sizeof(T));
    FW_TRY_STATUS(in.charge(sizeof(T)));
    out.append_value(v);
    return {};
  }
};

// Reads a length and then that many bytes, as a view and not a copy. The sign is tested before the
// cast, since -1 would otherwise become an enormous length.
Result<std::string_view> read_bytes(Input& in) {
  FW_TRY(int64_t n, in.svarint());
  if (n < 0) return bad("a length is negative");
  return in.take(static_cast<uint64_t>(n));
}

struct BytesDecoder : Decoder {
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(auto b, read_bytes(in));
    FW_TRY_STATUS(in.charge(b.size()));
    out.append_string(b);
    return {};
  }
};

// The length comes from the schema and is not in the data, so nothing is read before the bytes.
struct FixedDecoder : Decoder {
  int64_t size;
  explicit FixedDecoder(int64_t s) : size(s) {}
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(auto b, in.take(static_cast<uint64_t>(size)));
    FW_TRY_STATUS(in.charge(b.size()));
    out.append_string(b);
    return {};
  }
};

// Decimals: big-endian two's complement of any length, widened to the
// little-endian width of the Arrow decimal.
struct DecimalDecoder : Decoder {
  // Chooses how the length is found: a fixed takes it from the schema, bytes read it from the
  // input.
  int64_t fixed_size;  // -1: bytes
  // Must match the type the compiler picked for the column: 16 bytes up to 38 digits, 32 above.
  size_t width;        // 16 or 32
  DecimalDecoder(int64_t f, size_t w) : fixed_size(f), width(w) {}
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    std::string_view b;
    if (fixed_size >= 0) {
      FW_TRY(b, in.take(static_cast<uint64_t>(fixed_size)));
    } else {
      FW_TRY(b, read_bytes(in));
    }
    uint8_t le[32];
    // The first byte holds the sign. Filling the buffer with it extends short values: FF 38 is
    // -200, stored as 38 FF followed by more FF. An empty value counts as positive and gives 0.
    bool negative = !b.empty() && (static_cast<uint8_t>(b[0]) & 0x80);
    std::memset(le, negative ? 0xff : 0, sizeof le);
    for (size_t i = 0; i < b.size(); ++i) {
      uint8_t byte = static_cast<uint8_t>(b[b.size() - 1 - i]);
      // `i` counts from the least significant end. A byte past the width passes only if it repeats
      // the sign fill, so 17 bytes that begin with 01 fail for a width of 16.
      if (i < width)
        le[i] = byte;
      else if (byte != (negative ? 0xff : 0))
        return bad("a decimal value is wider than its type");
    }
    FW_TRY_STATUS(in.charge(width));
    out.append_bytes(le, width);
    return {};
  }
};

// Durations: months, days and milliseconds as three little-endian unsigned
// 32-bit numbers, as a month-day-nanosecond interval.
struct DurationDecoder : Decoder {
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(auto b, in.take(12));
    uint32_t m, d, ms;
    std::memcpy(&m, b.data(), 4);
    std::memcpy(&d, b.data() + 4, 4);
    std::memcpy(&ms, b.data() + 8, 4);
    uint8_t v[16];
    int32_t months = static_cast<int32_t>(m), days = static_cast<int32_t>(d);
    // Widened before the multiplication, which would overflow 32 bits: 1500 ms become 1500000000
    // ns, and the largest 32-bit count still fits in 64 bits.
    int64_t nanos = static_cast<int64_t>(ms) * 1'000'000;
    // The interval is laid out as months at 0, days at 4 and nanoseconds at 8, which together fill
    // the 16 bytes.
    std::memcpy(v, &months, 4);
    std::memcpy(v + 4, &days, 4);
    std::memcpy(v + 8, &nanos, 8);
    FW_TRY_STATUS(in.charge(16));
    out.append_bytes(v, 16);
    return {};
  }
};

// Writes the symbol's text in place of its index. A one-byte index can stand for a long symbol, so
// the charge follows the symbol and not the input. `node` is borrowed from the plan's
// `schema_nodes`.
struct EnumDecoder : Decoder {
  const Node* node;
  explicit EnumDecoder(const Node* n) : node(n) {}
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(int32_t i, read_int(in));
    if (i < 0 || static_cast<size_t>(i) >= node->symbols.size())
      return bad("an enum index of " + node->name + " is out of range");
    const std::string& symbol = node->symbols[static_cast<size_t>(i)];
    FW_TRY_STATUS(in.charge(symbol.size()));
    out.append_string(symbol);
    return {};
  }
};

// Reads the count of the next block of array or map items; 0 ends.
Result<int64_t> block_count(Input& in, uint64_t min_item_bytes) {
  FW_TRY(int64_t count, in.svarint());
  // A negative count means that the block's size in bytes follows: -3 then 40 announces 3 items in
  // 40 bytes. The size must be read to stay in step, but beyond its sign it is not used.
  if (count < 0) {
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    if (count == INT64_MIN) return bad("an item count is out of range");
    count = -count;
    FW_TRY(int64_t bytes, in.svarint());
    if (bytes < 0) return bad("a block size is negative");
  }
  // Checked before items are decoded, so a false count fails at once. With 10 bytes left and items
  // of at least 4, a count of 3 is refused. Dividing avoids the overflow that multiplying could
  // cause. Items that may take no bytes have a fixed cap per block instead.
  if (min_item_bytes > 0 ? static_cast<uint64_t>(count) > in.remaining() / min_item_bytes : count > kMaxEmptyItems)
    return bad("an item count is larger than its block");
  return count;
}

// Reads blocks until one has a count of 0; an empty array is that 0 alone. If an item fails, the
// list stays begun but not ended, so the caller has to drop the builder after an error.
struct ArrayDecoder : Decoder {
  std::unique_ptr<Decoder> items;
  uint64_t min_item;
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY_STATUS(in.charge(4));
    out.begin_list();
    auto& child = out.child(0);
    for (;;) {
      FW_TRY(int64_t count, block_count(in, min_item));
      if (count == 0) break;
      for (int64_t i = 0; i < count; ++i) FW_TRY_STATUS(items->decode(in, child));
    }
    out.end_list();
    return {};
  }
};

// Works like an array whose items are key and value pairs. The layout matches the type the
// compiler builds: child 0 is the entries struct, with the key at 0 and the value at 1. Repeated
// keys are all kept, in input order.
struct MapDecoder : Decoder {
  std::unique_ptr<Decoder> values;
  uint64_t min_item;
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY_STATUS(in.charge(4));
    out.begin_list();
    auto& entries = out.child(0);
    for (;;) {
      FW_TRY(int64_t count, block_count(in, min_item));
      if (count == 0) break;
      for (int64_t i = 0; i < count; ++i) {
        FW_TRY(auto key, read_bytes(in));
        FW_TRY_STATUS(in.charge(key.size()));
        // Validity, key and value are each appended once per entry, which keeps the struct and its
        // two children the same length.
        entries.append_struct_valid();
        entries.child(0).append_string(key);
        FW_TRY_STATUS(values->decode(in, entries.child(1)));
      }
    }
    out.end_list();
    return {};
  }
};

// A record has no bytes of its own; its fields simply follow one another. `fields[i]` writes to
// child `i`, so both must keep the order of the schema.
struct RecordDecoder : Decoder {
  std::vector<std::unique_ptr<Decoder>> fields;
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY_STATUS(in.charge(0));
    out.append_struct_valid();
    for (size_t i = 0; i < fields.size(); ++i) FW_TRY_STATUS(fields[i]->decode(in, out.child(i)));
    return {};
  }
};

// Reads the number that precedes a union value and checks it, so callers may index their branches
// with the result.
Result<size_t> branch_index(Input& in, size_t branches) {
  FW_TRY(int64_t i, in.svarint());
  if (i < 0 || static_cast<uint64_t>(i) >= branches) return bad("a union index is out of range");
  return static_cast<size_t>(i);
}

// A union of null and one other type: a nullable value of that type.
struct NullableDecoder : Decoder {
  size_t null_index;
  std::unique_ptr<Decoder> value;
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(size_t i, branch_index(in, 2));
    if (i == null_index) {
      FW_TRY_STATUS(in.charge(0));
      out.append_null();
      return {};
    }
    // The value goes into the same builder as the nulls, since the column has the type of the
    // other branch.
    return value->decode(in, out);
  }
};

// Any other union: the text of the value of its branch.
struct UnionTextDecoder : Decoder {
  std::vector<col::TypePtr> types;  // null for the null branch
  std::vector<std::unique_ptr<Decoder>> branches;
  Status decode(Input& in, col::ArrayBuilder& out) const override {
    FW_TRY(size_t i, branch_index(in, branches.size()));
    // The null branch is settled here, so its decoder is not run.
    if (!types[i]) {
      FW_TRY_STATUS(in.charge(0));
      out.append_null();
      return {};
    }
    // The branches differ in type while `out` takes text, so the value is first decoded into an
    // array of length one and then formatted from there. It is charged twice, once by its own
    // decoder and once as text.
    col::ArrayBuilder one(types[i]);
    FW_TRY_STATUS(branches[i]->decode(in, one));
    auto text = col::value_text(one.finish(), 0);
    FW_TRY_STATUS(in.charge(text ? text->size() : 0));
    if (text)
      out.append_string(*text);
    else
      out.append_null();
    return {};
  }
};

// What compiling a node yields: the type and decoder must agree, as the decoder appends to a
// builder of exactly that type.
struct Compiled {
  col::TypePtr type;
  std::unique_ptr<Decoder> decoder;
  // The fewest bytes one encoded value can take, used to bound item counts. It is 0 for a null, a
  // fixed of size 0, and records made of just these.
  uint64_t min_bytes = 0;
  // Set for a union decoded to text and handed on by a union that merely wraps it.
  bool shown_as_text = false;
  bool nullable = false;
};

// Expands the node graph into types and decoders. One instance serves all columns of a plan, so
// `expanded_` bounds the schema as a whole.
class Compiler {
 public:
  Result<Compiled> compile(const Node* n, size_t depth) {
    if (depth > kMaxDepth) return fail("the schema nests more than 64 levels deep");
    // A named type used twice is expanded twice: bound the whole expansion.
    if (++expanded_ > kMaxExpandedTypes) return fail("the schema expands to more than 100000 types");
    Compiled c;
    switch (n->kind) {
      case Kind::Null:
        c.type = col::null_type();
        c.decoder = std::make_unique<NullDecoder>();
        c.nullable = true;
        return c;
      case Kind::Boolean:
        c.type = col::boolean();
        c.decoder = std::make_unique<BooleanDecoder>();
        c.min_bytes = 1;
        return c;
      case Kind::Int:
        c.min_bytes = 1;
        c.decoder = std::make_unique<IntDecoder>();
        if (n->logical == "date")
          c.type = col::date32();
        else if (n->logical == "time-millis")
          c.type = col::time32(col::TimeUnit::Millisecond);
        else
          c.type = col::int32();
        return c;
      case Kind::Long:
        c.min_bytes = 1;
        c.decoder = std::make_unique<LongDecoder>();
        c.type = long_type(n->logical);
        return c;
      case Kind::Float:
        c.type = col::float32();
        c.decoder = std::make_unique<FloatDecoder<float>>();
        c.min_bytes = 4;
        return c;
      case Kind::Double:
        c.type = col::float64();
        c.decoder = std::make_unique<FloatDecoder<double>>();
        c.min_bytes = 8;
        return c;
      case Kind::Bytes:
      case Kind::String:
        c.min_bytes = 1;
        // A decimal annotation on a string is ignored; on bytes it counts only when precision and
        // scale are valid.
        if (n->kind == Kind::Bytes && n->logical == "decimal" && decimal_ok(n, -1)) {
          c.type = decimal_type(n);
          c.decoder = std::make_unique<DecimalDecoder>(-1, n->precision > 38 ? 32 : 16);
          return c;
        }
        c.type = n->kind == Kind::String ? col::utf8() : col::binary();
        c.decoder = std::make_unique<BytesDecoder>();
        return c;
      case Kind::Fixed:
        // A fixed has no length prefix, so its minimum is its size, which may be 0.
        c.min_bytes = static_cast<uint64_t>(n->size);
        if (n->logical == "decimal" && decimal_ok(n, n->size)) {
          c.type = decimal_type(n);
          c.decoder = std::make_unique<DecimalDecoder>(n->size, n->precision > 38 ? 32 : 16);
        } else if (n->logical == "duration" && n->size == 12) {
          c.type = col::interval(col::IntervalUnit::MonthDayNano);
          c.decoder = std::make_unique<DurationDecoder>();
        } else {
          // Reached as well by an invalid decimal and by a duration whose size is not 12, since
          // `DurationDecoder` reads exactly 12 bytes.
          c.type = col::fixed_size_binary(static_cast<int32_t>(n->size));
          c.decoder = std::make_unique<FixedDecoder>(n->size);
        }
        return c;
      case Kind::Enum:
        c.type = col::utf8();
        c.decoder = std::make_unique<EnumDecoder>(n);
        c.min_bytes = 1;
        return c;
      case Kind::Array:
      case Kind::Map: {
        FW_TRY(auto item, compile(n->items, depth + 1));
        c.min_bytes = 1;
        if (n->kind == Kind::Array) {
          c.type = col::list(col::field("item", item.type, true));
          auto d = std::make_unique<ArrayDecoder>();
          d->items = std::move(item.decoder);
          d->min_item = item.min_bytes;
          c.decoder = std::move(d);
        } else {
          auto entries = col::struct_({col::field("key", col::utf8(), false), col::field("value", item.type, true)});
          c.type = col::map(col::field("entries", entries, false));
          auto d = std::make_unique<MapDecoder>();
          d->values = std::move(item.decoder);
          // One more than the value, because the key takes at least the byte that holds its
          // length.
          d->min_item = item.min_bytes + 1;
          c.decoder = std::move(d);
        }
        return c;
      }
      case Kind::Record: {
        // Holds the records between the root and this node. A record found again on that path
        // would expand without end, even behind a nullable union. Using one record for two sibling
        // fields is fine, as it is popped in between.
        for (const Node* open : open_records_)
          if (open == n) return fail("the record " + n->name + " contains itself, which a table cannot hold");
        open_records_.push_back(n);
        std::vector<col::FieldPtr> fields;
        auto d = std::make_unique<RecordDecoder>();
        for (const auto& [name, ft] : n->fields) {
          FW_TRY(auto f, compile(ft, depth + 1));
          fields.push_back(col::field(name, f.type, true));
          d->fields.push_back(std::move(f.decoder));
          // Fields are stored back to back, so their minimums add up: a long and a double need at
          // least 9 bytes.
          c.min_bytes += f.min_bytes;
        }
        open_records_.pop_back();
        c.type = col::struct_(std::move(fields));
        c.decoder = std::move(d);
        return c;
      }
      case Kind::Union: {
        // Counts the branch index alone, as the chosen branch may be null and add nothing.
        c.min_bytes = 1;
        c.nullable = true;
        const auto& b = n->branches;
        if (b.size() == 1) {
          FW_TRY(auto only, compile(b[0], depth + 1));
          // A union of one branch is that branch.
          struct One : Decoder {
            std::unique_ptr<Decoder> value;
            Status decode(Input& in, col::ArrayBuilder& out) const override {
              // The index is written even when there is one branch, and must be consumed before
              // the value.
              FW_TRY(size_t i, branch_index(in, 1));
              (void)i;
              return value->decode(in, out);
            }
          };
          auto one = std::make_unique<One>();
          one->value = std::move(only.decoder);
          c.type = only.type;
          c.decoder = std::move(one);
          c.shown_as_text = only.shown_as_text;
          return c;
        }
        // True when exactly one of the two is null, in either order; `1 - null_index` is then the
        // other branch. Two nulls, or two other types, go on to the text form.
        if (b.size() == 2 && (b[0]->kind == Kind::Null) != (b[1]->kind == Kind::Null)) {
          size_t null_index = b[0]->kind == Kind::Null ? 0 : 1;
          FW_TRY(auto value, compile(b[1 - null_index], depth + 1));
          auto d = std::make_unique<NullableDecoder>();
          d->null_index = null_index;
          d->value = std::move(value.decoder);
          c.type = value.type;
          c.decoder = std::move(d);
          c.shown_as_text = value.shown_as_text;
          return c;
        }
        auto d = std::make_unique<UnionTextDecoder>();
        for (const Node* branch : b) {
          FW_TRY(auto bc, compile(branch, depth + 1));
          d->types.push_back(branch->kind == Kind::Null ? nullptr : bc.type);
          d->branches.push_back(std::move(bc.decoder));
        }
        c.type = col::utf8();
        c.decoder = std::move(d);
        c.shown_as_text = true;
        return c;
      }
    }
    return fail("the schema has a type of unknown kind");
  }

 private:
  // Instants get the zone "UTC" and the local kinds get none. An unknown annotation leaves a plain
  // int64.
  static col::TypePtr long_type(const std::string& logical) {
    if (logical == "time-micros") return col::time64(col::TimeUnit::Microsecond);
    if (logical == "timestamp-millis") return col::timestamp(col::TimeUnit::Millisecond, "UTC");
    if (logical == "timestamp-micros") return col::timestamp(col::TimeUnit::Microsecond, "UTC");
    if (logical == "timestamp-nanos") return col::timestamp(col::TimeUnit::Nanosecond, "UTC");
    if (logical == "local-timestamp-millis") return col::timestamp(col::TimeUnit::Millisecond);
    if (logical == "local-timestamp-micros") return col::timestamp(col::TimeUnit::Microsecond);
    if (logical == "local-timestamp-nanos") return col::timestamp(col::TimeUnit::Nanosecond);
    return col::int64();
  }

  // An invalid decimal annotation is ignored, as Avro readers do: the
  // value stays bytes.
  static bool decimal_ok(const Node* n, int64_t fixed_size) {
    if (n->precision <= 0 || n->precision > 76 || n->scale < 0 || n->scale > n->precision) return false;
    if (fixed_size >= 0) {
      // The largest precision `fixed_size` bytes can hold.
      double digits = (8.0 * static_cast<double>(fixed_size) - 1) * 0.30102999566398;
      if (static_cast<double>(n->precision) > digits + 1e-9) return false;
    }
    return true;
  }

  // The limit of 38 digits must stay the same as the one that chooses the decoder's width, or the
  // decoder would append values of the wrong size.
  static col::TypePtr decimal_type(const Node* n) {
    return n->precision > 38 ? col::decimal256(n->precision, n->scale) : col::decimal128(n->precision, n->scale);
  }

  std::vector<const Node*> open_records_;
  size_t expanded_ = 0;
};

}  // namespace

Result<Plan> plan_schema(std::string_view text) {
  if (!nesting_within(text, 2 * kMaxDepth)) return fail("the schema nests more than 64 levels deep");
  // Parsing without exceptions: a syntax error gives a discarded value, tested on the next line.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("the schema is not valid JSON");
  Parser parser;
  FW_TRY(const Node* root, parser.parse(j, "", 0));
  // Moving the list does not move the nodes, so `root` and the pointers between nodes remain
  // valid.
  auto nodes = std::make_shared<std::vector<std::unique_ptr<Node>>>(parser.take_nodes());
  Compiler compiler;
  Plan plan;
  std::vector<std::pair<std::string, const Node*>> top;
  // The top record turns into columns and is not compiled itself. If it contains itself, the
  // compiler still notices, one level further down.
  if (root->kind == Kind::Record) {
    top = root->fields;
    if (top.empty()) return fail("the top-level record has no fields");
  } else {
    top.emplace_back("value", root);
  }
  for (const auto& [name, node] : top) {
    FW_TRY(auto c, compiler.compile(node, 1));
    col::KeyValueList meta;
    // Marks the column so that the conversion can count it in its notice; the marker is removed
    // there before writing.
    if (c.shown_as_text) meta.emplace_back(std::string(kShownAsTextKey), "union");
    plan.columns.push_back({col::field(name, c.type, true, std::move(meta)), std::move(c.decoder)});
    plan.min_record_bytes += c.min_bytes;
  }
  // Has to travel with the decoders, which hold plain pointers into these nodes.
  plan.schema_nodes = std::move(nodes);
  return plan;
}

}  // namespace fw::convert::avro
