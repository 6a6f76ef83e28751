// Reads and writes the Parquet footer, page headers and page indexes in the
// Thrift compact protocol. Every structure's field ids are named once below,
// and the decoders and encoders both go through those names, so the two sides
// cannot disagree about which id carries which member. A field the reader
// does not know is skipped; one whose type differs from the format's (some
// writers reused ids for their own fields) is skipped as well.
#include "parquet/format.hpp"

#include <algorithm>
#include <type_traits>

#include "base/grouped.hpp"
#include "parquet/thrift.hpp"

namespace fw::parquet {

using thrift::CType;
using thrift::DecodeError;
using thrift::Reader;

namespace {

// The field ids of each Thrift structure, named as the format names them.
namespace fid {
// The constants mirror the wire ids, so changing one makes existing files read wrongly. The
// structs share their names with the decoded types, which is why every use is spelled with the fid
// prefix, and being constexpr they can serve as case labels.
struct FileMetaData {
  static constexpr int16_t version = 1, schema = 2, num_rows = 3, row_groups = 4, key_value_metadata = 5,
                           created_by = 6, column_orders = 7, encryption_algorithm = 8;
};
struct SchemaElement {
  static constexpr int16_t type = 1, type_length = 2, repetition_type = 3, name = 4, num_children = 5,
                           converted_type = 6, scale = 7, precision = 8, field_id = 9, logical_type = 10;
};
// The members of the LogicalType union.
struct LogicalType {
  // Id 9 has no name here, so a union member with that id takes the default branch of
  // read_logical_type and is kept as Other with other_id 9.
  static constexpr int16_t STRING = 1, MAP = 2, LIST = 3, ENUM = 4, DECIMAL = 5, DATE = 6, TIME = 7, TIMESTAMP = 8,
                           INTEGER = 10, UNKNOWN = 11, JSON = 12, BSON = 13, UUID = 14, FLOAT16 = 15, VARIANT = 16,
                           GEOMETRY = 17, GEOGRAPHY = 18;
};
struct DecimalType {
  static constexpr int16_t scale = 1, precision = 2;
};
// TimeType and TimestampType share their fields.
struct TimeType {
  static constexpr int16_t is_adjusted_to_utc = 1, unit = 2;
};
// The members of the TimeUnit union.
struct TimeUnit {
  static constexpr int16_t MILLIS = 1, MICROS = 2, NANOS = 3;
};
struct IntType {
  // bit_width travels as a single byte and not as a varint; both read_logical_type and
  // write_logical_type depend on that.
  static constexpr int16_t bit_width = 1, is_signed = 2;
};
struct VariantType {
  static constexpr int16_t specification_version = 1;
};
// GeometryType has the first; GeographyType both.
struct GeospatialType {
  static constexpr int16_t crs = 1, algorithm = 2;
};
struct Statistics {
  // The max/min pair and the max_value/min_value pair are separate fields on both the reading and
  // the writing side. Neither is filled from the other here, so code that wants a bound has to
  // choose which pair it looks at.
  static constexpr int16_t max = 1, min = 2, null_count = 3, distinct_count = 4, max_value = 5, min_value = 6,
                           is_max_value_exact = 7, is_min_value_exact = 8;
};
struct KeyValue {
  static constexpr int16_t key = 1, value = 2;
};
struct RowGroup {
  static constexpr int16_t columns = 1, total_byte_size = 2, num_rows = 3, sorting_columns = 4, file_offset = 5,
                           total_compressed_size = 6, ordinal = 7;
};
struct SortingColumn {
  static constexpr int16_t column_idx = 1, descending = 2, nulls_first = 3;
};
struct ColumnChunk {
  // The last two ids serve as markers: read_column_chunk notes that one of them is present and
  // skips what it holds.
  static constexpr int16_t file_path = 1, file_offset = 2, meta_data = 3, offset_index_offset = 4,
                           offset_index_length = 5, column_index_offset = 6, column_index_length = 7,
                           crypto_metadata = 8, encrypted_column_metadata = 9;
};
struct ColumnMetaData {
  static constexpr int16_t type = 1, encodings = 2, path_in_schema = 3, codec = 4, num_values = 5,
                           total_uncompressed_size = 6, total_compressed_size = 7, key_value_metadata = 8,
                           data_page_offset = 9, index_page_offset = 10, dictionary_page_offset = 11, statistics = 12,
                           encoding_stats = 13, bloom_filter_offset = 14, bloom_filter_length = 15;
};
struct PageEncodingStats {
  static constexpr int16_t page_type = 1, encoding = 2, count = 3;
};
// Field 6, the index page header, is written by no writer and skipped here.
struct PageHeader {
  static constexpr int16_t type = 1, uncompressed_page_size = 2, compressed_page_size = 3, crc = 4,
                           data_page_header = 5, dictionary_page_header = 7, data_page_header_v2 = 8;
};
struct DataPageHeader {
  static constexpr int16_t num_values = 1, encoding = 2, definition_level_encoding = 3, repetition_level_encoding = 4,
                           statistics = 5;
};
struct DictionaryPageHeader {
  static constexpr int16_t num_values = 1, encoding = 2, is_sorted = 3;
};
struct DataPageHeaderV2 {
  static constexpr int16_t num_values = 1, num_nulls = 2, num_rows = 3, encoding = 4, definition_levels_byte_length = 5,
                           repetition_levels_byte_length = 6, is_compressed = 7, statistics = 8;
};
struct OffsetIndex {
  static constexpr int16_t page_locations = 1;
};
struct PageLocation {
  static constexpr int16_t offset = 1, compressed_page_size = 2, first_row_index = 3;
};
struct ColumnIndex {
  static constexpr int16_t null_pages = 1, min_values = 2, max_values = 3, boundary_order = 4, null_counts = 5;
};
}  // namespace fid

// A known field id carrying another type than the format gives it: some
// writers reused ids for their own fields. Such a field is skipped.
struct TypeMismatch {};

// Runs `fields(id, type)` for every field of the struct at the reader;
// fields it does not take are skipped.
template <class F>
void read_struct(Reader& r, F&& fields) {
  // The contract for `fields` is all or nothing: it either consumes the whole value and answers
  // true, or consumes nothing and answers false. A callback that reads part of a value and then
  // answers false would make the skip below start in the middle of it, and every later field would
  // be misread.
  r.begin_struct();
  int16_t id;
  CType t;
  while (r.next_field(&id, &t)) {
    bool taken;
    try {
      // A mismatch inside a nested struct is caught by the nested call of read_struct, so just the
      // inner field is lost and the outer one is still taken. A DecodeError is not caught here and
      // ends the whole decode.
      taken = fields(id, t);
    } catch (const TypeMismatch&) {
      // Skipping after a mismatch works because `expect` throws before any byte of the value is
      // read, so the reader still stands at its start.
      taken = false;
    }
    if (!taken) r.skip(t);
  }
  r.end_struct();
}

// Integers of any width share one varint form, and some writers picked
// another width than the format names; booleans come as True or False.
bool is_varint(CType t) { return t == CType::I16 || t == CType::I32 || t == CType::I64; }

// Call this before reading the value, and only from inside a read_struct callback, which is where
// TypeMismatch is caught. An I32 where I64 is wanted passes, since both are varints; a Binary
// where I64 is wanted throws and the field is skipped. Byte does not count as a varint, so it
// matches nothing but itself.
void expect(CType actual, CType wanted) {
  bool ok = actual == wanted || (is_varint(actual) && is_varint(wanted)) ||
            ((wanted == CType::True || wanted == CType::False) && (actual == CType::True || actual == CType::False));
  if (!ok) throw TypeMismatch{};
}

// In the compact protocol a boolean field has no value bytes: its type code, True or False, is the
// value. That is why the type is handed on to read_bool, and why asking `expect` for True also
// lets False through.
bool read_bool_field(Reader& r, CType t) {
  expect(t, CType::True);
  return r.read_bool(t);
}

// The element count of a list whose elements are of type `element`.
uint32_t list_size(Reader& r, CType t, CType element) {
  // A field that is not a list at all is still a mismatch that can be skipped, because nothing has
  // been consumed yet.
  expect(t, CType::List);
  CType e;
  uint32_t n = r.read_list(&e);
  // From here on the list header is consumed, so a wrong element type can no longer be skipped as
  // a field and fails the decode instead. The test is strict: a list of I64 where I32 is wanted
  // fails, although a lone field would pass. An empty list may name any element type, since no
  // element depends on it.
  if (n > 0 && e != element && !(element == CType::True && (e == CType::True || e == CType::False)))
    throw DecodeError("unexpected Thrift list element type");
  return n;
}

template <class F>
void read_list(Reader& r, CType t, CType element, F&& each) {
  // `each` must consume exactly one element per call. No memory is set aside from the count, so a
  // list claiming four billion entries in a small buffer costs nothing before its elements are
  // actually read.
  const uint32_t n = list_size(r, t, element);
  for (uint32_t i = 0; i < n; ++i) each();
}

// A file past one of the limits on the footer's lists; the sentence is what
// the reader answers, whole.
struct PastLimit {
  // Kept apart from DecodeError so that `guarded` can answer it with its own error kind and the
  // caller can tell a file that is too large from one that is malformed.
  std::string sentence;
};

// A list of structs that may hold at most `most` of them; past that the
// sentence `past` makes of the count is the answer, before any is read.
template <class Past, class F>
void read_bounded_list(Reader& r, CType t, uint32_t most, Past&& past, F&& each) {
  // The limit is inclusive: a list of exactly `most` entries is read, and one more throws. Since
  // the count stands in the list header, an oversized list is refused without decoding or storing
  // a single entry.
  const uint32_t n = list_size(r, t, CType::Struct);
  if (n > most) throw PastLimit{past(n)};
  for (uint32_t i = 0; i < n; ++i) each();
}

std::string too_many_key_values(uint32_t n) {
  return "This file's footer holds a list of " + grouped_digits(n) +
         " key-value entries; the viewer opens files of up to " + grouped_digits(kMaxKeyValues) +
         " in a list. Write the file again without them.";
}

// Used both for the schema list and for the chunks of one row group, so `n` has to be a number of
// columns; the schema caller takes the root element off before passing it.
std::string too_many_columns(uint32_t n) {
  return "This file has " + grouped_digits(n) + " columns; the viewer opens files of up to " +
         grouped_digits(kMaxColumns) + ". Write it again as narrower files.";
}

// The unit is a union whose members are empty structs, so the answer lies in which field id is
// present and not in any value. An unknown unit, or a union with no member, leaves MILLIS.
TimeUnitKind read_time_unit(Reader& r) {
  TimeUnitKind unit = TimeUnitKind::MILLIS;
  read_struct(r, [&](int16_t id, CType t) {
    if (t != CType::Struct) return false;
    if (id == fid::TimeUnit::MILLIS)
      unit = TimeUnitKind::MILLIS;
    else if (id == fid::TimeUnit::MICROS)
      unit = TimeUnitKind::MICROS;
    else if (id == fid::TimeUnit::NANOS)
      unit = TimeUnitKind::NANOS;
    else
      return false;
    // The member struct still has to be consumed, even though nothing in it is used; answering
    // true without this would leave the reader inside it.
    r.skip(t);
    return true;
  });
  return unit;
}

// Reads a union: the id of the member present becomes `kind`, and members with parameters fill
// further fields of the same LogicalType. Should several members appear, the last one read decides
// the kind.
LogicalType read_logical_type(Reader& r) {
  LogicalType lt;
  read_struct(r, [&](int16_t id, CType t) {
    // Every member of this union is a struct, so anything else under these ids is left for
    // read_struct to skip and the kind stays as it was.
    if (t != CType::Struct) return false;
    using K = LogicalType::Kind;
    switch (id) {
      case fid::LogicalType::STRING:
        lt.kind = K::STRING;
        break;
      case fid::LogicalType::MAP:
        lt.kind = K::MAP;
        break;
      case fid::LogicalType::LIST:
        lt.kind = K::LIST;
        break;
      case fid::LogicalType::ENUM:
        lt.kind = K::ENUM;
        break;
      case fid::LogicalType::DECIMAL:
        lt.kind = K::DECIMAL;
        // The parameter readers in this function compare types exactly and answer false instead of
        // calling `expect`. A scale sent as I64 is therefore skipped and keeps its default,
        // whereas the scale in a SchemaElement would accept it.
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == fid::DecimalType::scale && ft == CType::I32)
            lt.scale = r.read_i32();
          else if (f == fid::DecimalType::precision && ft == CType::I32)
            lt.precision = r.read_i32();
          else
            return false;
          return true;
        });
        // Returns directly because the nested read_struct has already consumed the member.
        // Breaking out to the shared skip below would swallow bytes belonging to the next field.
        return true;
      case fid::LogicalType::DATE:
        lt.kind = K::DATE;
        break;
      case fid::LogicalType::TIME:
      case fid::LogicalType::TIMESTAMP:
        // TIME and TIMESTAMP have the same layout, so one reader serves both and the id alone
        // tells them apart.
        lt.kind = id == fid::LogicalType::TIME ? K::TIME : K::TIMESTAMP;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == fid::TimeType::is_adjusted_to_utc && (ft == CType::True || ft == CType::False))
            lt.adjusted_to_utc = r.read_bool(ft);
          else if (f == fid::TimeType::unit && ft == CType::Struct)
            lt.unit = read_time_unit(r);
          else
            return false;
          return true;
        });
        return true;
      case fid::LogicalType::INTEGER:
        lt.kind = K::INTEGER;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == fid::IntType::bit_width && ft == CType::Byte)
            lt.bit_width = r.read_byte();
          else if (f == fid::IntType::is_signed && (ft == CType::True || ft == CType::False))
            lt.is_signed = r.read_bool(ft);
          else
            return false;
          return true;
        });
        return true;
      case fid::LogicalType::UNKNOWN:
        lt.kind = K::UNKNOWN;
        break;
      case fid::LogicalType::JSON:
        lt.kind = K::JSON;
        break;
      case fid::LogicalType::BSON:
        lt.kind = K::BSON;
        break;
      case fid::LogicalType::UUID:
        lt.kind = K::UUID;
        break;
      case fid::LogicalType::FLOAT16:
        lt.kind = K::FLOAT16;
        break;
      case fid::LogicalType::VARIANT:
        lt.kind = K::VARIANT;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == fid::VariantType::specification_version && ft == CType::Byte)
            lt.variant_version = r.read_byte();
          else
            return false;
          return true;
        });
        return true;
      case fid::LogicalType::GEOMETRY:
      case fid::LogicalType::GEOGRAPHY:
        // Both geospatial kinds go through one reader, so an algorithm field would be taken for
        // GEOMETRY as well. The algorithm is kept as the decimal text of its number, so 2 becomes
        // "2".
        lt.kind = id == fid::LogicalType::GEOMETRY ? K::GEOMETRY : K::GEOGRAPHY;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == fid::GeospatialType::crs && ft == CType::Binary)
            lt.crs = r.read_string();
          else if (f == fid::GeospatialType::algorithm && ft == CType::I32)
            lt.algorithm = std::to_string(r.read_i32());
          else
            return false;
          return true;
        });
        return true;
      default:
        // A member this code does not know is not an error. Its id is kept so that
        // write_logical_type can put the same member back, while its contents are skipped below.
        lt.kind = K::Other;
        lt.other_id = id;
        break;
    }
    // Reached by the kinds that ended in `break`, whose struct has not been read yet. Skipping it
    // whole also passes over any fields a writer may have put into a member that is expected to be
    // empty.
    r.skip(t);
    return true;
  });
  return lt;
}

// Fields missing from the element keep the defaults of SchemaElement. The list is flat, and
// nothing here links parents to children; that relation is carried by num_children and the order
// of the elements.
SchemaElement read_schema_element(Reader& r) {
  SchemaElement e;
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case fid::SchemaElement::type: {
        expect(t, CType::I32);
        int32_t v = r.read_i32();
        // A physical type outside 0 to 7 fails the whole footer, because DecodeError passes
        // through read_struct. The range is checked before the cast, so `type` never holds a
        // number outside it.
        if (v < 0 || v > 7) throw DecodeError("unknown physical type " + std::to_string(v));
        e.type = static_cast<PhysicalType>(v);
        return true;
      }
      case fid::SchemaElement::type_length:
        // The comma operator fixes the order: `expect` finishes, or throws, before the read
        // begins. The same form is used throughout the decoders, and swapping the two halves would
        // break the skipping of mismatched fields.
        expect(t, CType::I32), e.type_length = r.read_i32();
        return true;
      case fid::SchemaElement::repetition_type: {
        expect(t, CType::I32);
        int32_t v = r.read_i32();
        // Like the physical type, an unknown repetition is fatal and not ignored.
        if (v < 0 || v > 2) throw DecodeError("unknown repetition " + std::to_string(v));
        e.repetition_type = static_cast<Repetition>(v);
        return true;
      }
      case fid::SchemaElement::name:
        expect(t, CType::Binary), e.name = r.read_string();
        return true;
      case fid::SchemaElement::num_children:
        expect(t, CType::I32), e.num_children = r.read_i32();
        return true;
      case fid::SchemaElement::converted_type: {
        expect(t, CType::I32);
        int32_t v = r.read_i32();
        // In contrast to the physical type, a number outside 0 to 21 is dropped without an error:
        // the value has been consumed, so the answer is still true, and converted_type simply
        // stays unset.
        if (v >= 0 && v <= 21) e.converted_type = static_cast<ConvertedType>(v);
        return true;
      }
      case fid::SchemaElement::scale:
        expect(t, CType::I32), e.scale = r.read_i32();
        return true;
      case fid::SchemaElement::precision:
        expect(t, CType::I32), e.precision = r.read_i32();
        return true;
      case fid::SchemaElement::field_id:
        expect(t, CType::I32), e.field_id = r.read_i32();
        return true;
      case fid::SchemaElement::logical_type:
        expect(t, CType::Struct), e.logical_type = read_logical_type(r);
        return true;
    }
    return false;
  });
  return e;
}

// The readers of the footer's large parts fill a value in place: a footer
// holds thousands of column chunks, and moving each into its place costs
// about as much as reading it.
void read_statistics(Reader& r, Statistics& s) {
  // Each member is optional and set only when its field is present, so a null count of 0 stays
  // distinct from no null count at all. Bounds are raw bytes held in strings; their meaning
  // depends on the column's type, which is not known here.
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case fid::Statistics::max:
        expect(t, CType::Binary), s.max = r.read_string();
        return true;
      case fid::Statistics::min:
        expect(t, CType::Binary), s.min = r.read_string();
        return true;
      case fid::Statistics::null_count:
        expect(t, CType::I64), s.null_count = r.read_i64();
        return true;
      case fid::Statistics::distinct_count:
        expect(t, CType::I64), s.distinct_count = r.read_i64();
        return true;
      case fid::Statistics::max_value:
        expect(t, CType::Binary), s.max_value = r.read_string();
        return true;
      case fid::Statistics::min_value:
        expect(t, CType::Binary), s.min_value = r.read_string();
        return true;
      case fid::Statistics::is_max_value_exact:
        s.is_max_value_exact = read_bool_field(r, t);
        return true;
      case fid::Statistics::is_min_value_exact:
        s.is_min_value_exact = read_bool_field(r, t);
        return true;
    }
    return false;
  });
}

// A by-value form for the page headers, which hold one set of statistics at a time; column
// metadata uses the in-place form above.
Statistics read_statistics(Reader& r) {
  Statistics s;
  read_statistics(r, s);
  return s;
}

// A list of structs read in place at the end of `out`, room made for a
// bounded number of them up front.
template <class T, class F>
void read_struct_list(Reader& r, CType t, std::vector<T>& out, F&& read_into) {
  // Elements are appended, so anything already in `out` is kept. The reference given to
  // `read_into` points into the vector and is good only until the next emplace_back; the reader
  // for one element must not add to the same list.
  const uint32_t n = list_size(r, t, CType::Struct);
  // A row group holds a chunk for each column.
  if constexpr (std::is_same_v<T, ColumnChunk>)
    if (n > kMaxColumns) throw PastLimit{too_many_columns(n)};
  // The count comes from the file, so the reservation is capped. A list of 10,000 reserves 4,096
  // places and then grows as entries are really read; a false count of a billion row groups
  // reserves the same 4,096.
  out.reserve(out.size() + std::min<uint32_t>(n, 4096));
  for (uint32_t i = 0; i < n; ++i) read_into(out.emplace_back());
}

// An entry without a value leaves `value` as it was constructed, which write_key_values relies on
// to leave the field out again.
KeyValue read_key_value(Reader& r) {
  KeyValue kv;
  read_struct(r, [&](int16_t id, CType t) {
    if (id == fid::KeyValue::key)
      expect(t, CType::Binary), kv.key = r.read_string();
    else if (id == fid::KeyValue::value)
      expect(t, CType::Binary), kv.value = r.read_string();
    else
      return false;
    return true;
  });
  return kv;
}

// Fills `m` directly, and fields that are absent keep its defaults. Lists are appended to, while
// scalar fields are overwritten if they occur twice.
void read_column_meta(Reader& r, ColumnMetaData& m) {
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case fid::ColumnMetaData::type: {
        expect(t, CType::I32);
        int32_t v = r.read_i32();
        // The same range as in read_schema_element. Nothing here compares this type with the one
        // the schema gives for the column.
        if (v < 0 || v > 7) throw DecodeError("unknown physical type " + std::to_string(v));
        m.type = static_cast<PhysicalType>(v);
        return true;
      }
      case fid::ColumnMetaData::encodings:
        // Encodings are cast without a range check, so a number from a newer writer survives as it
        // is and does not fail the footer; encoding_name answers "UNKNOWN" for it.
        read_list(r, t, CType::I32, [&] { m.encodings.push_back(static_cast<Encoding>(r.read_i32())); });
        return true;
      case fid::ColumnMetaData::path_in_schema:
        read_list(r, t, CType::Binary, [&] { m.path_in_schema.push_back(r.read_string()); });
        return true;
      case fid::ColumnMetaData::codec:
        // An unknown codec number is kept too, which lets codec_text name the number and lets the
        // rest of the file's metadata be shown.
        expect(t, CType::I32), m.codec = static_cast<Codec>(r.read_i32());
        return true;
      case fid::ColumnMetaData::num_values:
        expect(t, CType::I64), m.num_values = r.read_i64();
        return true;
      case fid::ColumnMetaData::total_uncompressed_size:
        expect(t, CType::I64), m.total_uncompressed_size = r.read_i64();
        return true;
      case fid::ColumnMetaData::total_compressed_size:
        expect(t, CType::I64), m.total_compressed_size = r.read_i64();
        return true;
      case fid::ColumnMetaData::key_value_metadata:
        // The limit applies to each column chunk's list separately, not to the sum over the file.
        read_bounded_list(r, t, kMaxKeyValues, too_many_key_values,
                          [&] { m.key_value_metadata.push_back(read_key_value(r)); });
        return true;
      case fid::ColumnMetaData::data_page_offset:
        expect(t, CType::I64), m.data_page_offset = r.read_i64();
        return true;
      case fid::ColumnMetaData::index_page_offset:
        expect(t, CType::I64), m.index_page_offset = r.read_i64();
        return true;
      case fid::ColumnMetaData::dictionary_page_offset:
        expect(t, CType::I64), m.dictionary_page_offset = r.read_i64();
        return true;
      case fid::ColumnMetaData::statistics:
        expect(t, CType::Struct);
        // `emplace` comes after the type check, so a field of the wrong type leaves the statistics
        // unset and not present but empty.
        read_statistics(r, m.statistics.emplace());
        return true;
      case fid::ColumnMetaData::encoding_stats:
        read_list(r, t, CType::Struct, [&] {
          // A fresh value for each entry, so a field missing from one entry falls back to its
          // default and does not inherit the number of the entry before.
          PageEncodingStats s;
          read_struct(r, [&](int16_t f, CType ft) {
            if (f == fid::PageEncodingStats::page_type)
              expect(ft, CType::I32), s.page_type = static_cast<PageType>(r.read_i32());
            else if (f == fid::PageEncodingStats::encoding)
              expect(ft, CType::I32), s.encoding = static_cast<Encoding>(r.read_i32());
            else if (f == fid::PageEncodingStats::count)
              expect(ft, CType::I32), s.count = r.read_i32();
            else
              return false;
            return true;
          });
          m.encoding_stats.push_back(s);
        });
        return true;
      case fid::ColumnMetaData::bloom_filter_offset:
        expect(t, CType::I64), m.bloom_filter_offset = r.read_i64();
        return true;
      case fid::ColumnMetaData::bloom_filter_length:
        expect(t, CType::I32), m.bloom_filter_length = r.read_i32();
        return true;
    }
    return false;
  });
}

// Offsets and lengths of the page indexes are four independent optional fields, so one may be set
// without its partner. The metadata is optional as well, and a chunk without it still decodes.
void read_column_chunk(Reader& r, ColumnChunk& c) {
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case fid::ColumnChunk::file_path:
        expect(t, CType::Binary), c.file_path = r.read_string();
        return true;
      case fid::ColumnChunk::file_offset:
        expect(t, CType::I64), c.file_offset = r.read_i64();
        return true;
      case fid::ColumnChunk::meta_data:
        expect(t, CType::Struct);
        read_column_meta(r, c.meta_data.emplace());
        return true;
      case fid::ColumnChunk::offset_index_offset:
        expect(t, CType::I64), c.offset_index_offset = r.read_i64();
        return true;
      case fid::ColumnChunk::offset_index_length:
        expect(t, CType::I32), c.offset_index_length = r.read_i32();
        return true;
      case fid::ColumnChunk::column_index_offset:
        expect(t, CType::I64), c.column_index_offset = r.read_i64();
        return true;
      case fid::ColumnChunk::column_index_length:
        expect(t, CType::I32), c.column_index_length = r.read_i32();
        return true;
      case fid::ColumnChunk::crypto_metadata:
      case fid::ColumnChunk::encrypted_column_metadata:
        // The flag is set but the answer is false, so read_struct skips the encrypted contents.
        // Neither field's type is checked, since its mere presence is what counts.
        c.encrypted = true;
        return false;
    }
    return false;
  });
}

// Reads the column chunks in place through read_struct_list, which also refuses a group with more
// than kMaxColumns of them. The remaining fields are totals and optional hints, stored as they are
// given.
void read_row_group(Reader& r, RowGroup& g) {
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case fid::RowGroup::columns:
        read_struct_list(r, t, g.columns, [&](ColumnChunk& c) { read_column_chunk(r, c); });
        return true;
      case fid::RowGroup::total_byte_size:
        expect(t, CType::I64), g.total_byte_size = r.read_i64();
        return true;
      case fid::RowGroup::num_rows:
        expect(t, CType::I64), g.num_rows = r.read_i64();
        return true;
      case fid::RowGroup::sorting_columns:
        read_list(r, t, CType::Struct, [&] {
          // Built afresh per entry for the same reason as the encoding statistics: absent flags
          // must fall back to their defaults.
          SortingColumn s;
          read_struct(r, [&](int16_t f, CType ft) {
            if (f == fid::SortingColumn::column_idx)
              expect(ft, CType::I32), s.column_idx = r.read_i32();
            else if (f == fid::SortingColumn::descending)
              s.descending = read_bool_field(r, ft);
            else if (f == fid::SortingColumn::nulls_first)
              s.nulls_first = read_bool_field(r, ft);
            else
              return false;
            return true;
          });
          g.sorting_columns.push_back(s);
        });
        return true;
      case fid::RowGroup::file_offset:
        expect(t, CType::I64), g.file_offset = r.read_i64();
        return true;
      case fid::RowGroup::total_compressed_size:
        expect(t, CType::I64), g.total_compressed_size = r.read_i64();
        return true;
      case fid::RowGroup::ordinal:
        expect(t, CType::I16), g.ordinal = r.read_i16();
        return true;
    }
    return false;
  });
}

// The boundary between exceptions and Result: the decoders below throw freely, and this turns the
// failures into values. TypeMismatch has no handler, which holds because each `expect` runs inside
// a read_struct callback. Allocation failures are caught too, since string and list sizes come
// from the data.
template <class T, class F>
Result<T> guarded(F&& f) {
  try {
    return f();
  } catch (const DecodeError& e) {
    return fail(e.what());
  } catch (const PastLimit& e) {
    // The sentence is passed on unchanged with its own kind, because it is already worded for the
    // person opening the file.
    return fail(ErrorKind::PastLimit, e.sentence);
  } catch (const std::bad_alloc&) {
    return fail("metadata too large");
  } catch (const std::length_error&) {
    return fail("metadata too large");
  }
}

}  // namespace

// Fields may come in any order, since each is dispatched by id into `m`. The column limit is
// checked on both the schema and each row group, so neither list can grow past it when they
// disagree.
Result<FileMetaData> decode_file_metadata(const uint8_t* data, size_t size) {
  return guarded<FileMetaData>([&] {
    Reader r(data, size);
    FileMetaData m;
    bool have_schema = false;
    read_struct(r, [&](int16_t id, CType t) {
      switch (id) {
        case fid::FileMetaData::version:
          expect(t, CType::I32), m.version = r.read_i32();
          return true;
        case fid::FileMetaData::schema:
          // The allowed count is kMaxColumns + 1 to make room for the root, and the message takes
          // that one off again. It runs only when `n` is at least kMaxColumns + 2, so `n - 1`
          // cannot wrap. Group elements count towards the limit as well as leaves.
          have_schema = true;
          // The root element stands beside the columns.
          read_bounded_list(
              r, t, kMaxColumns + 1, [](uint32_t n) { return too_many_columns(n - 1); },
              [&] { m.schema.push_back(read_schema_element(r)); });
          return true;
        case fid::FileMetaData::num_rows:
          expect(t, CType::I64), m.num_rows = r.read_i64();
          return true;
        case fid::FileMetaData::row_groups:
          read_struct_list(r, t, m.row_groups, [&](RowGroup& g) { read_row_group(r, g); });
          return true;
        case fid::FileMetaData::key_value_metadata:
          // Created before the list is read, so a footer with an empty list gives a present but
          // empty value, distinct from a footer without the field.
          m.key_value_metadata.emplace();
          read_bounded_list(r, t, kMaxKeyValues, too_many_key_values,
                            [&] { m.key_value_metadata->push_back(read_key_value(r)); });
          return true;
        case fid::FileMetaData::created_by:
          expect(t, CType::Binary), m.created_by = r.read_string();
          return true;
        case fid::FileMetaData::column_orders:
          // Just the presence of the list is recorded; answering false leaves its contents to be
          // skipped.
          m.has_column_orders = true;
          return false;
        case fid::FileMetaData::encryption_algorithm:
          // Decoding carries on after this, so the caller gets the plain part of the footer
          // together with the flag and decides what to do with it.
          m.encrypted = true;
          return false;
      }
      return false;
    });
    // Both tests matter in effect: a schema field of the wrong type sets the flag before the
    // mismatch is thrown, and the empty list is what catches that case. Code that follows can
    // count on at least one element, the root.
    if (!have_schema || m.schema.empty()) throw DecodeError("the footer has no schema");
    return m;
  });
}

// Decodes in two passes. The first skips over the struct to learn whether all of it is there; the
// second reads the fields. `truncated` may be null, but `header_size` may not: on success it gets
// the bytes the header took, which is where the page's data begins.
Result<PageHeader> decode_page_header(const uint8_t* data, size_t size, size_t* header_size, bool* truncated) {
  // Cleared first so that every exit but the out-of-data one leaves it false.
  if (truncated) *truncated = false;
  try {
    // A separate reader, so the real pass starts again at the first byte. Page headers have no
    // length stored ahead of them, so callers may have to guess how many bytes to supply; a true
    // `truncated` tells them that more bytes might help, while a malformed header fails without
    // it.
    Reader probe(data, size);
    probe.skip(CType::Struct);
  } catch (const thrift::OutOfData& e) {
    if (truncated) *truncated = true;
    return fail(e.what());
  } catch (const DecodeError& e) {
    return fail(e.what());
  }
  return guarded<PageHeader>([&] {
    Reader r(data, size);
    PageHeader h;
    // The page type and the sub-headers are read independently. Nothing here requires the
    // sub-header that belongs to `type`, so a caller has to test the optional member before using
    // it.
    read_struct(r, [&](int16_t id, CType t) {
      switch (id) {
        case fid::PageHeader::type:
          expect(t, CType::I32), h.type = static_cast<PageType>(r.read_i32());
          return true;
        case fid::PageHeader::uncompressed_page_size:
          expect(t, CType::I32), h.uncompressed_page_size = r.read_i32();
          return true;
        case fid::PageHeader::compressed_page_size:
          expect(t, CType::I32), h.compressed_page_size = r.read_i32();
          return true;
        case fid::PageHeader::crc:
          expect(t, CType::I32), h.crc = r.read_i32();
          return true;
        case fid::PageHeader::data_page_header: {
          expect(t, CType::Struct);
          // Filled as a local and assigned once complete. If the field is present but empty, the
          // sub-header is still set, with the defaults of its type.
          DataPageHeader d;
          read_struct(r, [&](int16_t f, CType ft) {
            switch (f) {
              case fid::DataPageHeader::num_values:
                expect(ft, CType::I32), d.num_values = r.read_i32();
                return true;
              case fid::DataPageHeader::encoding:
                expect(ft, CType::I32), d.encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case fid::DataPageHeader::definition_level_encoding:
                expect(ft, CType::I32), d.definition_level_encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case fid::DataPageHeader::repetition_level_encoding:
                expect(ft, CType::I32), d.repetition_level_encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case fid::DataPageHeader::statistics:
                expect(ft, CType::Struct), d.statistics = read_statistics(r);
                return true;
            }
            return false;
          });
          h.data_page_header = d;
          return true;
        }
        case fid::PageHeader::dictionary_page_header: {
          expect(t, CType::Struct);
          DictionaryPageHeader d;
          read_struct(r, [&](int16_t f, CType ft) {
            switch (f) {
              case fid::DictionaryPageHeader::num_values:
                expect(ft, CType::I32), d.num_values = r.read_i32();
                return true;
              case fid::DictionaryPageHeader::encoding:
                expect(ft, CType::I32), d.encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case fid::DictionaryPageHeader::is_sorted:
                d.is_sorted = read_bool_field(r, ft);
                return true;
            }
            return false;
          });
          h.dictionary_page_header = d;
          return true;
        }
        case fid::PageHeader::data_page_header_v2: {
          expect(t, CType::Struct);
          // The lengths of the two level sections are stored here because in this page version the
          // levels stand ahead of the values, outside the compressed part. `is_compressed` keeps
          // its default when the writer leaves it out.
          DataPageHeaderV2 d;
          read_struct(r, [&](int16_t f, CType ft) {
            switch (f) {
              case fid::DataPageHeaderV2::num_values:
                expect(ft, CType::I32), d.num_values = r.read_i32();
                return true;
              case fid::DataPageHeaderV2::num_nulls:
                expect(ft, CType::I32), d.num_nulls = r.read_i32();
                return true;
              case fid::DataPageHeaderV2::num_rows:
                expect(ft, CType::I32), d.num_rows = r.read_i32();
                return true;
              case fid::DataPageHeaderV2::encoding:
                expect(ft, CType::I32), d.encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case fid::DataPageHeaderV2::definition_levels_byte_length:
                expect(ft, CType::I32), d.definition_levels_byte_length = r.read_i32();
                return true;
              case fid::DataPageHeaderV2::repetition_levels_byte_length:
                expect(ft, CType::I32), d.repetition_levels_byte_length = r.read_i32();
                return true;
              case fid::DataPageHeaderV2::is_compressed:
                d.is_compressed = read_bool_field(r, ft);
                return true;
              case fid::DataPageHeaderV2::statistics:
                expect(ft, CType::Struct), d.statistics = read_statistics(r);
                return true;
            }
            return false;
          });
          h.data_page_header_v2 = d;
          return true;
        }
      }
      return false;
    });
    *header_size = r.position();
    return h;
  });
}

// Only page_locations is taken; other fields are skipped. An index without that list decodes to an
// empty one and is not an error.
Result<OffsetIndex> decode_offset_index(const uint8_t* data, size_t size) {
  return guarded<OffsetIndex>([&] {
    Reader r(data, size);
    OffsetIndex idx;
    read_struct(r, [&](int16_t id, CType t) {
      if (id != fid::OffsetIndex::page_locations) return false;
      // Locations keep the order of the file, so position i in the vector is page i of the column
      // chunk.
      read_list(r, t, CType::Struct, [&] {
        PageLocation loc;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == fid::PageLocation::offset)
            expect(ft, CType::I64), loc.offset = r.read_i64();
          else if (f == fid::PageLocation::compressed_page_size)
            expect(ft, CType::I32), loc.compressed_page_size = r.read_i32();
          else if (f == fid::PageLocation::first_row_index)
            expect(ft, CType::I64), loc.first_row_index = r.read_i64();
          else
            return false;
          return true;
        });
        idx.page_locations.push_back(loc);
      });
      return true;
    });
    return idx;
  });
}

// The lists run in parallel, one entry per page, and are each read on their own. Their lengths are
// not compared here, so code that indexes one list by a position from another has to check the
// sizes itself.
Result<ColumnIndex> decode_column_index(const uint8_t* data, size_t size) {
  return guarded<ColumnIndex>([&] {
    Reader r(data, size);
    ColumnIndex idx;
    read_struct(r, [&](int16_t id, CType t) {
      switch (id) {
        case fid::ColumnIndex::null_pages:
          // Booleans in a list take a byte each, unlike boolean fields, whose value sits in the
          // type code; hence read_list_bool in place of read_bool. list_size accepts True or False
          // as the element type, as writers differ.
          read_list(r, t, CType::True, [&] { idx.null_pages.push_back(r.read_list_bool()); });
          return true;
        case fid::ColumnIndex::min_values:
          // Bounds are kept as raw bytes, and a null page still has an entry, so that positions
          // stay aligned with null_pages.
          read_list(r, t, CType::Binary, [&] { idx.min_values.push_back(r.read_string()); });
          return true;
        case fid::ColumnIndex::max_values:
          read_list(r, t, CType::Binary, [&] { idx.max_values.push_back(r.read_string()); });
          return true;
        case fid::ColumnIndex::boundary_order:
          expect(t, CType::I32), idx.boundary_order = r.read_i32();
          return true;
        case fid::ColumnIndex::null_counts:
          // An optional list: when it is absent the vector stays empty, and encode_column_index
          // treats empty as absent in turn.
          read_list(r, t, CType::I64, [&] { idx.null_counts.push_back(r.read_i64()); });
          return true;
      }
      return false;
    });
    return idx;
  });
}

// ---- encoders ----------------------------------------------------------------

namespace {

using thrift::Writer;

// The id is a parameter because the same struct hangs under different parents: field 12 in column
// metadata, 5 in a data page header and 8 in a version 2 header. Unset members are left out, so
// reading the result back gives the same set of present fields.
void write_statistics(Writer& w, int16_t id, const Statistics& s) {
  w.begin_field_struct(id);
  if (s.max) w.field_string(fid::Statistics::max, *s.max);
  if (s.min) w.field_string(fid::Statistics::min, *s.min);
  if (s.null_count) w.field_i64(fid::Statistics::null_count, *s.null_count);
  if (s.distinct_count) w.field_i64(fid::Statistics::distinct_count, *s.distinct_count);
  if (s.max_value) w.field_string(fid::Statistics::max_value, *s.max_value);
  if (s.min_value) w.field_string(fid::Statistics::min_value, *s.min_value);
  if (s.is_max_value_exact) w.field_bool(fid::Statistics::is_max_value_exact, *s.is_max_value_exact);
  if (s.is_min_value_exact) w.field_bool(fid::Statistics::is_min_value_exact, *s.is_min_value_exact);
  w.end_struct();
}

// The list header carries the count, so exactly that many structs must follow. Callers leave the
// field out when there are no entries, and a key without a value is written as a key alone.
void write_key_values(Writer& w, int16_t id, const std::vector<KeyValue>& kvs) {
  w.begin_field_list(id, CType::Struct, static_cast<uint32_t>(kvs.size()));
  for (const auto& kv : kvs) {
    w.list_struct_begin();
    w.field_string(fid::KeyValue::key, kv.key);
    if (kv.value) w.field_string(fid::KeyValue::value, *kv.value);
    w.end_struct();
  }
}

// For union members without parameters: the field id says which member is meant, and the struct
// under it holds nothing but its end.
void write_empty_struct(Writer& w, int16_t id) {
  w.begin_field_struct(id);
  w.end_struct();
}

// Writes a struct within a struct, as the unit is itself a union. For MICROS, the field `id` holds
// a struct whose one field, 2, is an empty struct, which is what read_time_unit takes apart.
void write_time_unit(Writer& w, int16_t id, TimeUnitKind u) {
  w.begin_field_struct(id);
  write_empty_struct(w, u == TimeUnitKind::MILLIS   ? fid::TimeUnit::MILLIS
                        : u == TimeUnitKind::MICROS ? fid::TimeUnit::MICROS
                                                    : fid::TimeUnit::NANOS);
  w.end_struct();
}

void write_logical_type(Writer& w, const LogicalType& lt) {
  using K = LogicalType::Kind;
  // The outer struct is the union and each case puts exactly one member into it, apart from None,
  // which would leave it empty. encode_file_metadata therefore does not call this for None.
  w.begin_field_struct(fid::SchemaElement::logical_type);
  switch (lt.kind) {
    case K::STRING:
      write_empty_struct(w, fid::LogicalType::STRING);
      break;
    case K::MAP:
      write_empty_struct(w, fid::LogicalType::MAP);
      break;
    case K::LIST:
      write_empty_struct(w, fid::LogicalType::LIST);
      break;
    case K::ENUM:
      write_empty_struct(w, fid::LogicalType::ENUM);
      break;
    case K::DECIMAL:
      w.begin_field_struct(fid::LogicalType::DECIMAL);
      w.field_i32(fid::DecimalType::scale, lt.scale);
      w.field_i32(fid::DecimalType::precision, lt.precision);
      w.end_struct();
      break;
    case K::DATE:
      write_empty_struct(w, fid::LogicalType::DATE);
      break;
    case K::TIME:
    case K::TIMESTAMP:
      // The kind picks the id, and the body is shared, mirroring the joint case in
      // read_logical_type.
      w.begin_field_struct(lt.kind == K::TIME ? fid::LogicalType::TIME : fid::LogicalType::TIMESTAMP);
      w.field_bool(fid::TimeType::is_adjusted_to_utc, lt.adjusted_to_utc);
      write_time_unit(w, fid::TimeType::unit, lt.unit);
      w.end_struct();
      break;
    case K::INTEGER:
      w.begin_field_struct(fid::LogicalType::INTEGER);
      w.field_byte(fid::IntType::bit_width, lt.bit_width);
      w.field_bool(fid::IntType::is_signed, lt.is_signed);
      w.end_struct();
      break;
    case K::UNKNOWN:
      write_empty_struct(w, fid::LogicalType::UNKNOWN);
      break;
    case K::JSON:
      write_empty_struct(w, fid::LogicalType::JSON);
      break;
    case K::BSON:
      write_empty_struct(w, fid::LogicalType::BSON);
      break;
    case K::UUID:
      write_empty_struct(w, fid::LogicalType::UUID);
      break;
    case K::FLOAT16:
      write_empty_struct(w, fid::LogicalType::FLOAT16);
      break;
    case K::VARIANT:
      w.begin_field_struct(fid::LogicalType::VARIANT);
      // A version of 0 stands for "not given" and is left out, so the two cannot be told apart
      // after writing.
      if (lt.variant_version) w.field_byte(fid::VariantType::specification_version, lt.variant_version);
      w.end_struct();
      break;
    case K::GEOMETRY:
    case K::GEOGRAPHY:
      w.begin_field_struct(lt.kind == K::GEOMETRY ? fid::LogicalType::GEOMETRY : fid::LogicalType::GEOGRAPHY);
      // An empty reference system is likewise treated as not given.
      if (!lt.crs.empty()) w.field_string(fid::GeospatialType::crs, lt.crs);
      w.end_struct();
      break;
    case K::Other:
      // Puts back the member id that the reader kept. The member's own fields were skipped when it
      // was read, so the struct is empty.
      write_empty_struct(w, lt.other_id);
      break;
    case K::None:
      break;
  }
  w.end_struct();
}

}  // namespace

// Writes fields in ascending id order at every level, which lets the compact protocol store most
// ids as a small step from the one before. Each list header states its count up front, so a loop
// that skipped an element would corrupt everything after it.
std::string encode_file_metadata(const FileMetaData& m) {
  Writer w;
  w.begin_struct();
  w.field_i32(fid::FileMetaData::version, m.version);
  w.begin_field_list(fid::FileMetaData::schema, CType::Struct, static_cast<uint32_t>(m.schema.size()));
  // Elements go out in the order they are held. That order is significant: together with
  // num_children it is all that defines the tree, so reordering or dropping an element changes the
  // parents of those after it.
  for (const auto& e : m.schema) {
    w.list_struct_begin();
    if (e.type) w.field_i32(fid::SchemaElement::type, static_cast<int32_t>(*e.type));
    if (e.type_length) w.field_i32(fid::SchemaElement::type_length, *e.type_length);
    if (e.repetition_type) w.field_i32(fid::SchemaElement::repetition_type, static_cast<int32_t>(*e.repetition_type));
    // The name is written unconditionally, even when empty, while the optional members around it
    // appear only when set.
    w.field_string(fid::SchemaElement::name, e.name);
    if (e.num_children) w.field_i32(fid::SchemaElement::num_children, *e.num_children);
    if (e.converted_type) w.field_i32(fid::SchemaElement::converted_type, static_cast<int32_t>(*e.converted_type));
    if (e.scale) w.field_i32(fid::SchemaElement::scale, *e.scale);
    if (e.precision) w.field_i32(fid::SchemaElement::precision, *e.precision);
    if (e.field_id) w.field_i32(fid::SchemaElement::field_id, *e.field_id);
    // A logical type of kind None is treated like no logical type, since an empty union would tell
    // a reader nothing.
    if (e.logical_type && e.logical_type->kind != LogicalType::Kind::None) write_logical_type(w, *e.logical_type);
    w.end_struct();
  }
  w.field_i64(fid::FileMetaData::num_rows, m.num_rows);
  w.begin_field_list(fid::FileMetaData::row_groups, CType::Struct, static_cast<uint32_t>(m.row_groups.size()));
  for (const auto& g : m.row_groups) {
    w.list_struct_begin();
    w.begin_field_list(fid::RowGroup::columns, CType::Struct, static_cast<uint32_t>(g.columns.size()));
    for (const auto& c : g.columns) {
      w.list_struct_begin();
      if (c.file_path) w.field_string(fid::ColumnChunk::file_path, *c.file_path);
      w.field_i64(fid::ColumnChunk::file_offset, c.file_offset);
      // The metadata is nested in the chunk and closed by its own end_struct, before the index
      // offsets that belong to the chunk itself. Every begin_field_struct and list_struct_begin
      // needs such a partner.
      if (c.meta_data) {
        const auto& md = *c.meta_data;
        w.begin_field_struct(fid::ColumnChunk::meta_data);
        w.field_i32(fid::ColumnMetaData::type, static_cast<int32_t>(md.type));
        w.begin_field_list(fid::ColumnMetaData::encodings, CType::I32, static_cast<uint32_t>(md.encodings.size()));
        for (auto e : md.encodings) w.list_i32(static_cast<int32_t>(e));
        w.begin_field_list(fid::ColumnMetaData::path_in_schema, CType::Binary,
                           static_cast<uint32_t>(md.path_in_schema.size()));
        for (const auto& p : md.path_in_schema) w.list_string(p);
        w.field_i32(fid::ColumnMetaData::codec, static_cast<int32_t>(md.codec));
        w.field_i64(fid::ColumnMetaData::num_values, md.num_values);
        w.field_i64(fid::ColumnMetaData::total_uncompressed_size, md.total_uncompressed_size);
        w.field_i64(fid::ColumnMetaData::total_compressed_size, md.total_compressed_size);
        if (!md.key_value_metadata.empty())
          write_key_values(w, fid::ColumnMetaData::key_value_metadata, md.key_value_metadata);
        w.field_i64(fid::ColumnMetaData::data_page_offset, md.data_page_offset);
        if (md.index_page_offset) w.field_i64(fid::ColumnMetaData::index_page_offset, *md.index_page_offset);
        if (md.dictionary_page_offset)
          w.field_i64(fid::ColumnMetaData::dictionary_page_offset, *md.dictionary_page_offset);
        if (md.statistics) write_statistics(w, fid::ColumnMetaData::statistics, *md.statistics);
        // Left out when empty; an absent list and an empty one read back the same.
        if (!md.encoding_stats.empty()) {
          w.begin_field_list(fid::ColumnMetaData::encoding_stats, CType::Struct,
                             static_cast<uint32_t>(md.encoding_stats.size()));
          for (const auto& s : md.encoding_stats) {
            w.list_struct_begin();
            w.field_i32(fid::PageEncodingStats::page_type, static_cast<int32_t>(s.page_type));
            w.field_i32(fid::PageEncodingStats::encoding, static_cast<int32_t>(s.encoding));
            w.field_i32(fid::PageEncodingStats::count, s.count);
            w.end_struct();
          }
        }
        w.end_struct();
      }
      // The index locations have to be known by now, so the page indexes must be placed in the
      // file before the footer that points to them is encoded.
      if (c.offset_index_offset) w.field_i64(fid::ColumnChunk::offset_index_offset, *c.offset_index_offset);
      if (c.offset_index_length) w.field_i32(fid::ColumnChunk::offset_index_length, *c.offset_index_length);
      if (c.column_index_offset) w.field_i64(fid::ColumnChunk::column_index_offset, *c.column_index_offset);
      if (c.column_index_length) w.field_i32(fid::ColumnChunk::column_index_length, *c.column_index_length);
      w.end_struct();
    }
    w.field_i64(fid::RowGroup::total_byte_size, g.total_byte_size);
    w.field_i64(fid::RowGroup::num_rows, g.num_rows);
    if (g.file_offset) w.field_i64(fid::RowGroup::file_offset, *g.file_offset);
    if (g.total_compressed_size) w.field_i64(fid::RowGroup::total_compressed_size, *g.total_compressed_size);
    if (g.ordinal) w.field_i16(fid::RowGroup::ordinal, *g.ordinal);
    w.end_struct();
  }
  // Here the difference between an absent list and an empty one is given up: both are written as
  // nothing and read back as absent.
  if (m.key_value_metadata && !m.key_value_metadata->empty())
    write_key_values(w, fid::FileMetaData::key_value_metadata, *m.key_value_metadata);
  if (m.created_by) w.field_string(fid::FileMetaData::created_by, *m.created_by);
  w.end_struct();
  // The writer is local and about to go, so its buffer is moved out to spare a copy of what may be
  // a large footer.
  return std::move(w.bytes());
}

// Writes whichever sub-headers are set, without checking them against `type`. A caller must set
// the one that matches, and must know both page sizes beforehand, as they stand ahead of the
// page's data.
std::string encode_page_header(const PageHeader& h) {
  Writer w;
  w.begin_struct();
  w.field_i32(fid::PageHeader::type, static_cast<int32_t>(h.type));
  w.field_i32(fid::PageHeader::uncompressed_page_size, h.uncompressed_page_size);
  w.field_i32(fid::PageHeader::compressed_page_size, h.compressed_page_size);
  // The checksum is optional, and a value of 0 is still written when it is set, since the test is
  // for presence.
  if (h.crc) w.field_i32(fid::PageHeader::crc, *h.crc);
  if (h.data_page_header) {
    const auto& d = *h.data_page_header;
    w.begin_field_struct(fid::PageHeader::data_page_header);
    w.field_i32(fid::DataPageHeader::num_values, d.num_values);
    w.field_i32(fid::DataPageHeader::encoding, static_cast<int32_t>(d.encoding));
    w.field_i32(fid::DataPageHeader::definition_level_encoding, static_cast<int32_t>(d.definition_level_encoding));
    w.field_i32(fid::DataPageHeader::repetition_level_encoding, static_cast<int32_t>(d.repetition_level_encoding));
    if (d.statistics) write_statistics(w, fid::DataPageHeader::statistics, *d.statistics);
    w.end_struct();
  }
  if (h.dictionary_page_header) {
    const auto& d = *h.dictionary_page_header;
    w.begin_field_struct(fid::PageHeader::dictionary_page_header);
    w.field_i32(fid::DictionaryPageHeader::num_values, d.num_values);
    w.field_i32(fid::DictionaryPageHeader::encoding, static_cast<int32_t>(d.encoding));
    if (d.is_sorted) w.field_bool(fid::DictionaryPageHeader::is_sorted, *d.is_sorted);
    w.end_struct();
  }
  if (h.data_page_header_v2) {
    const auto& d = *h.data_page_header_v2;
    w.begin_field_struct(fid::PageHeader::data_page_header_v2);
    w.field_i32(fid::DataPageHeaderV2::num_values, d.num_values);
    w.field_i32(fid::DataPageHeaderV2::num_nulls, d.num_nulls);
    w.field_i32(fid::DataPageHeaderV2::num_rows, d.num_rows);
    w.field_i32(fid::DataPageHeaderV2::encoding, static_cast<int32_t>(d.encoding));
    w.field_i32(fid::DataPageHeaderV2::definition_levels_byte_length, d.definition_levels_byte_length);
    w.field_i32(fid::DataPageHeaderV2::repetition_levels_byte_length, d.repetition_levels_byte_length);
    // Written whether true or false, so a reader does not have to rely on a default for it.
    w.field_bool(fid::DataPageHeaderV2::is_compressed, d.is_compressed);
    if (d.statistics) write_statistics(w, fid::DataPageHeaderV2::statistics, *d.statistics);
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.bytes());
}

// The result is a complete struct of its own and not part of the footer; the chunk's
// offset_index_offset and offset_index_length are what lead a reader to it.
std::string encode_offset_index(const OffsetIndex& idx) {
  Writer w;
  w.begin_struct();
  w.begin_field_list(fid::OffsetIndex::page_locations, CType::Struct, static_cast<uint32_t>(idx.page_locations.size()));
  for (const auto& loc : idx.page_locations) {
    w.list_struct_begin();
    w.field_i64(fid::PageLocation::offset, loc.offset);
    w.field_i32(fid::PageLocation::compressed_page_size, loc.compressed_page_size);
    w.field_i64(fid::PageLocation::first_row_index, loc.first_row_index);
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.bytes());
}

std::string encode_column_index(const ColumnIndex& idx) {
  Writer w;
  w.begin_struct();
  // True stands for the boolean element type in the list header, whatever the elements are. The
  // lists should all have one entry per page; each one's count is taken from its own vector.
  w.begin_field_list(fid::ColumnIndex::null_pages, CType::True, static_cast<uint32_t>(idx.null_pages.size()));
  for (bool b : idx.null_pages) w.list_bool(b);
  w.begin_field_list(fid::ColumnIndex::min_values, CType::Binary, static_cast<uint32_t>(idx.min_values.size()));
  for (const auto& v : idx.min_values) w.list_string(v);
  w.begin_field_list(fid::ColumnIndex::max_values, CType::Binary, static_cast<uint32_t>(idx.max_values.size()));
  for (const auto& v : idx.max_values) w.list_string(v);
  w.field_i32(fid::ColumnIndex::boundary_order, idx.boundary_order);
  // An empty vector means the counts are not known, and the field is left out so that a reader
  // does not take it for a list of zeros.
  if (!idx.null_counts.empty()) {
    w.begin_field_list(fid::ColumnIndex::null_counts, CType::I64, static_cast<uint32_t>(idx.null_counts.size()));
    for (int64_t n : idx.null_counts) w.list_i64(n);
  }
  w.end_struct();
  return std::move(w.bytes());
}

// The switch has no default branch, so a compiler can warn when an enumerator is added without a
// name here.
const char* physical_type_name(PhysicalType t) {
  switch (t) {
    case PhysicalType::BOOLEAN:
      return "BOOLEAN";
    case PhysicalType::INT32:
      return "INT32";
    case PhysicalType::INT64:
      return "INT64";
    case PhysicalType::INT96:
      return "INT96";
    case PhysicalType::FLOAT:
      return "FLOAT";
    case PhysicalType::DOUBLE:
      return "DOUBLE";
    case PhysicalType::BYTE_ARRAY:
      return "BYTE_ARRAY";
    case PhysicalType::FIXED_LEN_BYTE_ARRAY:
      return "FIXED_LEN_BYTE_ARRAY";
  }
  // Reached only by a number outside the enumeration. The footer decoders refuse those, so values
  // that come from them do not get here.
  return "BYTE_ARRAY";
}

// Needs its fallback more than physical_type_name does, as decoded encodings are cast unchecked: a
// footer that lists encoding 42 shows "UNKNOWN".
const char* encoding_name(Encoding e) {
  switch (e) {
    case Encoding::PLAIN:
      return "PLAIN";
    case Encoding::GROUP_VAR_INT:
      return "GROUP_VAR_INT";
    case Encoding::PLAIN_DICTIONARY:
      return "PLAIN_DICTIONARY";
    case Encoding::RLE:
      return "RLE";
    case Encoding::BIT_PACKED:
      return "BIT_PACKED";
    case Encoding::DELTA_BINARY_PACKED:
      return "DELTA_BINARY_PACKED";
    case Encoding::DELTA_LENGTH_BYTE_ARRAY:
      return "DELTA_LENGTH_BYTE_ARRAY";
    case Encoding::DELTA_BYTE_ARRAY:
      return "DELTA_BYTE_ARRAY";
    case Encoding::RLE_DICTIONARY:
      return "RLE_DICTIONARY";
    case Encoding::BYTE_STREAM_SPLIT:
      return "BYTE_STREAM_SPLIT";
  }
  return "UNKNOWN";
}

// The level inside the brackets is fixed text. The footer stores just a codec number, so the level
// actually used when the file was written cannot be shown.
std::string codec_text(Codec c) {
  switch (c) {
    case Codec::UNCOMPRESSED:
      return "UNCOMPRESSED";
    case Codec::SNAPPY:
      return "SNAPPY";
    case Codec::GZIP:
      return "GZIP(GzipLevel(6))";
    case Codec::LZO:
      return "LZO";
    case Codec::BROTLI:
      return "BROTLI(BrotliLevel(1))";
    case Codec::LZ4:
      return "LZ4";
    case Codec::ZSTD:
      return "ZSTD(ZstdLevel(1))";
    case Codec::LZ4_RAW:
      return "LZ4_RAW";
  }
  // Keeps the number visible for a codec that is not known: 12 gives "UNKNOWN(12)". This is why
  // the function returns a string and not a constant pointer like its neighbours.
  return "UNKNOWN(" + std::to_string(static_cast<int32_t>(c)) + ")";
}

}  // namespace fw::parquet
