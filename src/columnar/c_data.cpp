/*
 * Converts between the Arrow C structs and the program's own fields, types and arrays. On import,
 * read_field and read_type walk a schema recursively and build types from its format strings;
 * import_inner then walks the array in step with those types, so the schema has to be read before
 * the array. Imported buffers share one owner that releases the C array when the last of them
 * goes. On export, export_type and export_inner build a private object per node that owns what the
 * out struct points to, and the release callbacks free that tree.
 */
#include "columnar/c_data.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace fw::columnar {

namespace {

// ---- schema import -----------------------------------------------------------

struct SchemaGuard {
  ArrowSchema* s;
  ~SchemaGuard() {
    // Only the root is released here; its callback takes care of the children, so no nested schema
    // may be released separately during the read. The tests let a guard sit on a null or already
    // released schema.
    if (s && s->release) s->release(s);
  }
};

// Walks a block laid out as a pair count, then length, key, length and value for each pair, with
// 32-bit numbers in native byte order. The block carries no total size, so each length is what
// leads to the next entry, and m points at the next unread byte. A null pointer gives an empty
// list.
Result<KeyValueList> read_metadata(const char* m) {
  KeyValueList out;
  if (!m) return out;
  auto read_i32 = [&](int32_t* v) {
    // A number that follows a key of, say, three bytes is not aligned, so it is copied out rather
    // than read through an int32_t pointer.
    std::memcpy(v, m, 4);
    m += 4;
  };
  int32_t n;
  read_i32(&n);
  // Up to 1048576 pairs are accepted; a larger or negative count is refused before any entry is
  // read.
  if (n < 0 || n > 1 << 20) return fail("bad schema metadata");
  for (int32_t i = 0; i < n; ++i) {
    int32_t kl, vl;
    read_i32(&kl);
    if (kl < 0) return fail("bad schema metadata");
    std::string k(m, static_cast<size_t>(kl));
    m += kl;
    read_i32(&vl);
    if (vl < 0) return fail("bad schema metadata");
    std::string v(m, static_cast<size_t>(vl));
    m += vl;
    out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

Result<TimeUnit> unit_of(char c) {
  switch (c) {
    case 's':
      return TimeUnit::Second;
    case 'm':
      return TimeUnit::Millisecond;
    case 'u':
      return TimeUnit::Microsecond;
    case 'n':
      return TimeUnit::Nanosecond;
  }
  return fail("unknown time unit");
}

Result<FieldPtr> read_field(const ArrowSchema* s, int depth);

// Looks at the format alone and leaves s->dictionary to read_field, so for a dictionary column
// this yields the index type. Nested types go through child back into read_field, one level
// deeper.
Result<TypePtr> read_type(const ArrowSchema* s, int depth) {
  // Levels 0 to 64 pass. This ends the recursion for a schema whose children lead back to itself.
  if (depth > 64) return fail("schema nested too deeply");
  std::string f = s->format ? s->format : "";
  auto child = [&](int64_t i) -> Result<FieldPtr> {
    if (i >= s->n_children || !s->children || !s->children[i]) return fail("missing child schema");
    return read_field(s->children[i], depth + 1);
  };
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n':
        return null_type();
      case 'b':
        return boolean();
      case 'c':
        return int8();
      case 'C':
        return uint8();
      case 's':
        return int16();
      case 'S':
        return uint16();
      case 'i':
        return int32();
      case 'I':
        return uint32();
      case 'l':
        return int64();
      case 'L':
        return uint64();
      case 'e':
        return float16();
      case 'f':
        return float32();
      case 'g':
        return float64();
      case 'z':
        return binary();
      case 'Z':
        return large_binary();
      case 'u':
        return utf8();
      case 'U':
        return large_utf8();
    }
  }
  if (f.rfind("d:", 0) == 0) {
    // The width is optional: "d:10,2" fills two numbers and leaves bw at 128, while "d:50,4,256"
    // fills all three. Fewer than two is an error.
    int p = 0, sc = 0, bw = 128;
    if (std::sscanf(f.c_str() + 2, "%d,%d,%d", &p, &sc, &bw) < 2) return fail("bad decimal format " + f);
    TypeId id = bw == 32    ? TypeId::Decimal32
                : bw == 64  ? TypeId::Decimal64
                : bw == 256 ? TypeId::Decimal256
                            : TypeId::Decimal128;
    return decimal(id, p, sc);
  }
  if (f.rfind("w:", 0) == 0) return fixed_size_binary(std::atoi(f.c_str() + 2));
  if (f == "tdD") return date32();
  if (f == "tdm") return date64();
  if (f == "tts") return time32(TimeUnit::Second);
  if (f == "ttm") return time32(TimeUnit::Millisecond);
  if (f == "ttu") return time64(TimeUnit::Microsecond);
  if (f == "ttn") return time64(TimeUnit::Nanosecond);
  // For "tsu:UTC" the unit is f[2], 'u', and the zone starts at position 4. "tsu:" has an empty
  // zone and becomes a timestamp without one. The size test comes first so that f[3] exists.
  if (f.size() >= 4 && f.rfind("ts", 0) == 0 && f[3] == ':') {
    FW_TRY(auto unit, unit_of(f[2]));
    std::string tz = f.substr(4);
    return timestamp(unit, tz.empty() ? std::nullopt : std::optional<std::string>(tz));
  }
  if (f.size() == 3 && f.rfind("tD", 0) == 0) {
    FW_TRY(auto unit, unit_of(f[2]));
    return duration(unit);
  }
  if (f == "tiM") return interval(IntervalUnit::YearMonth);
  if (f == "tiD") return interval(IntervalUnit::DayTime);
  if (f == "tin") return interval(IntervalUnit::MonthDayNano);
  if (f == "+l") {
    FW_TRY(auto c, child(0));
    return list(c);
  }
  if (f == "+L") {
    FW_TRY(auto c, child(0));
    return large_list(c);
  }
  if (f.rfind("+w:", 0) == 0) {
    FW_TRY(auto c, child(0));
    return fixed_size_list(c, std::atoi(f.c_str() + 3));
  }
  if (f == "+s") {
    std::vector<FieldPtr> fields;
    for (int64_t i = 0; i < s->n_children; ++i) {
      FW_TRY(auto c, child(i));
      fields.push_back(std::move(c));
    }
    return struct_(std::move(fields));
  }
  if (f == "+m") {
    FW_TRY(auto c, child(0));
    return map(c, (s->flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0);
  }
  return fail("unsupported Arrow format '" + f + "'");
}

Result<FieldPtr> read_field(const ArrowSchema* s, int depth) {
  FW_TRY(auto type, read_type(s, depth));
  // With a dictionary present, the schema's own format describes the indices and the dictionary
  // schema the values, so the type read above becomes the index type. The ordered flag sits on the
  // outer schema.
  if (s->dictionary) {
    FW_TRY(auto values, read_type(s->dictionary, depth + 1));
    type = dictionary(type, values, (s->flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0);
  }
  FW_TRY(auto meta, read_metadata(s->metadata));
  return field(s->name ? s->name : "", type, (s->flags & ARROW_FLAG_NULLABLE) != 0, std::move(meta));
}

// ---- array import ------------------------------------------------------------

struct ArrayHolder {
  // A plain copy of the caller's struct. Buffers hold this object through a shared pointer, so the
  // producer's release runs once, after the last of them is dropped.
  ArrowArray array;
  ~ArrayHolder() {
    if (array.release) array.release(&array);
  }
};

// The size comes from the caller, since the C struct records none. Sharing the owner means that
// one surviving buffer keeps the whole imported array alive. An absent buffer stays a null
// pointer.
BufferPtr wrap(const void* p, int64_t size, const std::shared_ptr<const void>& owner) {
  if (!p) return nullptr;
  auto b = std::make_shared<Buffer>();
  b->data = static_cast<const uint8_t*>(p);
  b->size = size;
  b->owner = owner;
  return b;
}

// The type, not the array, decides which buffers and children are read, so the two must describe
// the same data. Offsets are stored rather than applied: each buffer is wrapped from its start.
Result<ArrayPtr> import_inner(const ArrowArray* a, const TypePtr& type, const std::shared_ptr<const void>& owner,
                              int depth) {
  if (depth > 64) return fail("array nested too deeply");
  auto out = std::make_shared<ArrayData>();
  out->type = type;
  out->length = a->length;
  out->offset = a->offset;
  out->null_count = a->null_count;
  // Buffers are sized from their start up to this row, offset included. With offset 3 and length
  // 5, end is 8, so an int32 values buffer spans 32 bytes.
  int64_t end = a->offset + a->length;
  auto buf = [&](int64_t i) -> const void* { return i < a->n_buffers && a->buffers ? a->buffers[i] : nullptr; };
  BufferPtr validity = wrap(buf(0), bits::bytes_for(end), owner);
  // A negative count means that the producer did not compute it. Only the bits of the rows from
  // offset to end are counted; without a bitmap there are no nulls.
  if (out->null_count < 0) {
    out->null_count = validity ? a->length - bits::count_set(validity->data, a->offset, a->length) : 0;
  }
  if (type->id == TypeId::Dictionary) {
    // The rows hold indices, so the width comes from the index type; the values are a separate
    // array with its own length and offset.
    int w = bit_width(*type->index_type) / 8;
    out->buffers = {validity, wrap(buf(1), end * w, owner)};
    if (!a->dictionary) return fail("dictionary array without values");
    FW_TRY(out->dictionary, import_inner(a->dictionary, type->value_type, owner, depth + 1));
    return ArrayPtr(out);
  }
  switch (type->id) {
    case TypeId::Null:
      // Every row is null whatever count the producer wrote, and no buffer is kept.
      out->null_count = a->length;
      return ArrayPtr(out);
    case TypeId::Boolean:
      out->buffers = {validity, wrap(buf(1), bits::bytes_for(end), owner)};
      break;
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary: {
      bool large = type->id == TypeId::LargeUtf8 || type->id == TypeId::LargeBinary;
      const void* offsets = buf(1);
      int64_t data_size = 0;
      // The offset at end is the number of data bytes in use: offsets 0, 3, 7 with end 2 give 7.
      // Nothing is read for an empty array, which may come without offsets.
      if (offsets && a->length > 0) {
        data_size = large ? static_cast<const int64_t*>(offsets)[end] : static_cast<const int32_t*>(offsets)[end];
      }
      // There is one more offset than rows, since row i runs from offset i to offset i + 1.
      out->buffers = {validity, wrap(offsets, (end + 1) * (large ? 8 : 4), owner), wrap(buf(2), data_size, owner)};
      break;
    }
    case TypeId::FixedSizeBinary:
      out->buffers = {validity, wrap(buf(1), end * type->byte_width, owner)};
      break;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map: {
      bool large = type->id == TypeId::LargeList;
      out->buffers = {validity, wrap(buf(1), (end + 1) * (large ? 8 : 4), owner)};
      if (a->n_children < 1) return fail("list array without child");
      FW_TRY(auto c, import_inner(a->children[0], type->children[0]->type, owner, depth + 1));
      out->children.push_back(std::move(c));
      break;
    }
    case TypeId::FixedSizeList:
    case TypeId::Struct: {
      // No offsets are needed here, because a child's position follows from the parent's row
      // number.
      out->buffers = {validity};
      if (a->n_children < static_cast<int64_t>(type->children.size())) return fail("struct array misses children");
      for (size_t i = 0; i < type->children.size(); ++i) {
        FW_TRY(auto c, import_inner(a->children[i], type->children[i]->type, owner, depth + 1));
        out->children.push_back(std::move(c));
      }
      break;
    }
    default: {
      // The remaining types keep fixed-width values in one buffer: 128-bit decimals with end 8
      // take 16 * 8 = 128 bytes.
      int w = bit_width(*type) / 8;
      out->buffers = {validity, wrap(buf(1), end * w, owner)};
      break;
    }
  }
  return ArrayPtr(out);
}

// ---- export ------------------------------------------------------------------

struct SchemaPrivate {
  // The exported struct points straight into these strings and vectors, so they must not change
  // after export_type has filled it.
  std::string format, name, metadata;
  std::vector<ArrowSchema*> children;
  ArrowSchema* dictionary = nullptr;
};

void release_schema(ArrowSchema* s) {
  auto* p = static_cast<SchemaPrivate*>(s->private_data);
  for (ArrowSchema* c : p->children) {
    // A consumer may have moved a child out, which clears the child's release pointer. The struct
    // itself was allocated by export_type and is deleted either way.
    if (c->release) c->release(c);
    delete c;
  }
  if (p->dictionary) {
    if (p->dictionary->release) p->dictionary->release(p->dictionary);
    delete p->dictionary;
  }
  delete p;
  // A null release marks the struct as released. Its memory belongs to whoever supplied it, so it
  // is not freed here.
  s->release = nullptr;
}

std::string unit_char(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second:
      return "s";
    case TimeUnit::Millisecond:
      return "m";
    case TimeUnit::Microsecond:
      return "u";
    case TimeUnit::Nanosecond:
      return "n";
  }
  return "s";
}

// The inverse of read_type; a format changed in one has to change in the other, or exported types
// no longer import.
std::string format_of(const DataType& t) {
  switch (t.id) {
    case TypeId::Null:
      return "n";
    case TypeId::Boolean:
      return "b";
    case TypeId::Int8:
      return "c";
    case TypeId::UInt8:
      return "C";
    case TypeId::Int16:
      return "s";
    case TypeId::UInt16:
      return "S";
    case TypeId::Int32:
      return "i";
    case TypeId::UInt32:
      return "I";
    case TypeId::Int64:
      return "l";
    case TypeId::UInt64:
      return "L";
    case TypeId::Float16:
      return "e";
    case TypeId::Float32:
      return "f";
    case TypeId::Float64:
      return "g";
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      std::string f = "d:" + std::to_string(t.precision) + "," + std::to_string(t.scale);
      // read_type assumes 128 bits when no width is given, so only the other widths are written:
      // "d:38,10", but "d:50,4,256".
      if (t.id != TypeId::Decimal128) f += "," + std::to_string(bit_width(t));
      return f;
    }
    case TypeId::Date32:
      return "tdD";
    case TypeId::Date64:
      return "tdm";
    case TypeId::Time32:
      return "tt" + unit_char(t.unit);
    case TypeId::Time64:
      return "tt" + unit_char(t.unit);
    case TypeId::Timestamp:
      // The colon is written even without a zone, since read_type looks for it at position 3.
      return "ts" + unit_char(t.unit) + ":" + t.timezone.value_or("");
    case TypeId::Duration:
      return "tD" + unit_char(t.unit);
    case TypeId::Interval:
      return t.interval == IntervalUnit::YearMonth ? "tiM" : t.interval == IntervalUnit::DayTime ? "tiD" : "tin";
    case TypeId::Utf8:
      return "u";
    case TypeId::LargeUtf8:
      return "U";
    case TypeId::Binary:
      return "z";
    case TypeId::LargeBinary:
      return "Z";
    case TypeId::FixedSizeBinary:
      return "w:" + std::to_string(t.byte_width);
    case TypeId::List:
      return "+l";
    case TypeId::LargeList:
      return "+L";
    case TypeId::FixedSizeList:
      return "+w:" + std::to_string(t.list_size);
    case TypeId::Struct:
      return "+s";
    case TypeId::Map:
      return "+m";
    case TypeId::Dictionary:
      // Only the index type shows in the format; export_type sends the value type through the
      // dictionary schema.
      return format_of(*t.index_type);
  }
  return "n";
}

// Writes the layout that read_metadata expects. The single pair "a" = "bc" takes 4 + 4 + 1 + 4 + 2
// = 15 bytes. An empty list gives an empty string, which export_type turns into a null pointer.
std::string encode_metadata(const KeyValueList& kv) {
  if (kv.empty()) return {};
  std::string out;
  auto put = [&](int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put(static_cast<int32_t>(kv.size()));
  for (const auto& [k, v] : kv) {
    put(static_cast<int32_t>(k.size()));
    out += k;
    put(static_cast<int32_t>(v.size()));
    out += v;
  }
  return out;
}

void export_type(const DataType& t, const std::string& name, bool nullable, const KeyValueList& meta,
                 ArrowSchema* out) {
  auto* p = new SchemaPrivate;
  p->format = format_of(t);
  p->name = name;
  p->metadata = encode_metadata(meta);
  const DataType& shape = t.id == TypeId::Dictionary ? *t.index_type : t;
  (void)shape;
  if (t.id != TypeId::Dictionary) {
    for (const auto& c : t.children) {
      auto* cs = new ArrowSchema;
      export_type(*c->type, c->name, c->nullable, c->metadata, cs);
      p->children.push_back(cs);
    }
  } else {
    p->dictionary = new ArrowSchema;
    export_type(*t.value_type, "", true, {}, p->dictionary);
  }
  // Pointers into p are taken only now that its strings and vectors are complete; a later
  // push_back could move the storage they point to.
  out->format = p->format.c_str();
  out->name = p->name.c_str();
  out->metadata = p->metadata.empty() ? nullptr : p->metadata.data();
  out->flags = (nullable ? ARROW_FLAG_NULLABLE : 0) |
               (t.id == TypeId::Map && t.keys_sorted ? ARROW_FLAG_MAP_KEYS_SORTED : 0) |
               (t.id == TypeId::Dictionary && t.ordered ? ARROW_FLAG_DICTIONARY_ORDERED : 0);
  out->n_children = static_cast<int64_t>(p->children.size());
  out->children = p->children.empty() ? nullptr : p->children.data();
  out->dictionary = p->dictionary;
  out->release = release_schema;
  out->private_data = p;
}

struct ArrayPrivate {
  // This reference keeps the buffers alive. Each node holds one for its own array, so a child that
  // the consumer moved out survives the release of its parent.
  ArrayPtr array;
  std::vector<const void*> buffers;
  std::vector<ArrowArray*> children;
  ArrowArray* dictionary = nullptr;
};

void release_array(ArrowArray* a) {
  auto* p = static_cast<ArrayPrivate*>(a->private_data);
  for (ArrowArray* c : p->children) {
    if (c->release) c->release(c);
    delete c;
  }
  if (p->dictionary) {
    if (p->dictionary->release) p->dictionary->release(p->dictionary);
    delete p->dictionary;
  }
  // This drops the array reference, so the consumer must not touch the buffer pointers any more.
  delete p;
  a->release = nullptr;
}

// Stands in for a buffer other than validity that has no memory, so that the consumer gets a
// non-null pointer. An empty string array, for example, finds 0 as its first offset.
alignas(64) const uint8_t kZeros[64] = {};

void export_inner(const ArrayPtr& array, ArrowArray* out) {
  auto* p = new ArrayPrivate;
  p->array = array;
  const ArrayData& a = *array;
  if (a.type->id != TypeId::Null) {
    for (size_t i = 0; i < a.buffers.size(); ++i) {
      const auto& b = a.buffers[i];
      // The bitmap is left out when there are no nulls. A negative, uncounted null_count is not
      // zero and so keeps it.
      if (i == 0)
        p->buffers.push_back(b && a.null_count != 0 ? b->data : nullptr);
      else
        p->buffers.push_back(b && b->data ? b->data : kZeros);
    }
  }
  for (const auto& c : a.children) {
    auto* ca = new ArrowArray;
    export_inner(c, ca);
    p->children.push_back(ca);
  }
  if (a.dictionary) {
    p->dictionary = new ArrowArray;
    export_inner(a.dictionary, p->dictionary);
  }
  out->length = a.length;
  out->null_count = a.null_count;
  out->offset = a.offset;
  out->n_buffers = static_cast<int64_t>(p->buffers.size());
  out->n_children = static_cast<int64_t>(p->children.size());
  out->buffers = p->buffers.empty() ? nullptr : p->buffers.data();
  out->children = p->children.empty() ? nullptr : p->children.data();
  out->dictionary = p->dictionary;
  out->release = release_array;
  out->private_data = p;
}

}  // namespace

Result<FieldPtr> import_field(ArrowSchema* schema) {
  // The guard is set before the check and the read, so each way out, success or failure, releases
  // the schema.
  SchemaGuard guard{schema};
  if (!schema || !schema->release) return fail("released Arrow schema");
  return read_field(schema, 0);
}

Result<SchemaPtr> import_schema(ArrowSchema* schema) {
  FW_TRY(auto f, import_field(schema));
  if (f->type->id != TypeId::Struct) return fail("an Arrow record batch schema must be a struct");
  auto s = std::make_shared<Schema>();
  // The struct's children become the columns and the root's metadata that of the whole schema; the
  // root's name is dropped.
  s->fields = f->type->children;
  s->metadata = f->metadata;
  return SchemaPtr(s);
}

Result<RecordBatch> import_record_batch(ArrowArray* array, const SchemaPtr& schema) {
  auto holder = std::make_shared<ArrayHolder>();
  holder->array = *array;
  // Clearing release hands over ownership: the caller's struct now counts as released, and the
  // holder releases the copy even if a check below fails.
  array->release = nullptr;
  const ArrowArray* a = &holder->array;
  if (a->n_children < static_cast<int64_t>(schema->fields.size())) return fail("record batch misses columns");
  RecordBatch batch;
  batch.schema = schema;
  batch.num_rows = a->length;
  for (size_t i = 0; i < schema->fields.size(); ++i) {
    FW_TRY(auto col, import_inner(a->children[i], schema->fields[i]->type, holder, 0));
    // The struct's offset applies to its children on top of their own. A batch with offset 2 and
    // length 3 keeps rows 2 to 4 of each column.
    batch.columns.push_back(slice(col, a->offset, a->length));
  }
  return batch;
}

void export_schema(const Schema& schema, ArrowSchema* out) {
  // A batch schema travels as a struct type whose children are the fields. This temporary may live
  // on the stack, because export_type keeps its own strings and no reference to it.
  DataType t;
  t.id = TypeId::Struct;
  t.children = schema.fields;
  export_type(t, "", false, schema.metadata, out);
}

void export_record_batch(const RecordBatch& batch, ArrowArray* out) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Struct;
  // The type is shared because the exported array refers to it until the consumer's release, long
  // after this call.
  t->children = batch.schema->fields;
  export_inner(make_array(t, batch.num_rows, {nullptr}, 0, batch.columns), out);
}

}  // namespace fw::columnar
