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

// A known field id carrying another type than the format gives it: some
// writers reused ids for their own fields. Such a field is skipped.
struct TypeMismatch {};

// Runs `fields(id, type)` for every field of the struct at the reader;
// fields it does not take are skipped.
template <class F>
void read_struct(Reader& r, F&& fields) {
  r.begin_struct();
  int16_t id;
  CType t;
  while (r.next_field(&id, &t)) {
    bool taken;
    try {
      taken = fields(id, t);
    } catch (const TypeMismatch&) {
      taken = false;
    }
    if (!taken) r.skip(t);
  }
  r.end_struct();
}

// Integers of any width share one varint form, and some writers picked
// another width than the format names; booleans come as True or False.
bool is_varint(CType t) { return t == CType::I16 || t == CType::I32 || t == CType::I64; }

void expect(CType actual, CType wanted) {
  bool ok = actual == wanted || (is_varint(actual) && is_varint(wanted)) ||
            ((wanted == CType::True || wanted == CType::False) && (actual == CType::True || actual == CType::False));
  if (!ok) throw TypeMismatch{};
}

bool read_bool_field(Reader& r, CType t) {
  expect(t, CType::True);
  return r.read_bool(t);
}

// The element count of a list whose elements are of type `element`.
uint32_t list_size(Reader& r, CType t, CType element) {
  expect(t, CType::List);
  CType e;
  uint32_t n = r.read_list(&e);
  if (n > 0 && e != element && !(element == CType::True && (e == CType::True || e == CType::False)))
    throw DecodeError("unexpected Thrift list element type");
  return n;
}

template <class F>
void read_list(Reader& r, CType t, CType element, F&& each) {
  const uint32_t n = list_size(r, t, element);
  for (uint32_t i = 0; i < n; ++i) each();
}

// A file past one of the limits on the footer's lists; the sentence is what
// the reader answers, whole.
struct PastLimit {
  std::string sentence;
};

// A list of structs that may hold at most `most` of them; past that the
// sentence `past` makes of the count is the answer, before any is read.
template <class Past, class F>
void read_bounded_list(Reader& r, CType t, uint32_t most, Past&& past, F&& each) {
  const uint32_t n = list_size(r, t, CType::Struct);
  if (n > most) throw PastLimit{past(n)};
  for (uint32_t i = 0; i < n; ++i) each();
}

std::string too_many_key_values(uint32_t n) {
  return "This file's footer holds a list of " + grouped_digits(n) +
         " key-value entries; the viewer opens files of up to " + grouped_digits(kMaxKeyValues) +
         " in a list. Write the file again without them.";
}

std::string too_many_columns(uint32_t n) {
  return "This file has " + grouped_digits(n) + " columns; the viewer opens files of up to " +
         grouped_digits(kMaxColumns) + ". Write it again as narrower files.";
}

TimeUnitKind read_time_unit(Reader& r) {
  TimeUnitKind unit = TimeUnitKind::MILLIS;
  read_struct(r, [&](int16_t id, CType t) {
    if (t != CType::Struct) return false;
    if (id == 1)
      unit = TimeUnitKind::MILLIS;
    else if (id == 2)
      unit = TimeUnitKind::MICROS;
    else if (id == 3)
      unit = TimeUnitKind::NANOS;
    else
      return false;
    r.skip(t);
    return true;
  });
  return unit;
}

LogicalType read_logical_type(Reader& r) {
  LogicalType lt;
  read_struct(r, [&](int16_t id, CType t) {
    if (t != CType::Struct) return false;
    using K = LogicalType::Kind;
    switch (id) {
      case 1:
        lt.kind = K::STRING;
        break;
      case 2:
        lt.kind = K::MAP;
        break;
      case 3:
        lt.kind = K::LIST;
        break;
      case 4:
        lt.kind = K::ENUM;
        break;
      case 5:
        lt.kind = K::DECIMAL;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == 1 && ft == CType::I32)
            lt.scale = r.read_i32();
          else if (f == 2 && ft == CType::I32)
            lt.precision = r.read_i32();
          else
            return false;
          return true;
        });
        return true;
      case 6:
        lt.kind = K::DATE;
        break;
      case 7:
      case 8:
        lt.kind = id == 7 ? K::TIME : K::TIMESTAMP;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == 1 && (ft == CType::True || ft == CType::False))
            lt.adjusted_to_utc = r.read_bool(ft);
          else if (f == 2 && ft == CType::Struct)
            lt.unit = read_time_unit(r);
          else
            return false;
          return true;
        });
        return true;
      case 10:
        lt.kind = K::INTEGER;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == 1 && ft == CType::Byte)
            lt.bit_width = r.read_byte();
          else if (f == 2 && (ft == CType::True || ft == CType::False))
            lt.is_signed = r.read_bool(ft);
          else
            return false;
          return true;
        });
        return true;
      case 11:
        lt.kind = K::UNKNOWN;
        break;
      case 12:
        lt.kind = K::JSON;
        break;
      case 13:
        lt.kind = K::BSON;
        break;
      case 14:
        lt.kind = K::UUID;
        break;
      case 15:
        lt.kind = K::FLOAT16;
        break;
      case 16:
        lt.kind = K::VARIANT;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == 1 && ft == CType::Byte)
            lt.variant_version = r.read_byte();
          else
            return false;
          return true;
        });
        return true;
      case 17:
      case 18:
        lt.kind = id == 17 ? K::GEOMETRY : K::GEOGRAPHY;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == 1 && ft == CType::Binary)
            lt.crs = r.read_string();
          else if (f == 2 && ft == CType::I32)
            lt.algorithm = std::to_string(r.read_i32());
          else
            return false;
          return true;
        });
        return true;
      default:
        lt.kind = K::Other;
        lt.other_id = id;
        break;
    }
    r.skip(t);
    return true;
  });
  return lt;
}

SchemaElement read_schema_element(Reader& r) {
  SchemaElement e;
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case 1: {
        expect(t, CType::I32);
        int32_t v = r.read_i32();
        if (v < 0 || v > 7) throw DecodeError("unknown physical type " + std::to_string(v));
        e.type = static_cast<PhysicalType>(v);
        return true;
      }
      case 2:
        expect(t, CType::I32), e.type_length = r.read_i32();
        return true;
      case 3: {
        expect(t, CType::I32);
        int32_t v = r.read_i32();
        if (v < 0 || v > 2) throw DecodeError("unknown repetition " + std::to_string(v));
        e.repetition_type = static_cast<Repetition>(v);
        return true;
      }
      case 4:
        expect(t, CType::Binary), e.name = r.read_string();
        return true;
      case 5:
        expect(t, CType::I32), e.num_children = r.read_i32();
        return true;
      case 6: {
        expect(t, CType::I32);
        int32_t v = r.read_i32();
        if (v >= 0 && v <= 21) e.converted_type = static_cast<ConvertedType>(v);
        return true;
      }
      case 7:
        expect(t, CType::I32), e.scale = r.read_i32();
        return true;
      case 8:
        expect(t, CType::I32), e.precision = r.read_i32();
        return true;
      case 9:
        expect(t, CType::I32), e.field_id = r.read_i32();
        return true;
      case 10:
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
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case 1:
        expect(t, CType::Binary), s.max = r.read_string();
        return true;
      case 2:
        expect(t, CType::Binary), s.min = r.read_string();
        return true;
      case 3:
        expect(t, CType::I64), s.null_count = r.read_i64();
        return true;
      case 4:
        expect(t, CType::I64), s.distinct_count = r.read_i64();
        return true;
      case 5:
        expect(t, CType::Binary), s.max_value = r.read_string();
        return true;
      case 6:
        expect(t, CType::Binary), s.min_value = r.read_string();
        return true;
      case 7:
        s.is_max_value_exact = read_bool_field(r, t);
        return true;
      case 8:
        s.is_min_value_exact = read_bool_field(r, t);
        return true;
    }
    return false;
  });
}

Statistics read_statistics(Reader& r) {
  Statistics s;
  read_statistics(r, s);
  return s;
}

// A list of structs read in place at the end of `out`, room made for a
// bounded number of them up front.
template <class T, class F>
void read_struct_list(Reader& r, CType t, std::vector<T>& out, F&& read_into) {
  const uint32_t n = list_size(r, t, CType::Struct);
  // A row group holds a chunk for each column.
  if constexpr (std::is_same_v<T, ColumnChunk>)
    if (n > kMaxColumns) throw PastLimit{too_many_columns(n)};
  out.reserve(out.size() + std::min<uint32_t>(n, 4096));
  for (uint32_t i = 0; i < n; ++i) read_into(out.emplace_back());
}

KeyValue read_key_value(Reader& r) {
  KeyValue kv;
  read_struct(r, [&](int16_t id, CType t) {
    if (id == 1)
      expect(t, CType::Binary), kv.key = r.read_string();
    else if (id == 2)
      expect(t, CType::Binary), kv.value = r.read_string();
    else
      return false;
    return true;
  });
  return kv;
}

void read_column_meta(Reader& r, ColumnMetaData& m) {
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case 1: {
        expect(t, CType::I32);
        int32_t v = r.read_i32();
        if (v < 0 || v > 7) throw DecodeError("unknown physical type " + std::to_string(v));
        m.type = static_cast<PhysicalType>(v);
        return true;
      }
      case 2:
        read_list(r, t, CType::I32, [&] { m.encodings.push_back(static_cast<Encoding>(r.read_i32())); });
        return true;
      case 3:
        read_list(r, t, CType::Binary, [&] { m.path_in_schema.push_back(r.read_string()); });
        return true;
      case 4:
        expect(t, CType::I32), m.codec = static_cast<Codec>(r.read_i32());
        return true;
      case 5:
        expect(t, CType::I64), m.num_values = r.read_i64();
        return true;
      case 6:
        expect(t, CType::I64), m.total_uncompressed_size = r.read_i64();
        return true;
      case 7:
        expect(t, CType::I64), m.total_compressed_size = r.read_i64();
        return true;
      case 8:
        read_bounded_list(r, t, kMaxKeyValues, too_many_key_values,
                          [&] { m.key_value_metadata.push_back(read_key_value(r)); });
        return true;
      case 9:
        expect(t, CType::I64), m.data_page_offset = r.read_i64();
        return true;
      case 10:
        expect(t, CType::I64), m.index_page_offset = r.read_i64();
        return true;
      case 11:
        expect(t, CType::I64), m.dictionary_page_offset = r.read_i64();
        return true;
      case 12:
        expect(t, CType::Struct);
        read_statistics(r, m.statistics.emplace());
        return true;
      case 13:
        read_list(r, t, CType::Struct, [&] {
          PageEncodingStats s;
          read_struct(r, [&](int16_t f, CType ft) {
            if (f == 1)
              expect(ft, CType::I32), s.page_type = static_cast<PageType>(r.read_i32());
            else if (f == 2)
              expect(ft, CType::I32), s.encoding = static_cast<Encoding>(r.read_i32());
            else if (f == 3)
              expect(ft, CType::I32), s.count = r.read_i32();
            else
              return false;
            return true;
          });
          m.encoding_stats.push_back(s);
        });
        return true;
      case 14:
        expect(t, CType::I64), m.bloom_filter_offset = r.read_i64();
        return true;
      case 15:
        expect(t, CType::I32), m.bloom_filter_length = r.read_i32();
        return true;
    }
    return false;
  });
}

void read_column_chunk(Reader& r, ColumnChunk& c) {
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case 1:
        expect(t, CType::Binary), c.file_path = r.read_string();
        return true;
      case 2:
        expect(t, CType::I64), c.file_offset = r.read_i64();
        return true;
      case 3:
        expect(t, CType::Struct);
        read_column_meta(r, c.meta_data.emplace());
        return true;
      case 4:
        expect(t, CType::I64), c.offset_index_offset = r.read_i64();
        return true;
      case 5:
        expect(t, CType::I32), c.offset_index_length = r.read_i32();
        return true;
      case 6:
        expect(t, CType::I64), c.column_index_offset = r.read_i64();
        return true;
      case 7:
        expect(t, CType::I32), c.column_index_length = r.read_i32();
        return true;
      case 8:
      case 9:
        c.encrypted = true;
        return false;
    }
    return false;
  });
}

void read_row_group(Reader& r, RowGroup& g) {
  read_struct(r, [&](int16_t id, CType t) {
    switch (id) {
      case 1:
        read_struct_list(r, t, g.columns, [&](ColumnChunk& c) { read_column_chunk(r, c); });
        return true;
      case 2:
        expect(t, CType::I64), g.total_byte_size = r.read_i64();
        return true;
      case 3:
        expect(t, CType::I64), g.num_rows = r.read_i64();
        return true;
      case 4:
        read_list(r, t, CType::Struct, [&] {
          SortingColumn s;
          read_struct(r, [&](int16_t f, CType ft) {
            if (f == 1)
              expect(ft, CType::I32), s.column_idx = r.read_i32();
            else if (f == 2)
              s.descending = read_bool_field(r, ft);
            else if (f == 3)
              s.nulls_first = read_bool_field(r, ft);
            else
              return false;
            return true;
          });
          g.sorting_columns.push_back(s);
        });
        return true;
      case 5:
        expect(t, CType::I64), g.file_offset = r.read_i64();
        return true;
      case 6:
        expect(t, CType::I64), g.total_compressed_size = r.read_i64();
        return true;
      case 7:
        expect(t, CType::I16), g.ordinal = r.read_i16();
        return true;
    }
    return false;
  });
}

template <class T, class F>
Result<T> guarded(F&& f) {
  try {
    return f();
  } catch (const DecodeError& e) {
    return fail(e.what());
  } catch (const PastLimit& e) {
    return fail(ErrorKind::PastLimit, e.sentence);
  } catch (const std::bad_alloc&) {
    return fail("metadata too large");
  } catch (const std::length_error&) {
    return fail("metadata too large");
  }
}

}  // namespace

Result<FileMetaData> decode_file_metadata(const uint8_t* data, size_t size) {
  return guarded<FileMetaData>([&] {
    Reader r(data, size);
    FileMetaData m;
    bool have_schema = false;
    read_struct(r, [&](int16_t id, CType t) {
      switch (id) {
        case 1:
          expect(t, CType::I32), m.version = r.read_i32();
          return true;
        case 2:
          have_schema = true;
          // The root element stands beside the columns.
          read_bounded_list(
              r, t, kMaxColumns + 1, [](uint32_t n) { return too_many_columns(n - 1); },
              [&] { m.schema.push_back(read_schema_element(r)); });
          return true;
        case 3:
          expect(t, CType::I64), m.num_rows = r.read_i64();
          return true;
        case 4:
          read_struct_list(r, t, m.row_groups, [&](RowGroup& g) { read_row_group(r, g); });
          return true;
        case 5:
          m.key_value_metadata.emplace();
          read_bounded_list(r, t, kMaxKeyValues, too_many_key_values,
                            [&] { m.key_value_metadata->push_back(read_key_value(r)); });
          return true;
        case 6:
          expect(t, CType::Binary), m.created_by = r.read_string();
          return true;
        case 7:
          m.has_column_orders = true;
          return false;
        case 8:
          m.encrypted = true;
          return false;
      }
      return false;
    });
    if (!have_schema || m.schema.empty()) throw DecodeError("the footer has no schema");
    return m;
  });
}

Result<PageHeader> decode_page_header(const uint8_t* data, size_t size, size_t* header_size, bool* truncated) {
  if (truncated) *truncated = false;
  try {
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
    read_struct(r, [&](int16_t id, CType t) {
      switch (id) {
        case 1:
          expect(t, CType::I32), h.type = static_cast<PageType>(r.read_i32());
          return true;
        case 2:
          expect(t, CType::I32), h.uncompressed_page_size = r.read_i32();
          return true;
        case 3:
          expect(t, CType::I32), h.compressed_page_size = r.read_i32();
          return true;
        case 4:
          expect(t, CType::I32), h.crc = r.read_i32();
          return true;
        case 5: {
          expect(t, CType::Struct);
          DataPageHeader d;
          read_struct(r, [&](int16_t f, CType ft) {
            switch (f) {
              case 1:
                expect(ft, CType::I32), d.num_values = r.read_i32();
                return true;
              case 2:
                expect(ft, CType::I32), d.encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case 3:
                expect(ft, CType::I32), d.definition_level_encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case 4:
                expect(ft, CType::I32), d.repetition_level_encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case 5:
                expect(ft, CType::Struct), d.statistics = read_statistics(r);
                return true;
            }
            return false;
          });
          h.data_page_header = d;
          return true;
        }
        case 7: {
          expect(t, CType::Struct);
          DictionaryPageHeader d;
          read_struct(r, [&](int16_t f, CType ft) {
            switch (f) {
              case 1:
                expect(ft, CType::I32), d.num_values = r.read_i32();
                return true;
              case 2:
                expect(ft, CType::I32), d.encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case 3:
                d.is_sorted = read_bool_field(r, ft);
                return true;
            }
            return false;
          });
          h.dictionary_page_header = d;
          return true;
        }
        case 8: {
          expect(t, CType::Struct);
          DataPageHeaderV2 d;
          read_struct(r, [&](int16_t f, CType ft) {
            switch (f) {
              case 1:
                expect(ft, CType::I32), d.num_values = r.read_i32();
                return true;
              case 2:
                expect(ft, CType::I32), d.num_nulls = r.read_i32();
                return true;
              case 3:
                expect(ft, CType::I32), d.num_rows = r.read_i32();
                return true;
              case 4:
                expect(ft, CType::I32), d.encoding = static_cast<Encoding>(r.read_i32());
                return true;
              case 5:
                expect(ft, CType::I32), d.definition_levels_byte_length = r.read_i32();
                return true;
              case 6:
                expect(ft, CType::I32), d.repetition_levels_byte_length = r.read_i32();
                return true;
              case 7:
                d.is_compressed = read_bool_field(r, ft);
                return true;
              case 8:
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

Result<OffsetIndex> decode_offset_index(const uint8_t* data, size_t size) {
  return guarded<OffsetIndex>([&] {
    Reader r(data, size);
    OffsetIndex idx;
    read_struct(r, [&](int16_t id, CType t) {
      if (id != 1) return false;
      read_list(r, t, CType::Struct, [&] {
        PageLocation loc;
        read_struct(r, [&](int16_t f, CType ft) {
          if (f == 1)
            expect(ft, CType::I64), loc.offset = r.read_i64();
          else if (f == 2)
            expect(ft, CType::I32), loc.compressed_page_size = r.read_i32();
          else if (f == 3)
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

Result<ColumnIndex> decode_column_index(const uint8_t* data, size_t size) {
  return guarded<ColumnIndex>([&] {
    Reader r(data, size);
    ColumnIndex idx;
    read_struct(r, [&](int16_t id, CType t) {
      switch (id) {
        case 1:
          read_list(r, t, CType::True, [&] { idx.null_pages.push_back(r.read_list_bool()); });
          return true;
        case 2:
          read_list(r, t, CType::Binary, [&] { idx.min_values.push_back(r.read_string()); });
          return true;
        case 3:
          read_list(r, t, CType::Binary, [&] { idx.max_values.push_back(r.read_string()); });
          return true;
        case 4:
          expect(t, CType::I32), idx.boundary_order = r.read_i32();
          return true;
        case 5:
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

void write_statistics(Writer& w, int16_t id, const Statistics& s) {
  w.begin_field_struct(id);
  if (s.max) w.field_string(1, *s.max);
  if (s.min) w.field_string(2, *s.min);
  if (s.null_count) w.field_i64(3, *s.null_count);
  if (s.distinct_count) w.field_i64(4, *s.distinct_count);
  if (s.max_value) w.field_string(5, *s.max_value);
  if (s.min_value) w.field_string(6, *s.min_value);
  if (s.is_max_value_exact) w.field_bool(7, *s.is_max_value_exact);
  if (s.is_min_value_exact) w.field_bool(8, *s.is_min_value_exact);
  w.end_struct();
}

void write_key_values(Writer& w, int16_t id, const std::vector<KeyValue>& kvs) {
  w.begin_field_list(id, CType::Struct, static_cast<uint32_t>(kvs.size()));
  for (const auto& kv : kvs) {
    w.list_struct_begin();
    w.field_string(1, kv.key);
    if (kv.value) w.field_string(2, *kv.value);
    w.end_struct();
  }
}

void write_empty_struct(Writer& w, int16_t id) {
  w.begin_field_struct(id);
  w.end_struct();
}

void write_time_unit(Writer& w, int16_t id, TimeUnitKind u) {
  w.begin_field_struct(id);
  write_empty_struct(w, u == TimeUnitKind::MILLIS ? 1 : u == TimeUnitKind::MICROS ? 2 : 3);
  w.end_struct();
}

void write_logical_type(Writer& w, const LogicalType& lt) {
  using K = LogicalType::Kind;
  w.begin_field_struct(10);
  switch (lt.kind) {
    case K::STRING:
      write_empty_struct(w, 1);
      break;
    case K::MAP:
      write_empty_struct(w, 2);
      break;
    case K::LIST:
      write_empty_struct(w, 3);
      break;
    case K::ENUM:
      write_empty_struct(w, 4);
      break;
    case K::DECIMAL:
      w.begin_field_struct(5);
      w.field_i32(1, lt.scale);
      w.field_i32(2, lt.precision);
      w.end_struct();
      break;
    case K::DATE:
      write_empty_struct(w, 6);
      break;
    case K::TIME:
    case K::TIMESTAMP:
      w.begin_field_struct(lt.kind == K::TIME ? 7 : 8);
      w.field_bool(1, lt.adjusted_to_utc);
      write_time_unit(w, 2, lt.unit);
      w.end_struct();
      break;
    case K::INTEGER:
      w.begin_field_struct(10);
      w.field_byte(1, lt.bit_width);
      w.field_bool(2, lt.is_signed);
      w.end_struct();
      break;
    case K::UNKNOWN:
      write_empty_struct(w, 11);
      break;
    case K::JSON:
      write_empty_struct(w, 12);
      break;
    case K::BSON:
      write_empty_struct(w, 13);
      break;
    case K::UUID:
      write_empty_struct(w, 14);
      break;
    case K::FLOAT16:
      write_empty_struct(w, 15);
      break;
    case K::VARIANT:
      w.begin_field_struct(16);
      if (lt.variant_version) w.field_byte(1, lt.variant_version);
      w.end_struct();
      break;
    case K::GEOMETRY:
    case K::GEOGRAPHY:
      w.begin_field_struct(lt.kind == K::GEOMETRY ? 17 : 18);
      if (!lt.crs.empty()) w.field_string(1, lt.crs);
      w.end_struct();
      break;
    case K::Other:
      write_empty_struct(w, lt.other_id);
      break;
    case K::None:
      break;
  }
  w.end_struct();
}

}  // namespace

std::string encode_file_metadata(const FileMetaData& m) {
  Writer w;
  w.begin_struct();
  w.field_i32(1, m.version);
  w.begin_field_list(2, CType::Struct, static_cast<uint32_t>(m.schema.size()));
  for (const auto& e : m.schema) {
    w.list_struct_begin();
    if (e.type) w.field_i32(1, static_cast<int32_t>(*e.type));
    if (e.type_length) w.field_i32(2, *e.type_length);
    if (e.repetition_type) w.field_i32(3, static_cast<int32_t>(*e.repetition_type));
    w.field_string(4, e.name);
    if (e.num_children) w.field_i32(5, *e.num_children);
    if (e.converted_type) w.field_i32(6, static_cast<int32_t>(*e.converted_type));
    if (e.scale) w.field_i32(7, *e.scale);
    if (e.precision) w.field_i32(8, *e.precision);
    if (e.field_id) w.field_i32(9, *e.field_id);
    if (e.logical_type && e.logical_type->kind != LogicalType::Kind::None) write_logical_type(w, *e.logical_type);
    w.end_struct();
  }
  w.field_i64(3, m.num_rows);
  w.begin_field_list(4, CType::Struct, static_cast<uint32_t>(m.row_groups.size()));
  for (const auto& g : m.row_groups) {
    w.list_struct_begin();
    w.begin_field_list(1, CType::Struct, static_cast<uint32_t>(g.columns.size()));
    for (const auto& c : g.columns) {
      w.list_struct_begin();
      if (c.file_path) w.field_string(1, *c.file_path);
      w.field_i64(2, c.file_offset);
      if (c.meta_data) {
        const auto& md = *c.meta_data;
        w.begin_field_struct(3);
        w.field_i32(1, static_cast<int32_t>(md.type));
        w.begin_field_list(2, CType::I32, static_cast<uint32_t>(md.encodings.size()));
        for (auto e : md.encodings) w.list_i32(static_cast<int32_t>(e));
        w.begin_field_list(3, CType::Binary, static_cast<uint32_t>(md.path_in_schema.size()));
        for (const auto& p : md.path_in_schema) w.list_string(p);
        w.field_i32(4, static_cast<int32_t>(md.codec));
        w.field_i64(5, md.num_values);
        w.field_i64(6, md.total_uncompressed_size);
        w.field_i64(7, md.total_compressed_size);
        if (!md.key_value_metadata.empty()) write_key_values(w, 8, md.key_value_metadata);
        w.field_i64(9, md.data_page_offset);
        if (md.index_page_offset) w.field_i64(10, *md.index_page_offset);
        if (md.dictionary_page_offset) w.field_i64(11, *md.dictionary_page_offset);
        if (md.statistics) write_statistics(w, 12, *md.statistics);
        if (!md.encoding_stats.empty()) {
          w.begin_field_list(13, CType::Struct, static_cast<uint32_t>(md.encoding_stats.size()));
          for (const auto& s : md.encoding_stats) {
            w.list_struct_begin();
            w.field_i32(1, static_cast<int32_t>(s.page_type));
            w.field_i32(2, static_cast<int32_t>(s.encoding));
            w.field_i32(3, s.count);
            w.end_struct();
          }
        }
        w.end_struct();
      }
      if (c.offset_index_offset) w.field_i64(4, *c.offset_index_offset);
      if (c.offset_index_length) w.field_i32(5, *c.offset_index_length);
      if (c.column_index_offset) w.field_i64(6, *c.column_index_offset);
      if (c.column_index_length) w.field_i32(7, *c.column_index_length);
      w.end_struct();
    }
    w.field_i64(2, g.total_byte_size);
    w.field_i64(3, g.num_rows);
    if (g.file_offset) w.field_i64(5, *g.file_offset);
    if (g.total_compressed_size) w.field_i64(6, *g.total_compressed_size);
    if (g.ordinal) w.field_i16(7, *g.ordinal);
    w.end_struct();
  }
  if (m.key_value_metadata && !m.key_value_metadata->empty()) write_key_values(w, 5, *m.key_value_metadata);
  if (m.created_by) w.field_string(6, *m.created_by);
  w.end_struct();
  return std::move(w.bytes());
}

std::string encode_page_header(const PageHeader& h) {
  Writer w;
  w.begin_struct();
  w.field_i32(1, static_cast<int32_t>(h.type));
  w.field_i32(2, h.uncompressed_page_size);
  w.field_i32(3, h.compressed_page_size);
  if (h.crc) w.field_i32(4, *h.crc);
  if (h.data_page_header) {
    const auto& d = *h.data_page_header;
    w.begin_field_struct(5);
    w.field_i32(1, d.num_values);
    w.field_i32(2, static_cast<int32_t>(d.encoding));
    w.field_i32(3, static_cast<int32_t>(d.definition_level_encoding));
    w.field_i32(4, static_cast<int32_t>(d.repetition_level_encoding));
    if (d.statistics) write_statistics(w, 5, *d.statistics);
    w.end_struct();
  }
  if (h.dictionary_page_header) {
    const auto& d = *h.dictionary_page_header;
    w.begin_field_struct(7);
    w.field_i32(1, d.num_values);
    w.field_i32(2, static_cast<int32_t>(d.encoding));
    if (d.is_sorted) w.field_bool(3, *d.is_sorted);
    w.end_struct();
  }
  if (h.data_page_header_v2) {
    const auto& d = *h.data_page_header_v2;
    w.begin_field_struct(8);
    w.field_i32(1, d.num_values);
    w.field_i32(2, d.num_nulls);
    w.field_i32(3, d.num_rows);
    w.field_i32(4, static_cast<int32_t>(d.encoding));
    w.field_i32(5, d.definition_levels_byte_length);
    w.field_i32(6, d.repetition_levels_byte_length);
    w.field_bool(7, d.is_compressed);
    if (d.statistics) write_statistics(w, 8, *d.statistics);
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.bytes());
}

std::string encode_offset_index(const OffsetIndex& idx) {
  Writer w;
  w.begin_struct();
  w.begin_field_list(1, CType::Struct, static_cast<uint32_t>(idx.page_locations.size()));
  for (const auto& loc : idx.page_locations) {
    w.list_struct_begin();
    w.field_i64(1, loc.offset);
    w.field_i32(2, loc.compressed_page_size);
    w.field_i64(3, loc.first_row_index);
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.bytes());
}

std::string encode_column_index(const ColumnIndex& idx) {
  Writer w;
  w.begin_struct();
  w.begin_field_list(1, CType::True, static_cast<uint32_t>(idx.null_pages.size()));
  for (bool b : idx.null_pages) w.list_bool(b);
  w.begin_field_list(2, CType::Binary, static_cast<uint32_t>(idx.min_values.size()));
  for (const auto& v : idx.min_values) w.list_string(v);
  w.begin_field_list(3, CType::Binary, static_cast<uint32_t>(idx.max_values.size()));
  for (const auto& v : idx.max_values) w.list_string(v);
  w.field_i32(4, idx.boundary_order);
  if (!idx.null_counts.empty()) {
    w.begin_field_list(5, CType::I64, static_cast<uint32_t>(idx.null_counts.size()));
    for (int64_t n : idx.null_counts) w.list_i64(n);
  }
  w.end_struct();
  return std::move(w.bytes());
}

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
  return "BYTE_ARRAY";
}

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
  return "UNKNOWN(" + std::to_string(static_cast<int32_t>(c)) + ")";
}

}  // namespace fw::parquet
