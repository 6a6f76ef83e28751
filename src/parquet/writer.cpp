/*
 * Turns Arrow record batches into a Parquet file. Opening a writer settles the schema and sets up
 * one buffer per leaf column; each batch is then shredded into those buffers as definition levels,
 * repetition levels and the values that are present. When the buffered rows or bytes reach their
 * cap, the leaves are encoded in parallel into chunks in memory, which are written one after
 * another in leaf order. Closing flushes what is left and writes the offset indexes and the
 * footer, without which the file cannot be read. File offsets are taken from the sink's position,
 * so nothing else may write to the sink in between.
 */
#include "parquet/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "app/runtime.hpp"
#include "columnar/compute.hpp"
#include "columnar/decimal.hpp"
#include "parquet/codec.hpp"
#include "parquet/column_reader.hpp"
#include "parquet/encoding.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using col::ArrayData;
using col::TypeId;
using K = LogicalType::Kind;

// ---- sinks ------------------------------------------------------------------------------

Result<std::unique_ptr<FileSink>> FileSink::create(const std::string& path) {
  // An existing file is emptied at once, before anything is known about the data to come.
  // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("Cannot create '" + path + "': " + std::strerror(errno));
  auto s = std::unique_ptr<FileSink>(new FileSink);
  s->fd_ = fd;
  return s;
}

FileSink::~FileSink() {
  // An error from close is lost here; a caller that wants to see it calls close() first, after
  // which fd_ is -1 and this does nothing.
  if (fd_ >= 0) ::close(fd_);
}

Status FileSink::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  // The system may take fewer bytes than offered, so the loop goes on from where it stopped. A
  // call interrupted by a signal is simply repeated.
  while (done < size) {
    ssize_t n = ::write(fd_, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("write failed: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  // Advanced only once the whole block is out. The writer builds its file offsets from this
  // number, so it must match the bytes written exactly.
  position_ += size;
  return {};
}

Status FileSink::sync() {
  // Must come before close(): afterwards fd_ is -1 and fsync fails.
  if (::fsync(fd_) != 0) return fail(std::strerror(errno));
  return {};
}

Status FileSink::close() {
  int fd = fd_;
  // Forgotten before the close, whatever its result, so that neither a second call nor the
  // destructor closes the same number again; by then it could belong to another file. A second
  // call succeeds without doing anything.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

// ---- schema -----------------------------------------------------------------------------

namespace {

LogicalType logical(K kind) {
  LogicalType lt;
  lt.kind = kind;
  return lt;
}

TimeUnitKind unit_kind(col::TimeUnit u) {
  switch (u) {
    case col::TimeUnit::Second:
    case col::TimeUnit::Millisecond:
      // Parquet has no unit of seconds, so they are stored as milliseconds. The values follow
      // suit: `open` sets time_per_second to 1000 for such a leaf and `rescale` multiplies by it.
      return TimeUnitKind::MILLIS;
    case col::TimeUnit::Microsecond:
      return TimeUnitKind::MICROS;
    case col::TimeUnit::Nanosecond:
      return TimeUnitKind::NANOS;
  }
  return TimeUnitKind::MICROS;
}

int decimal_bytes_for(int precision) {
  // Smallest n with 2^(8n-1) > 10^precision.
  int n = 1;
  while (static_cast<double>(8 * n - 1) * std::log10(2.0) < precision) ++n;
  return n;
}

Status add_field(const col::Field& f, std::vector<SchemaElement>& out, int depth);

Status add_leaf(const col::Field& f, const col::DataType& t, SchemaElement e, std::vector<SchemaElement>& out) {
  // Takes `e` with its name and repetition already set by add_field and fills in the rest. Widths
  // below 64 share INT32, with the true width kept in the annotation. Both the logical type and
  // the older converted type are set, so that readers which know only the latter still see the
  // width and the sign.
  auto integer = [&](int bits, bool is_signed) {
    e.type = bits == 64 ? PhysicalType::INT64 : PhysicalType::INT32;
    LogicalType lt = logical(K::INTEGER);
    lt.bit_width = static_cast<int8_t>(bits);
    lt.is_signed = is_signed;
    e.logical_type = lt;
    static const ConvertedType s[] = {ConvertedType::INT_8, ConvertedType::INT_16, ConvertedType::INT_32,
                                      ConvertedType::INT_64};
    static const ConvertedType u[] = {ConvertedType::UINT_8, ConvertedType::UINT_16, ConvertedType::UINT_32,
                                      ConvertedType::UINT_64};
    int k = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3;
    e.converted_type = is_signed ? s[k] : u[k];
  };
  switch (t.id) {
    case TypeId::Null:
      e.type = PhysicalType::INT32;
      e.logical_type = logical(K::UNKNOWN);
      // Overrides what add_field chose from the field: each slot of this type is null, so the
      // column needs a definition level to say so, even if the field claims not to be nullable.
      e.repetition_type = Repetition::OPTIONAL;
      break;
    case TypeId::Boolean:
      e.type = PhysicalType::BOOLEAN;
      break;
    case TypeId::Int8:
      integer(8, true);
      break;
    case TypeId::Int16:
      integer(16, true);
      break;
    case TypeId::Int32:
      integer(32, true);
      break;
    case TypeId::Int64:
      // No annotation is needed, since a bare INT64 is already read as a signed 64-bit number.
      e.type = PhysicalType::INT64;
      break;
    case TypeId::UInt8:
      integer(8, false);
      break;
    case TypeId::UInt16:
      integer(16, false);
      break;
    case TypeId::UInt32:
      integer(32, false);
      break;
    case TypeId::UInt64:
      integer(64, false);
      break;
    case TypeId::Float16:
      e.type = PhysicalType::FIXED_LEN_BYTE_ARRAY;
      e.type_length = 2;
      e.logical_type = logical(K::FLOAT16);
      break;
    case TypeId::Float32:
      e.type = PhysicalType::FLOAT;
      break;
    case TypeId::Float64:
      e.type = PhysicalType::DOUBLE;
      break;
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      // The greatest value of 9 digits, 999999999, fits 32 bits with sign, and 18 digits fit 64
      // bits. Anything wider goes into as many bytes as the precision needs, which append_value
      // fills in big-endian order.
      if (t.precision <= 9)
        e.type = PhysicalType::INT32;
      else if (t.precision <= 18)
        e.type = PhysicalType::INT64;
      else {
        e.type = PhysicalType::FIXED_LEN_BYTE_ARRAY;
        e.type_length = decimal_bytes_for(t.precision);
      }
      LogicalType lt = logical(K::DECIMAL);
      lt.precision = t.precision;
      lt.scale = t.scale;
      e.logical_type = lt;
      e.converted_type = ConvertedType::DECIMAL;
      e.precision = t.precision;
      e.scale = t.scale;
      break;
    }
    case TypeId::Date32:
    case TypeId::Date64:
      // Both date types become a count of days, so the milliseconds of a Date64 are divided down
      // in append_value.
      e.type = PhysicalType::INT32;
      e.logical_type = logical(K::DATE);
      e.converted_type = ConvertedType::DATE;
      break;
    case TypeId::Time32:
    case TypeId::Time64: {
      // A time of day without a zone: adjusting it to UTC would make
      // readers take it for a time with a zone.
      LogicalType lt = logical(K::TIME);
      lt.adjusted_to_utc = false;
      lt.unit = unit_kind(t.unit);
      e.type = lt.unit == TimeUnitKind::MILLIS ? PhysicalType::INT32 : PhysicalType::INT64;
      e.logical_type = lt;  // no converted type: those stand for UTC-adjusted times
      break;
    }
    case TypeId::Timestamp: {
      LogicalType lt = logical(K::TIMESTAMP);
      // A time zone on the Arrow type means the values count from the epoch in UTC; without one
      // they are local wall-clock times.
      lt.adjusted_to_utc = t.timezone.has_value();
      lt.unit = unit_kind(t.unit);
      e.type = PhysicalType::INT64;
      e.logical_type = lt;
      // The converted types imply UTC and exist for milliseconds and microseconds only. A local
      // timestamp or one in nanoseconds is therefore described by its logical type alone.
      if (lt.adjusted_to_utc && lt.unit == TimeUnitKind::MILLIS) e.converted_type = ConvertedType::TIMESTAMP_MILLIS;
      if (lt.adjusted_to_utc && lt.unit == TimeUnitKind::MICROS) e.converted_type = ConvertedType::TIMESTAMP_MICROS;
      break;
    }
    case TypeId::Duration:
      e.type = PhysicalType::INT64;
      break;
    case TypeId::Interval:
      if (t.interval != col::IntervalUnit::MonthDayNano && t.interval != col::IntervalUnit::DayTime &&
          t.interval != col::IntervalUnit::YearMonth)
        return fail("the column '" + f.name + "' has an interval type Parquet cannot hold");
      e.type = PhysicalType::FIXED_LEN_BYTE_ARRAY;
      // Three 32-bit numbers: months, days and milliseconds.
      e.type_length = 12;
      e.converted_type = ConvertedType::INTERVAL;
      break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      e.type = PhysicalType::BYTE_ARRAY;
      e.logical_type = logical(K::STRING);
      e.converted_type = ConvertedType::UTF8;
      break;
    case TypeId::Binary:
    case TypeId::LargeBinary:
      e.type = PhysicalType::BYTE_ARRAY;
      break;
    case TypeId::FixedSizeBinary:
      e.type = PhysicalType::FIXED_LEN_BYTE_ARRAY;
      e.type_length = t.byte_width;
      break;
    default:
      return fail("the column '" + f.name + "' has the type " + t.to_string() + ", which Parquet cannot hold");
  }
  // Reached only for types that can be stored; on a failure above `out` has gained nothing for
  // this leaf.
  out.push_back(std::move(e));
  return {};
}

// Flattens one field depth first, each group ahead of its children with num_children set. The
// order matters: the list holds no links, and a tree can be rebuilt from it only by counting
// children.
Status add_field(const col::Field& f, std::vector<SchemaElement>& out, int depth) {
  // Bounds the recursion. Lists and maps count two per step, because each adds two groups to the
  // Parquet schema, while a struct adds one.
  if (depth > 60) return fail("the column '" + f.name + "' is nested too deeply");
  const col::DataType& t = col::value_type_of(*f.type);
  SchemaElement e;
  e.name = f.name;
  e.repetition_type = f.nullable ? Repetition::OPTIONAL : Repetition::REQUIRED;
  switch (t.id) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      e.num_children = 1;
      e.logical_type = logical(K::LIST);
      e.converted_type = ConvertedType::LIST;
      out.push_back(std::move(e));
      // The repeated group in the middle lets the levels tell apart the different kinds of
      // nothing. For a nullable list of nullable elements, definition level 0 is a null list, 1 an
      // empty list, 2 a null element and 3 a value.
      SchemaElement rep;
      rep.name = "list";
      rep.repetition_type = Repetition::REPEATED;
      rep.num_children = 1;
      out.push_back(std::move(rep));
      // A copy, so that the fixed name used in the file does not reach the caller's schema. The
      // map's key and value are handled the same way.
      col::Field element = *t.children[0];
      element.name = "element";
      return add_field(element, out, depth + 2);
    }
    case TypeId::Map: {
      e.num_children = 1;
      e.logical_type = logical(K::MAP);
      e.converted_type = ConvertedType::MAP;
      out.push_back(std::move(e));
      const col::DataType& entries = *t.children[0]->type;
      if (entries.children.size() != 2) return fail("the map column '" + f.name + "' has no key and value");
      SchemaElement kv;
      kv.name = "key_value";
      kv.repetition_type = Repetition::REPEATED;
      kv.num_children = 2;
      out.push_back(std::move(kv));
      col::Field key = *entries.children[0];
      key.name = "key";
      // Parquet requires map keys to be present, whatever the Arrow field says. A null key is then
      // refused while the rows are shredded.
      key.nullable = false;
      FW_TRY_STATUS(add_field(key, out, depth + 2));
      col::Field value = *entries.children[1];
      value.name = "value";
      return add_field(value, out, depth + 2);
    }
    case TypeId::Struct: {
      // A group without fields has no leaf below it, so there would be no column to carry the
      // levels of its slots.
      if (t.children.empty())
        return fail("the struct column '" + f.name + "' has no fields, which Parquet cannot hold");
      e.num_children = static_cast<int32_t>(t.children.size());
      out.push_back(std::move(e));
      for (const auto& c : t.children) FW_TRY_STATUS(add_field(*c, out, depth + 1));
      return {};
    }
    default:
      return add_leaf(f, t, std::move(e), out);
  }
}

}  // namespace

Result<std::vector<SchemaElement>> arrow_to_parquet_schema(const col::Schema& schema) {
  std::vector<SchemaElement> out;
  SchemaElement root;
  root.name = "schema";
  // The root stands for the file's row, not for a column, and holds just the number of top-level
  // fields. They follow it in the order of the Arrow schema, which `write` relies on to match
  // batch columns with plans.
  root.num_children = static_cast<int32_t>(schema.fields.size());
  out.push_back(std::move(root));
  for (const auto& f : schema.fields) FW_TRY_STATUS(add_field(*f, out, 1));
  return out;
}

// ---- leaf writers ----------------------------------------------------------------------------

struct ParquetWriter::LeafWriter {
  int leaf = 0;
  LeafColumn column;
  const SchemaElement* element = nullptr;
  ColumnCodec codec;
  // One entry per slot, nulls and empty lists included, while `values` holds only what is present.
  // `rep` stays empty when max_rep is 0 and `def` when max_def is 0, which is why `entries` is
  // counted separately. The number of entries at max_def must equal the number of values, or pages
  // would pair levels with the wrong values.
  std::vector<int16_t> def, rep;
  ValueBuffer values;
  int64_t entries = 0;
  // Target units of temporal leaves, in units per second (0: none).
  int64_t time_per_second = 0;
  // Slots the dictionary table of the last chunk grew to: the next chunk
  // of the same column likely needs as many, so it starts there.
  size_t dictionary_slots = 0;

  void clear() {
    def.clear();
    rep.clear();
    values.clear();
    // Has to be in place before the first value arrives, because the readers of the buffer take a
    // positive width to mean fixed-size values. dictionary_slots is left alone on purpose, so the
    // next chunk starts with a table of the right size.
    values.width = physical_width(column.type, column.type_length);
    entries = 0;
  }
  uint64_t buffered_bytes() const {
    // The size in memory before encoding: booleans still take a byte each and levels two bytes.
    // The row group cap is compared with this figure, so groups on disk usually come out smaller.
    return values.fixed.size() + values.bytes.size() + values.offsets.size() * 8 + def.size() * 2 + rep.size() * 2;
  }

  // Adds an entry without a value. `d` tells how far down the path something was present, so the
  // same call serves a null at any depth and an empty list.
  void emit_null(int16_t r, int16_t d) {
    if (column.max_rep > 0) rep.push_back(r);
    if (column.max_def > 0) def.push_back(d);
    ++entries;
  }
  // Full definition level, which promises a value. Exactly one value must be appended for each
  // call.
  void emit_value_levels(int16_t r) {
    if (column.max_rep > 0) rep.push_back(r);
    if (column.max_def > 0) def.push_back(column.max_def);
    ++entries;
  }
  Status append_value(const ArrayData& a, int64_t i);
  // Rows [begin, begin + n) of a top-level leaf column in one pass, for the
  // common value types; false (nothing written) for the others, which go
  // through `append_value` value by value.
  bool append_run(const FieldPlan& p, const ArrayData& a, int64_t begin, int64_t n, Status& status);
};

namespace {

int64_t per_second(col::TimeUnit u) {
  switch (u) {
    case col::TimeUnit::Second:
      return 1;
    case col::TimeUnit::Millisecond:
      return 1000;
    case col::TimeUnit::Microsecond:
      return 1000000;
    case col::TimeUnit::Nanosecond:
      return 1000000000;
  }
  return 1;
}

int64_t rescale(int64_t v, int64_t from_per, int64_t to_per) {
  // A target of 0 means that the column names no unit, so the value stays as it is.
  if (to_per == from_per || to_per == 0) return v;
  if (to_per > from_per) return v * (to_per / from_per);
  int64_t d = from_per / to_per;
  int64_t q = v / d;
  // Division truncates toward zero, but times before the epoch must round down like later ones.
  // -1500 milliseconds in seconds first give -1 and then -2, while 1500 give 1.
  if (v % d != 0 && v < 0) --q;
  return q;
}

// `n` must be the width of the buffer: values are found again by multiplying their position with
// that width.
void put_fixed(ValueBuffer& v, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  v.fixed.insert(v.fixed.end(), b, b + n);
  ++v.count;
}

}  // namespace

Status ParquetWriter::LeafWriter::append_value(const ArrayData& a, int64_t i) {
  // A dictionary-encoded leaf is stored by its values. The key is followed here and the call
  // repeated on the dictionary array, so the switch below sees plain types only. The slot must be
  // valid, because nulls are settled by the callers through the levels.
  if (a.type->id == TypeId::Dictionary) return append_value(*a.dictionary, col::dictionary_key(a, i));
  PhysicalType pt = column.type;
  TypeId id = a.type->id;
  auto mismatch = [&]() {
    return fail("a value of type " + a.type->to_string() + " cannot be written into the Parquet column '" +
                column.dotted_path + "' (" + physical_type_name(pt) + ")");
  };
  // The integer-like types are first widened to 64 bits, so the choice between INT32 and INT64 is
  // made once, below, for them all.
  std::optional<int64_t> integer;
  switch (id) {
    case TypeId::Int8:
      integer = a.values<int8_t>()[i];
      break;
    case TypeId::Int16:
      integer = a.values<int16_t>()[i];
      break;
    case TypeId::Int32:
      integer = a.values<int32_t>()[i];
      break;
    case TypeId::Int64:
    case TypeId::Duration:
      integer = a.values<int64_t>()[i];
      break;
    case TypeId::UInt8:
      integer = a.values<uint8_t>()[i];
      break;
    case TypeId::UInt16:
      integer = a.values<uint16_t>()[i];
      break;
    case TypeId::UInt32:
      integer = a.values<uint32_t>()[i];
      break;
    case TypeId::UInt64:
      // Keeps the bit pattern: values from 2^63 up turn negative here and are stored as the same
      // eight bytes, which the unsigned annotation makes readers interpret correctly.
      integer = static_cast<int64_t>(a.values<uint64_t>()[i]);
      break;
    case TypeId::Date32:
      integer = a.values<int32_t>()[i];
      break;
    case TypeId::Date64:
      // Goes from milliseconds to seconds to days: 172800000 gives 172800 and then 2.
      integer = rescale(a.values<int64_t>()[i], 1000, 1) / 86400;
      break;
    case TypeId::Time32:
      // Converted to the unit of the Parquet column, which can differ from the array's, for
      // instance for seconds. Without a unit in the schema the array's own is kept.
      integer = rescale(a.values<int32_t>()[i], per_second(a.type->unit),
                        time_per_second ? time_per_second : per_second(a.type->unit));
      break;
    case TypeId::Time64:
    case TypeId::Timestamp:
      if (pt == PhysicalType::INT96) {
        // Computed in 128 bits, since a 64-bit count of seconds multiplied by 1000000000 can
        // exceed 64 bits.
        const __int128 ns = static_cast<__int128>(a.values<int64_t>()[i]) * (1000000000 / per_second(a.type->unit));
        uint8_t b[12];
        if (!int96_from_nanos(ns, b))
          return fail("a timestamp is outside the range the INT96 column '" + column.dotted_path + "' can hold");
        put_fixed(values, b, 12);
        return {};
      }
      integer = rescale(a.values<int64_t>()[i], per_second(a.type->unit),
                        time_per_second ? time_per_second : per_second(a.type->unit));
      break;
    default:
      break;
  }
  if (integer) {
    if (pt == PhysicalType::INT32) {
      // Keeps the low 32 bits. An unsigned 4294967295 is stored as the pattern of -1, and the
      // UINT_32 annotation turns it back.
      int32_t v = static_cast<int32_t>(*integer);
      put_fixed(values, &v, 4);
      return {};
    }
    if (pt == PhysicalType::INT64) {
      put_fixed(values, &*integer, 8);
      return {};
    }
    return mismatch();
  }
  switch (id) {
    case TypeId::Boolean: {
      if (pt != PhysicalType::BOOLEAN) return mismatch();
      // A whole byte in the buffer for each boolean; plain_range packs them into bits when a page
      // is written.
      uint8_t v = a.bool_value(i) ? 1 : 0;
      put_fixed(values, &v, 1);
      return {};
    }
    case TypeId::Float16:
      if (pt != PhysicalType::FIXED_LEN_BYTE_ARRAY || column.type_length != 2) return mismatch();
      put_fixed(values, a.values<uint16_t>() + i, 2);
      return {};
    case TypeId::Float32:
      if (pt == PhysicalType::FLOAT) return put_fixed(values, a.values<float>() + i, 4), Status{};
      if (pt == PhysicalType::DOUBLE) {
        double d = a.values<float>()[i];
        put_fixed(values, &d, 8);
        return {};
      }
      return mismatch();
    case TypeId::Float64:
      if (pt == PhysicalType::DOUBLE) return put_fixed(values, a.values<double>() + i, 8), Status{};
      if (pt == PhysicalType::FLOAT) {
        float f = static_cast<float>(a.values<double>()[i]);
        put_fixed(values, &f, 4);
        return {};
      }
      return mismatch();
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      int w = col::bit_width(*a.type) / 8;
      // The raw buffer knows nothing of slicing, so the array's offset is added by hand.
      const uint8_t* le = a.buffers[1]->data + (a.offset + i) * w;
      uint8_t wide[32];
      std::memcpy(wide, le, static_cast<size_t>(w));
      // Sign-extended to 32 little-endian bytes, so that one path below serves the four decimal
      // widths. The top bit of the last source byte is the sign.
      std::memset(wide + w, (le[w - 1] & 0x80) ? 0xff : 0, static_cast<size_t>(32 - w));
      if (pt == PhysicalType::INT32 || pt == PhysicalType::INT64) {
        int n = pt == PhysicalType::INT32 ? 4 : 8;
        // The value fits in n bytes when the bytes above merely repeat the sign of byte n - 1. For
        // 2147483648 in an INT32, byte 3 is 0x80, so 0xFF is expected above it; byte 4 is 0 and
        // the value is refused instead of turning negative.
        uint8_t fill = (wide[n - 1] & 0x80) ? 0xff : 0;
        for (int k = n; k < 32; ++k)
          if (wide[k] != fill)
            return fail("a decimal value does not fit the Parquet column '" + column.dotted_path + "'");
        put_fixed(values, wide, static_cast<size_t>(n));
        return {};
      }
      if (pt == PhysicalType::FIXED_LEN_BYTE_ARRAY || pt == PhysicalType::BYTE_ARRAY) {
        // 0 marks a BYTE_ARRAY column, where each value may have its own length.
        size_t n = pt == PhysicalType::FIXED_LEN_BYTE_ARRAY ? static_cast<size_t>(column.type_length) : 0;
        if (n == 0) {
          // Minimal two's complement length.
          n = 32;
          // Drops the top byte as long as the next one carries the same sign. 100 shrinks to one
          // byte; 200 keeps two, 00 C8, because C8 alone would read as negative; -1 becomes a
          // single FF.
          while (n > 1) {
            uint8_t top = wide[n - 1], next = wide[n - 2];
            if ((top == 0 && !(next & 0x80)) || (top == 0xff && (next & 0x80)))
              --n;
            else
              break;
          }
        }
        uint8_t be[32];
        // The local buffers hold 32 bytes, so a column declared wider is refused before anything
        // is copied.
        if (n > 32) return mismatch();
        col::decimal_to_big_endian(wide, 32, be, n);
        uint8_t back[32];
        // Converting back and comparing shows whether n bytes were enough: a value that lost
        // digits would not come back the same.
        if (!col::decimal_from_big_endian(be, n, back, 32) || std::memcmp(back, wide, 32) != 0)
          return fail("a decimal value does not fit the Parquet column '" + column.dotted_path + "'");
        if (pt == PhysicalType::BYTE_ARRAY)
          values.append_bytes(be, n);
        else
          put_fixed(values, be, n);
        return {};
      }
      return mismatch();
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary: {
      std::string_view s = id == TypeId::FixedSizeBinary ? a.fixed_view(i) : a.view(i);
      if (pt == PhysicalType::BYTE_ARRAY) {
        values.append_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        return {};
      }
      // INT96 values read as their 12 stored bytes go back unchanged.
      if (pt == PhysicalType::INT96 && id == TypeId::FixedSizeBinary && s.size() == 12) {
        put_fixed(values, s.data(), 12);
        return {};
      }
      if (pt == PhysicalType::FIXED_LEN_BYTE_ARRAY) {
        // Neither padded nor cut, since either would store a different value.
        if (static_cast<int32_t>(s.size()) != column.type_length)
          return fail("a value of " + std::to_string(s.size()) +
                      " bytes does not fit the fixed-length Parquet column '" + column.dotted_path + "' of " +
                      std::to_string(column.type_length) + " bytes");
        put_fixed(values, s.data(), s.size());
        return {};
      }
      return mismatch();
    }
    case TypeId::Interval: {
      if (pt != PhysicalType::FIXED_LEN_BYTE_ARRAY || column.type_length != 12) return mismatch();
      int32_t months = 0, days = 0;
      int64_t nanos = 0;
      const uint8_t* p = a.buffers[1]->data;
      if (a.type->interval == col::IntervalUnit::MonthDayNano) {
        // A slot has 16 bytes: months at 0, days at 4, nanoseconds at 8. The other kinds hold days
        // and milliseconds in 8 bytes, or months alone in 4, and leave the remaining parts at
        // zero.
        std::memcpy(&months, p + (a.offset + i) * 16, 4);
        std::memcpy(&days, p + (a.offset + i) * 16 + 4, 4);
        std::memcpy(&nanos, p + (a.offset + i) * 16 + 8, 8);
      } else if (a.type->interval == col::IntervalUnit::DayTime) {
        int32_t ms;
        std::memcpy(&days, p + (a.offset + i) * 8, 4);
        std::memcpy(&ms, p + (a.offset + i) * 8 + 4, 4);
        nanos = static_cast<int64_t>(ms) * 1000000;
      } else {
        std::memcpy(&months, p + (a.offset + i) * 4, 4);
      }
      // The Parquet interval keeps whole milliseconds from 0 to 2^32 - 1:
      // anything else would be stored as another value.
      if (nanos < 0 || nanos % 1000000 != 0 || nanos / 1000000 > int64_t{UINT32_MAX})
        return fail("the interval column '" + column.dotted_path +
                    "' keeps whole milliseconds from 0 to 4294967295 only, so a value with " + std::to_string(nanos) +
                    " nanoseconds cannot be written without changing it");
      // One month, two days and 3000000 nanoseconds become the three numbers 1, 2 and 3.
      uint32_t out[3] = {static_cast<uint32_t>(months), static_cast<uint32_t>(days),
                         static_cast<uint32_t>(nanos / 1000000)};
      put_fixed(values, out, 12);
      return {};
    }
    default:
      return mismatch();
  }
}

// ---- runs of flat values ---------------------------------------------------------------------

namespace {

// The run loop shared by every type: levels for each row, `put(row)` for
// each present value, the schema's refusal of a null where none may be.
template <class Put>
Status run_rows(ParquetWriter::LeafWriter& w, const FieldPlan& p, const ArrayData& a, int64_t begin, int64_t n,
                Put put) {
  // Without a validity bitmap there is nothing to test, so the quick path applies even if
  // null_count is not 0.
  const bool all_valid = a.null_count == 0 || a.buffers.empty() || !a.buffers[0];
  const int16_t max_def = w.column.max_def;
  size_t level0 = w.def.size();
  // Sized once for the n rows and filled through a pointer. That pointer stays good only because
  // `put` never touches `def`.
  if (max_def > 0) w.def.resize(level0 + static_cast<size_t>(n));
  int16_t* def = max_def > 0 ? w.def.data() + level0 : nullptr;
  if (all_valid) {
    if (def) std::fill(def, def + n, max_def);
    for (int64_t r = begin; r < begin + n; ++r) put(r);
    w.entries += n;
    return {};
  }
  const uint8_t* validity = a.buffers[0]->data;
  for (int64_t k = 0; k < n; ++k) {
    int64_t r = begin + k;
    // The bitmap is read raw, so the array's offset is added here, while `put` receives the row
    // number without it.
    if (!col::bits::get(validity, a.offset + r)) {
      // When valid_def equals slot_def the schema has no level left to express a null at this
      // node, so the value cannot be recorded as missing. An optional top-level column has 0 and 1
      // and passes.
      if (!p.field->nullable && p.valid_def == p.slot_def) {
        // Cuts the levels back to the k rows handled before the null, so that levels, entries and
        // values still agree when the error is returned.
        if (def) w.def.resize(level0 + static_cast<size_t>(k));
        w.entries += k;
        return fail("the column '" + w.column.dotted_path + "' holds a null where its schema allows none");
      }
      // One below the level of a present value: for an optional top-level column that is 0.
      // Nothing goes into the values.
      if (def) def[k] = static_cast<int16_t>(p.valid_def - 1);
      continue;
    }
    if (def) def[k] = max_def;
    put(r);
  }
  w.entries += n;
  return {};
}

// Fixed-width values: `convert(row)` gives the stored value of type D.
template <class D, class Convert>
Status run_fixed(ParquetWriter::LeafWriter& w, const FieldPlan& p, const ArrayData& a, int64_t begin, int64_t n,
                 Convert convert) {
  ValueBuffer& v = w.values;
  size_t start = v.fixed.size();
  // Makes room for n values as if none were null, which spares a growth check per value. `out`
  // points into this room, so the buffer must not be resized until the run is over.
  v.fixed.resize(start + static_cast<size_t>(n) * sizeof(D));
  uint8_t* out = v.fixed.data() + start;
  int64_t written = 0;
  Status st = run_rows(w, p, a, begin, n, [&](int64_t r) {
    D d = convert(r);
    std::memcpy(out + written * static_cast<int64_t>(sizeof(D)), &d, sizeof(D));
    ++written;
  });
  // Gives back the room of the nulls. This happens on failure too, since `written` then covers
  // just the rows before the refused null.
  v.fixed.resize(start + static_cast<size_t>(written) * sizeof(D));
  v.count += written;
  return st;
}

template <class Offset>
Status run_bytes(ParquetWriter::LeafWriter& w, const FieldPlan& p, const ArrayData& a, int64_t begin, int64_t n) {
  ValueBuffer& v = w.values;
  // Shifted by the array's offset, so o[r] and o[r + 1] bound row r directly. There is one more
  // offset than rows, which makes o[begin + n] valid.
  const Offset* o = a.buffers[1]->as<Offset>() + a.offset;
  const uint8_t* data = a.buffers[2] ? a.buffers[2]->data : nullptr;
  size_t start = v.bytes.size();
  // Null slots may own bytes too, so this bounds what is copied.
  v.bytes.resize(start + static_cast<size_t>(o[begin + n] - o[begin]));
  size_t need = v.offsets.size() + static_cast<size_t>(n);
  // Reserving only what this run needs would reallocate on almost each run of at most 4096 rows.
  // Growing to at least double keeps the total copying in proportion to the data.
  if (v.offsets.capacity() < need) v.offsets.reserve(std::max(need, v.offsets.capacity() * 2));
  size_t at = start;
  Status st = run_rows(w, p, a, begin, n, [&](int64_t r) {
    size_t len = static_cast<size_t>(o[r + 1] - o[r]);
    // The test matters when the array has no data buffer: `data` is then null and must not be
    // used, even for empty strings.
    if (len) std::memcpy(v.bytes.data() + at, data + o[r], len);
    at += len;
    // The end of this value, which is also the start of the next one. Null rows push nothing, as
    // they have no value.
    v.offsets.push_back(static_cast<int64_t>(at));
    ++v.count;
  });
  // Drops the room that was set aside for bytes under null slots.
  v.bytes.resize(at);
  return st;
}

}  // namespace

bool ParquetWriter::LeafWriter::append_run(const FieldPlan& p, const ArrayData& a, int64_t begin, int64_t n,
                                           Status& status) {
  // Repeated leaves need repetition levels, which this path does not produce, and nested fields
  // need their parents' levels; both go through `shred`. False promises that nothing was written,
  // so the caller can start the same rows over. True means the rows were handled, with `status`
  // telling how it went.
  if (p.kind != FieldPlan::Kind::Leaf || column.max_rep > 0 || n <= 0) return false;
  const PhysicalType pt = column.type;
  const TypeId id = a.type->id;
  // The argument only carries the source type; its value is not used.
  auto as_int32 = [&](auto tag) {
    using S = decltype(tag);
    const S* src = a.values<S>();
    status = run_fixed<int32_t>(*this, p, a, begin, n,
                                [src](int64_t r) { return static_cast<int32_t>(static_cast<int64_t>(src[r])); });
    return true;
  };
  auto as_int64 = [&](auto tag) {
    using S = decltype(tag);
    const S* src = a.values<S>();
    status = run_fixed<int64_t>(*this, p, a, begin, n, [src](int64_t r) { return static_cast<int64_t>(src[r]); });
    return true;
  };
  switch (id) {
    case TypeId::Int8:
      // For a physical type other than these two, the right side of the colon is false without
      // calling anything, so the run is declined and append_value reports the mismatch.
      return pt == PhysicalType::INT32 ? as_int32(int8_t{}) : pt == PhysicalType::INT64 && as_int64(int8_t{});
    case TypeId::Int16:
      return pt == PhysicalType::INT32 ? as_int32(int16_t{}) : pt == PhysicalType::INT64 && as_int64(int16_t{});
    case TypeId::Int32:
    case TypeId::Date32:
      return pt == PhysicalType::INT32 ? as_int32(int32_t{}) : pt == PhysicalType::INT64 && as_int64(int32_t{});
    case TypeId::UInt8:
      return pt == PhysicalType::INT32 ? as_int32(uint8_t{}) : pt == PhysicalType::INT64 && as_int64(uint8_t{});
    case TypeId::UInt16:
      return pt == PhysicalType::INT32 ? as_int32(uint16_t{}) : pt == PhysicalType::INT64 && as_int64(uint16_t{});
    case TypeId::UInt32:
      return pt == PhysicalType::INT32 ? as_int32(uint32_t{}) : pt == PhysicalType::INT64 && as_int64(uint32_t{});
    case TypeId::Int64:
    case TypeId::Duration:
      return pt == PhysicalType::INT32 ? as_int32(int64_t{}) : pt == PhysicalType::INT64 && as_int64(int64_t{});
    case TypeId::UInt64:
      return pt == PhysicalType::INT32 ? as_int32(uint64_t{}) : pt == PhysicalType::INT64 && as_int64(uint64_t{});
    case TypeId::Timestamp:
    case TypeId::Time64: {
      // INT96 timestamps are left to append_value, which checks their range one by one.
      if (pt != PhysicalType::INT32 && pt != PhysicalType::INT64) return false;
      const int64_t from = per_second(a.type->unit), to = time_per_second ? time_per_second : from;
      const int64_t* src = a.values<int64_t>();
      // With equal units no arithmetic is needed and the plain copy serves.
      if (from == to) return pt == PhysicalType::INT32 ? as_int32(int64_t{}) : as_int64(int64_t{});
      if (pt == PhysicalType::INT32)
        status = run_fixed<int32_t>(*this, p, a, begin, n,
                                    [=](int64_t r) { return static_cast<int32_t>(rescale(src[r], from, to)); });
      else
        status = run_fixed<int64_t>(*this, p, a, begin, n, [=](int64_t r) { return rescale(src[r], from, to); });
      return true;
    }
    case TypeId::Float64: {
      const double* src = a.values<double>();
      if (pt == PhysicalType::DOUBLE)
        status = run_fixed<double>(*this, p, a, begin, n, [src](int64_t r) { return src[r]; });
      else if (pt == PhysicalType::FLOAT)
        status = run_fixed<float>(*this, p, a, begin, n, [src](int64_t r) { return static_cast<float>(src[r]); });
      else
        return false;
      return true;
    }
    case TypeId::Float32: {
      const float* src = a.values<float>();
      if (pt == PhysicalType::FLOAT)
        status = run_fixed<float>(*this, p, a, begin, n, [src](int64_t r) { return src[r]; });
      else if (pt == PhysicalType::DOUBLE)
        status = run_fixed<double>(*this, p, a, begin, n, [src](int64_t r) { return static_cast<double>(src[r]); });
      else
        return false;
      return true;
    }
    case TypeId::Boolean:
      if (pt != PhysicalType::BOOLEAN) return false;
      status =
          run_fixed<uint8_t>(*this, p, a, begin, n, [&a](int64_t r) -> uint8_t { return a.bool_value(r) ? 1 : 0; });
      return true;
    case TypeId::Utf8:
    case TypeId::Binary:
      if (pt != PhysicalType::BYTE_ARRAY) return false;
      status = run_bytes<int32_t>(*this, p, a, begin, n);
      return true;
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      if (pt != PhysicalType::BYTE_ARRAY) return false;
      status = run_bytes<int64_t>(*this, p, a, begin, n);
      return true;
    default:
      // Among these are dictionaries, decimals, Date64 and Time32, which append_value handles.
      return false;
  }
}

// ---- shredding ---------------------------------------------------------------------------------

namespace {

// The child of a plan node that leads to `leaf`.
const FieldPlan* child_towards(const FieldPlan& p, int leaf, size_t* index) {
  for (size_t c = 0; c < p.children.size(); ++c) {
    const auto& l = p.children[c].leaves;
    // `leaves` is ascending in each plan, which the binary search needs. A leaf lies below one
    // child at most, so the first hit is the answer.
    if (std::binary_search(l.begin(), l.end(), leaf)) {
      *index = c;
      return &p.children[c];
    }
  }
  return nullptr;
}

bool is_list_like(TypeId id) {
  return id == TypeId::List || id == TypeId::LargeList || id == TypeId::FixedSizeList || id == TypeId::Map;
}

}  // namespace

namespace detail {

// Levels and values of one leaf for slot `i` of array `a` at plan node `p`.
Status shred(const FieldPlan& p, const ArrayData& a_in, int64_t i, int16_t rep, ParquetWriter::LeafWriter& w);

}  // namespace detail

// Walks from this slot down to the one leaf of `w` and emits at least one entry. A struct with
// three leaves is therefore walked three times, once for each, and the entries agree on the shape
// of the parents. `rep` is the repetition level of the first entry emitted. For a nullable list of
// nullable integers, the rows [1, 2], null and [] give (rep, def) = (0, 3), (1, 3), (0, 0), (0,
// 1).
Status detail::shred(const FieldPlan& p, const ArrayData& a_in, int64_t i, int16_t rep, ParquetWriter::LeafWriter& w) {
  const ArrayData* a = &a_in;
  int64_t k = i;
  // A nested value behind a dictionary is replaced by the entry its key names, so the code below
  // sees a struct or a list. Dictionaries at leaves are followed in append_value.
  if (a->type->id == TypeId::Dictionary && p.kind != FieldPlan::Kind::Leaf) {
    if (a->is_null(k)) {
      w.emit_null(rep, static_cast<int16_t>(p.valid_def - 1));
      return {};
    }
    k = col::dictionary_key(*a, k);
    a = a->dictionary.get();
  }
  // Checked after the dictionary step, because the entry a valid key points to can itself be null.
  bool valid = a->is_valid(k);
  if (!valid) {
    // The same rule as in run_rows, for rows that take the slow path.
    if (!p.field->nullable && p.valid_def == p.slot_def)
      return fail("the column '" + w.column.dotted_path + "' holds a null where its schema allows none");
    w.emit_null(rep, static_cast<int16_t>(p.valid_def - 1));
    return {};
  }
  switch (p.kind) {
    case FieldPlan::Kind::Leaf:
      // The levels come first, then the value that goes with them.
      w.emit_value_levels(rep);
      return w.append_value(*a, k);
    case FieldPlan::Kind::Struct: {
      if (a->type->id != TypeId::Struct) return fail("the column '" + w.column.dotted_path + "' is not a struct here");
      size_t c;
      const FieldPlan* child = child_towards(p, w.leaf, &c);
      if (!child || c >= a->children.size())
        return fail("the struct of column '" + w.column.dotted_path + "' lacks a field");
      // The children of a struct are indexed from the start of the parent's buffers, so the
      // parent's offset goes into the position: slot 2 of a struct with offset 10 is slot 12 of
      // each child. The repetition level passes through unchanged, since a struct repeats nothing.
      return shred(*child, *a->children[c], a->offset + k, rep, w);
    }
    case FieldPlan::Kind::List:
    case FieldPlan::Kind::Map: {
      if (!is_list_like(a->type->id)) return fail("the column '" + w.column.dotted_path + "' is not a list here");
      auto [b, e] = a->list_range(k);
      if (b == e) {
        // The list itself is present, so its own valid_def is used, which lies below the level of
        // an element. Without this entry the row would vanish from the column and later rows would
        // shift.
        w.emit_null(rep, p.valid_def);
        return {};
      }
      const FieldPlan& child = p.children[0];
      // Only the first element carries the incoming level, since it also opens the slot around the
      // list; the later ones repeat at this list. The row [[1, 2], [3]] gives the repetition
      // levels 0, 2, 1.
      for (int64_t x = b; x < e; ++x) FW_TRY_STATUS(shred(child, *a->children[0], x, x == b ? rep : p.elem_rep, w));
      return {};
    }
  }
  return {};
}

// ---- page encoding -------------------------------------------------------------------------

namespace {

// Built in memory without reference to the file, so that threads can work before it is known where
// a chunk will land. flush_row_group adds the start of the chunk to the offsets later.
struct Chunk {
  std::string bytes;
  std::vector<PageLocation> pages;  // offsets relative to the chunk start
  int64_t dictionary_size = -1;     // bytes of the dictionary page (header included)
  int64_t uncompressed = 0;
  std::vector<Encoding> encodings;
};

// Copies the number as it lies in memory, which is right on little-endian machines: Parquet stores
// its lengths that way.
void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

std::string rle_levels(const int16_t* levels, size_t n, int max_level) {
  // Each level takes just the bits that max_level needs: two for a greatest level of 3.
  RleEncoder enc(bit_width_for(max_level));
  for (size_t i = 0; i < n; ++i) enc.put(static_cast<uint32_t>(levels[i]));
  return enc.finish();
}

// `begin` and `end` count values, not rows or entries, so nulls must already be left out.
void plain_range(const ValueBuffer& v, int64_t begin, int64_t end, PhysicalType type, std::string& out) {
  if (type == PhysicalType::BOOLEAN) {
    // Packed from the lowest bit up, starting anew in each page: true, false, true gives the byte
    // 5. Unused bits of the last byte stay zero.
    std::string bits(static_cast<size_t>((end - begin + 7) / 8), '\0');
    for (int64_t i = begin; i < end; ++i)
      if (v.fixed[static_cast<size_t>(i)])
        bits[static_cast<size_t>((i - begin) >> 3)] |= static_cast<char>(1 << ((i - begin) & 7));
    out += bits;
    return;
  }
  if (type == PhysicalType::BYTE_ARRAY) {
    for (int64_t i = begin; i < end; ++i) {
      std::string_view s = v.bytes_at(i);
      // PLAIN byte arrays have a four-byte length ahead of each value, which dictionary_pays and
      // the dictionary limit count as well.
      put_u32(out, static_cast<uint32_t>(s.size()));
      out.append(s);
    }
    return;
  }
  // The buffer already has the layout of PLAIN for fixed widths, so the range goes out as one
  // block.
  out.append(reinterpret_cast<const char*>(v.fixed.data()) + begin * v.width,
             static_cast<size_t>((end - begin) * v.width));
}

std::string_view value_bytes(const ValueBuffer& v, int64_t i) {
  if (v.width > 0) return {reinterpret_cast<const char*>(v.fixed.data()) + i * v.width, static_cast<size_t>(v.width)};
  return v.bytes_at(i);
}

// Orders values for statistics; false when the column keeps none.
struct StatOrder {
  enum class Kind { None, Bool, I32, I64, U32, U64, F32, F64, Bytes } kind = Kind::None;
};

StatOrder stat_order(const LeafColumn& c, const SchemaElement& e) {
  StatOrder o;
  // Either annotation is enough, since a schema handed in by the caller may have only the older
  // one. Signed order would place 4294967295 below 0.
  bool is_unsigned = (e.logical_type && e.logical_type->kind == K::INTEGER && !e.logical_type->is_signed) ||
                     (e.converted_type &&
                      (*e.converted_type == ConvertedType::UINT_8 || *e.converted_type == ConvertedType::UINT_16 ||
                       *e.converted_type == ConvertedType::UINT_32 || *e.converted_type == ConvertedType::UINT_64));
  // Decimals in byte arrays are signed big-endian numbers, which bytewise order would sort
  // wrongly: -1 is FF and would come after 1, which is 01. They keep no minimum or maximum, while
  // decimals in INT32 and INT64 follow the integer order.
  bool decimal = (e.logical_type && e.logical_type->kind == K::DECIMAL) || e.converted_type == ConvertedType::DECIMAL;
  bool special = (e.logical_type && (e.logical_type->kind == K::FLOAT16 || e.logical_type->kind == K::UNKNOWN)) ||
                 e.converted_type == ConvertedType::INTERVAL;
  switch (c.type) {
    case PhysicalType::BOOLEAN:
      o.kind = StatOrder::Kind::Bool;
      break;
    case PhysicalType::INT32:
      o.kind = is_unsigned ? StatOrder::Kind::U32 : StatOrder::Kind::I32;
      break;
    case PhysicalType::INT64:
      o.kind = is_unsigned ? StatOrder::Kind::U64 : StatOrder::Kind::I64;
      break;
    case PhysicalType::FLOAT:
      o.kind = StatOrder::Kind::F32;
      break;
    case PhysicalType::DOUBLE:
      o.kind = StatOrder::Kind::F64;
      break;
    case PhysicalType::BYTE_ARRAY:
    case PhysicalType::FIXED_LEN_BYTE_ARRAY:
      if (!decimal && !special) o.kind = StatOrder::Kind::Bytes;
      break;
    default:
      break;
  }
  // Covers a column of unknown type stored as INT32, whose integers have no meaning to compare.
  if (special && c.type != PhysicalType::BYTE_ARRAY && c.type != PhysicalType::FIXED_LEN_BYTE_ARRAY)
    o.kind = StatOrder::Kind::None;
  return o;
}

// Byte-array statistics longer than this are cut (and marked inexact): a
// long value would otherwise be copied into the footer twice per chunk.
constexpr size_t kMaxStatisticBytes = 256;

// A lower bound of `v` no longer than the cap: its prefix, cut before a
// UTF-8 continuation byte so that text stays text.
std::string truncated_min(std::string_view v) {
  // Needs a value longer than the cap, since v[n] is read at once; encode_leaf calls it only then.
  // If a two-byte character covers bytes 255 and 256, v[256] is its continuation and the cut moves
  // to 255. Binary data made of continuation bytes alone can shrink to the empty string, which is
  // still a lower bound.
  size_t n = kMaxStatisticBytes;
  while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  return std::string(v.substr(0, n));
}

// An upper bound of `v` no longer than the cap: a prefix whose last
// character is raised by one (a character that cannot be raised is dropped
// and the one before it raised); none when no such bound exists.
std::optional<std::string> truncated_max(std::string_view v) {
  // The prefix alone would sort before the full value, so it has to be raised: one ending in "abc"
  // ends in "abd" afterwards. If it ends in "ab" and 0x7F, the last byte is dropped and the result
  // ends in "ac". Like truncated_min, it needs a value longer than the cap.
  size_t n = kMaxStatisticBytes;
  while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  std::string out(v.substr(0, n));
  while (!out.empty()) {
    // The last character: a lead byte and its continuation bytes.
    size_t start = out.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
    const unsigned char last = static_cast<unsigned char>(out.back());
    // Raising an ASCII byte below 0x7F, or the last continuation byte of a
    // longer character below 0xBF, keeps UTF-8 valid; otherwise the whole
    // character goes and the one before it is raised.
    const bool single = start == out.size() - 1;
    // A lone byte from 0x7F up, which binary data can end in, counts as one that cannot be raised.
    if ((single && last < 0x7F) || (!single && last < 0xBF)) {
      out.back() = static_cast<char>(last + 1);
      return out;
    }
    out.resize(start);
  }
  // Nothing was left to raise; the caller then writes no maximum at all.
  return std::nullopt;
}

// The positions of the least and the greatest of `count` values (the first
// of equal values wins, NaN is skipped); -1 when no value counts.
struct Extremes {
  // Positions and not values, so that the caller can fetch the stored bytes from whichever buffer
  // was searched.
  int64_t min = -1, max = -1;
};

// Fixed-width values read as T; one pass, no per-value dispatch.
template <class T>
Extremes fixed_extremes(const uint8_t* base, int64_t count) {
  using Stored = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;
  Extremes x;
  T lo{}, hi{};
  for (int64_t i = 0; i < count; ++i) {
    Stored raw;
    // Copied out because the byte buffer gives no promise of alignment for T.
    std::memcpy(&raw, base + i * static_cast<int64_t>(sizeof(Stored)), sizeof(Stored));
    T v;
    if constexpr (std::is_same_v<T, bool>)
      v = raw != 0;
    else
      v = raw;
    if constexpr (std::is_floating_point_v<T>)
      if (std::isnan(v)) continue;
    // The first value that counts becomes both extremes. Afterwards only strictly smaller or
    // greater ones replace them, which keeps the earliest of equals.
    if (x.min < 0) {
      x.min = x.max = i;
      lo = hi = v;
      continue;
    }
    if (v < lo) {
      lo = v;
      x.min = i;
    }
    if (hi < v) {
      hi = v;
      x.max = i;
    }
  }
  return x;
}

// The first eight bytes, big-endian, zero-padded: when two keys differ they
// order their strings as a bytewise comparison would.
inline uint64_t prefix_key(std::string_view s) {
  uint64_t k = 0;
  // "ab" gives 0x6162000000000000. The bytes load in reverse on a little-endian machine and the
  // swap puts the first one on top.
  std::memcpy(&k, s.data(), std::min<size_t>(s.size(), 8));
  return __builtin_bswap64(k);
}

// Byte strings in unsigned bytewise order; `at(i)` gives value i.
template <class At>
Extremes bytes_extremes(int64_t count, At at) {
  Extremes x;
  // Needed before at(0), which would read a value that is not there.
  if (count == 0) return x;
  std::string_view lo = at(0), hi = lo;
  uint64_t lo_key = prefix_key(lo), hi_key = lo_key;
  x.min = x.max = 0;
  for (int64_t i = 1; i < count; ++i) {
    std::string_view s = at(i);
    uint64_t k = prefix_key(s);
    // Most comparisons end with the keys. Equal keys decide nothing: "a" and "a" followed by a
    // zero byte share one, as do strings that differ only after eight bytes, so the full
    // comparison follows.
    if (k < lo_key || (k == lo_key && s.compare(lo) < 0)) {
      lo = s;
      lo_key = k;
      x.min = i;
    }
    if (k > hi_key || (k == hi_key && s.compare(hi) > 0)) {
      hi = s;
      hi_key = k;
      x.max = i;
    }
  }
  return x;
}

Extremes value_extremes(StatOrder::Kind kind, const ValueBuffer& v) {
  const uint8_t* base = v.fixed.data();
  switch (kind) {
    case StatOrder::Kind::Bool:
      return fixed_extremes<bool>(base, v.count);
    case StatOrder::Kind::I32:
      return fixed_extremes<int32_t>(base, v.count);
    case StatOrder::Kind::I64:
      return fixed_extremes<int64_t>(base, v.count);
    case StatOrder::Kind::U32:
      return fixed_extremes<uint32_t>(base, v.count);
    case StatOrder::Kind::U64:
      return fixed_extremes<uint64_t>(base, v.count);
    case StatOrder::Kind::F32:
      return fixed_extremes<float>(base, v.count);
    case StatOrder::Kind::F64:
      return fixed_extremes<double>(base, v.count);
    case StatOrder::Kind::Bytes:
      if (v.width > 0) return bytes_extremes(v.count, [&](int64_t i) { return value_bytes(v, i); });
      return bytes_extremes(v.count, [&](int64_t i) { return v.bytes_at(i); });
    default:
      return {};
  }
}

// ---- dictionary ------------------------------------------------------------------------------

inline uint64_t mix64(uint64_t x) {
  // Each step can be undone, as the multiplier is odd, so different words keep different hashes.
  // The mixing carries low bits into the upper half, from which the tables take their positions.
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

inline uint64_t hash_bytes(const char* p, size_t n) {
  // The length is part of the start value because the tail is padded with zeros: "a" and "a" plus
  // a zero byte would otherwise hash alike. A collision costs time only, since the values are
  // compared as well.
  uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x9fb21c651e98df25ull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x9fb21c651e98df25ull;
  }
  return mix64(h);
}

// Gives every value of `v` its position in `dict`, the distinct values in
// order of first appearance. `slots` is an open-addressing table of (hash
// tag << 32 | position + 1), kept by the caller so its memory is reused from
// chunk to chunk; the values themselves live only in `dict`. False once the
// dictionary passes `limit` bytes (PLAIN then). W: the fixed width when it is
// 4 or 8 bytes, 0 for other fixed widths, -1 for byte arrays.
template <int W>
bool build_dictionary(const ValueBuffer& v, int64_t limit, ValueBuffer& dict, std::vector<uint32_t>& indices,
                      std::vector<uint64_t>& slots, size_t& cap_hint) {
  const size_t width = static_cast<size_t>(v.width);
  // Has to be a power of two for the mask below. That holds because the hint is 0 or the final
  // size of an earlier table, and those begin at 4096 and double.
  size_t cap = std::max<size_t>(4096, cap_hint);
  auto done = [&](bool fits) {
    cap_hint = cap;
    return fits;
  };
  // 0 means an empty slot. Positions are stored plus one, so an entry for position 0 with a zero
  // tag still differs from it.
  slots.assign(cap, 0);
  size_t mask = cap - 1, used = 0;
  int64_t dict_bytes = 0;
  indices.resize(static_cast<size_t>(v.count));
  if constexpr (W >= 0)
    dict.fixed.reserve(std::min<size_t>(v.fixed.size(), static_cast<size_t>(limit) + width));
  else
    dict.bytes.reserve(std::min<size_t>(v.bytes.size(), static_cast<size_t>(limit)));
  const uint8_t* fixed = v.fixed.data();
  for (int64_t i = 0; i < v.count; ++i) {
    std::string_view s;
    uint64_t h;
    uint64_t word = 0;
    if constexpr (W == 4 || W == 8) {
      std::memcpy(&word, fixed + i * W, W);
      h = mix64(word);
    } else if constexpr (W == 0) {
      s = {reinterpret_cast<const char*>(fixed) + static_cast<size_t>(i) * width, width};
      h = hash_bytes(s.data(), s.size());
    } else {
      s = v.bytes_at(i);
      h = hash_bytes(s.data(), s.size());
    }
    // The upper half of the hash serves twice: it is kept in the slot and its low bits choose the
    // place. Growing can thus re-place an entry from the slot alone.
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    size_t pos = tag & mask;
    // Ends at an equal value or at the first empty slot, where a new value would go. An empty slot
    // always exists, since the table is kept at most half full.
    for (;;) {
      uint64_t slot = slots[pos];
      if (slot == 0) break;
      // Different values can share a tag, so a match is confirmed against the value in `dict`.
      if (static_cast<uint32_t>(slot >> 32) == tag) {
        uint32_t k = static_cast<uint32_t>(slot) - 1;
        bool same;
        if constexpr (W == 4 || W == 8) {
          uint64_t have = 0;
          std::memcpy(&have, dict.fixed.data() + static_cast<size_t>(k) * W, W);
          same = have == word;
        } else if constexpr (W == 0) {
          same = std::memcmp(dict.fixed.data() + static_cast<size_t>(k) * width, s.data(), width) == 0;
        } else {
          same = dict.bytes_at(k) == s;
        }
        if (same) break;
      }
      pos = (pos + 1) & mask;
    }
    if (slots[pos] != 0) {
      indices[static_cast<size_t>(i)] = static_cast<uint32_t>(slots[pos]) - 1;
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(dict.count);
    if constexpr (W == 4 || W == 8) {
      put_fixed(dict, &word, W);
      dict_bytes += W;
    } else if constexpr (W == 0) {
      put_fixed(dict, s.data(), width);
      dict_bytes += static_cast<int64_t>(width);
    } else {
      dict.append_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      // The bytes plus the four of the length prefix, as the dictionary page will hold them.
      dict_bytes += static_cast<int64_t>(s.size()) + 4;
    }
    // Checked after the value was added, so `dict` and `indices` are left incomplete; encode_leaf
    // then ignores the one and clears the other.
    if (dict_bytes > limit) return done(false);
    slots[pos] = (static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(k) + 1);
    indices[static_cast<size_t>(i)] = k;
    // With 4096 slots the table grows when the 2049th distinct value arrives. Short probe chains
    // depend on this limit.
    if (++used * 2 > cap) {
      // Grow by re-placing the tags; the values need no second hash.
      std::vector<uint64_t> old(cap * 2, 0);
      old.swap(slots);
      cap *= 2;
      mask = cap - 1;
      for (uint64_t e : old) {
        if (e == 0) continue;
        // No comparison of values is needed, as the entries are known to be distinct; the first
        // empty slot will do.
        size_t p = static_cast<uint32_t>(e >> 32) & mask;
        while (slots[p] != 0) p = (p + 1) & mask;
        slots[p] = e;
      }
    }
  }
  return done(true);
}

// The same for 4- and 8-byte values, with each value kept in its slot next
// to its position so a probe touches one place: 4-byte values share a word
// with the position, 8-byte values take two words.
template <int W>
bool build_word_dictionary(const ValueBuffer& v, int64_t limit, ValueBuffer& dict, std::vector<uint32_t>& indices,
                           std::vector<uint64_t>& slots, size_t& cap_hint) {
  constexpr size_t kWords = W == 4 ? 1 : 2;
  size_t cap = std::max<size_t>(4096, cap_hint);
  auto done = [&](bool fits) {
    cap_hint = cap;
    return fits;
  };
  slots.assign(cap * kWords, 0);
  size_t mask = cap - 1, used = 0;
  int64_t dict_bytes = 0;
  indices.resize(static_cast<size_t>(v.count));
  // Leaves room for one value past the limit, because the limit is tested after the append.
  dict.fixed.reserve(std::min<size_t>(v.fixed.size(), static_cast<size_t>(limit) + W));
  const uint8_t* fixed = v.fixed.data();
  // Must give the same place when the table grows, where it is computed again from the stored
  // value.
  auto place = [](uint64_t word) { return static_cast<size_t>(mix64(word) >> 32); };
  for (int64_t i = 0; i < v.count; ++i) {
    uint64_t word = 0;
    std::memcpy(&word, fixed + i * W, W);
    size_t pos = place(word) & mask;
    uint32_t found = 0;  // position + 1
    for (;;) {
      if constexpr (W == 4) {
        uint64_t slot = slots[pos];
        if (slot == 0) break;
        // The whole value sits in the upper half, so this comparison is exact and `dict` need not
        // be looked at.
        if ((slot >> 32) == word) {
          found = static_cast<uint32_t>(slot);
          break;
        }
      } else {
        // Emptiness is read from the position word, because 0 is a legitimate value in the other
        // one.
        uint64_t k1 = slots[2 * pos + 1];
        if (k1 == 0) break;
        if (slots[2 * pos] == word) {
          found = static_cast<uint32_t>(k1);
          break;
        }
      }
      pos = (pos + 1) & mask;
    }
    if (found) {
      indices[static_cast<size_t>(i)] = found - 1;
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(dict.count);
    put_fixed(dict, &word, W);
    dict_bytes += W;
    if (dict_bytes > limit) return done(false);
    if constexpr (W == 4) {
      slots[pos] = (word << 32) | (static_cast<uint64_t>(k) + 1);
    } else {
      slots[2 * pos] = word;
      slots[2 * pos + 1] = static_cast<uint64_t>(k) + 1;
    }
    indices[static_cast<size_t>(i)] = k;
    if (++used * 2 > cap) {
      std::vector<uint64_t> old(cap * 2 * kWords, 0);
      old.swap(slots);
      size_t old_cap = cap;
      cap *= 2;
      mask = cap - 1;
      for (size_t e = 0; e < old_cap; ++e) {
        // Value and position are taken apart in the same way for both layouts; a position of 0
        // marks a slot that was never filled.
        uint64_t value = W == 4 ? old[e] >> 32 : old[2 * e];
        uint64_t k1 = W == 4 ? (old[e] & 0xffffffffull) : old[2 * e + 1];
        if (k1 == 0) continue;
        size_t p = place(value) & mask;
        if constexpr (W == 4) {
          while (slots[p] != 0) p = (p + 1) & mask;
          slots[p] = old[e];
        } else {
          while (slots[2 * p + 1] != 0) p = (p + 1) & mask;
          slots[2 * p] = value;
          slots[2 * p + 1] = k1;
        }
      }
    }
  }
  return done(true);
}

// Whether the dictionary page and the bit-packed indices together take
// fewer bytes than the values written plainly.
bool dictionary_pays(const ValueBuffer& values, const ValueBuffer& dict, PhysicalType type) {
  // The size before compression, with the length prefix of byte arrays included.
  auto plain_bytes = [type](const ValueBuffer& b) {
    if (type == PhysicalType::BYTE_ARRAY)
      return static_cast<double>(b.bytes.size()) + 4.0 * static_cast<double>(b.count);
    return static_cast<double>(b.fixed.size());
  };
  // An index needs the bits of the greatest position, and at least one. For 1000 eight-byte values
  // with 10 distinct ones, 80 bytes and 1000 * 4 / 8 = 500 beat 8000; with 1000 distinct ones,
  // 8000 and 1250 do not. Runs of equal indices may take less than this estimate.
  const int bits = bit_width_for(static_cast<int>(std::max<int64_t>(dict.count - 1, 1)));
  const double indices = static_cast<double>(values.count) * bits / 8.0;
  return plain_bytes(dict) + indices < plain_bytes(values);
}

bool build_dictionary(const ValueBuffer& v, int64_t limit, ValueBuffer& dict, std::vector<uint32_t>& indices,
                      std::vector<uint64_t>& slots, size_t& cap_hint) {
  // Widths of 4 and 8 use the tables that keep the value in the slot. Other fixed widths take the
  // general form, and a width that is not positive means byte arrays.
  if (v.width == 4) return build_word_dictionary<4>(v, limit, dict, indices, slots, cap_hint);
  if (v.width == 8) return build_word_dictionary<8>(v, limit, dict, indices, slots, cap_hint);
  if (v.width > 0) return build_dictionary<0>(v, limit, dict, indices, slots, cap_hint);
  return build_dictionary<-1>(v, limit, dict, indices, slots, cap_hint);
}

}  // namespace

// ---- writer ----------------------------------------------------------------------------------

ParquetWriter::~ParquetWriter() = default;

Result<std::unique_ptr<ParquetWriter>> ParquetWriter::open(OutputSink& sink, const col::Schema& arrow_schema,
                                                           std::optional<std::vector<SchemaElement>> parquet_schema,
                                                           WriterOptions options) {
  auto w = std::unique_ptr<ParquetWriter>(new ParquetWriter);
  // Only the address is kept, so the sink has to outlive the writer. The sink is neither synced
  // nor closed here; that stays with the caller.
  w->sink_ = &sink;
  w->options_ = std::move(options);
  // A schema given by the caller is taken as it is, for example to keep the physical types of an
  // existing file. Only the number of columns is compared here; a type that does not fit shows up
  // when values are appended.
  if (parquet_schema) {
    w->elements_ = std::move(*parquet_schema);
  } else {
    FW_TRY(w->elements_, arrow_to_parquet_schema(arrow_schema));
  }
  FW_TRY(w->schema_, SchemaDescriptor::build(w->elements_));
  if (w->schema_->fields().size() != arrow_schema.fields.size())
    return fail("the Parquet schema has " + std::to_string(w->schema_->fields().size()) +
                " columns but the rows have " + std::to_string(arrow_schema.fields.size()));
  const auto& leaves = w->schema_->leaves();
  for (size_t i = 0; i < leaves.size(); ++i) {
    auto lw = std::make_unique<LeafWriter>();
    lw->leaf = static_cast<int>(i);
    lw->column = leaves[i];
    lw->element = w->schema_->nodes()[static_cast<size_t>(leaves[i].node)].element;
    // A codec set for this leaf wins over the general one. The list may be shorter than the number
    // of leaves or have gaps.
    lw->codec = i < w->options_.leaf_codecs.size() && w->options_.leaf_codecs[i] ? *w->options_.leaf_codecs[i]
                                                                                 : w->options_.codec;
    // LZO is refused for writing whatever codec_supported says about it.
    if (!codec_supported(lw->codec.codec) || lw->codec.codec == Codec::LZO)
      return fail("the codec " + codec_text(lw->codec.codec) + " cannot be written");
    const SchemaElement& e = *lw->element;
    // Taken from the Parquet schema, not the Arrow one, since the two units can differ. With a
    // column of seconds stored as milliseconds this is 1000, and the value 5 becomes 5000.
    if (e.logical_type && (e.logical_type->kind == K::TIMESTAMP || e.logical_type->kind == K::TIME)) {
      switch (e.logical_type->unit) {
        case TimeUnitKind::MILLIS:
          lw->time_per_second = 1000;
          break;
        case TimeUnitKind::MICROS:
          lw->time_per_second = 1000000;
          break;
        case TimeUnitKind::NANOS:
          lw->time_per_second = 1000000000;
          break;
      }
    } else if (e.converted_type == ConvertedType::TIMESTAMP_MILLIS || e.converted_type == ConvertedType::TIME_MILLIS) {
      lw->time_per_second = 1000;
    } else if (e.converted_type == ConvertedType::TIMESTAMP_MICROS || e.converted_type == ConvertedType::TIME_MICROS) {
      lw->time_per_second = 1000000;
    }
    lw->clear();
    w->leaves_.push_back(std::move(lw));
  }
  // Written last, so that a refused schema or codec leaves the sink untouched.
  FW_TRY_STATUS(sink.write("PAR1", 4));
  return w;
}

// Copies the values into the leaf buffers, so the batch is not needed after the call. Its rows may
// end up in several row groups, and those of several batches in one.
Status ParquetWriter::write(const col::RecordBatch& batch) {
  if (closed_) return fail("the writer is closed");
  const auto& fields = schema_->fields();
  if (batch.columns.size() != fields.size()) return fail("a batch does not have the writer's columns");
  int64_t done = 0;
  while (done < batch.num_rows) {
    int64_t room = options_.max_rows_per_row_group - buffered_rows_;
    // At least one row, so that the loop moves on even with a cap of 0. With a cap of 100000 and
    // 98000 rows buffered, the next slice has 2000.
    int64_t n = std::min<int64_t>(batch.num_rows - done, std::max<int64_t>(room, 1));
    // Take at most 4096 rows at a time so the byte cap is checked often.
    n = std::min<int64_t>(n, 4096);
    for (size_t f = 0; f < fields.size(); ++f) {
      const FieldPlan& plan = fields[f];
      const col::ArrayPtr& array = batch.columns[f];
      // Each leaf of a nested field reads the same array for the same rows, which keeps the leaves
      // at equal row counts.
      for (int leaf : plan.leaves) {
        LeafWriter& w = *leaves_[static_cast<size_t>(leaf)];
        Status run;
        // A declined run has written nothing, so the loop below can take the same rows from the
        // start.
        if (w.append_run(plan, *array, done, n, run)) {
          FW_TRY_STATUS(run);
          continue;
        }
        // Repetition level 0 opens a new row; encode_leaf finds the row boundaries by it.
        for (int64_t r = done; r < done + n; ++r) FW_TRY_STATUS(detail::shred(plan, *array, r, 0, w));
      }
    }
    done += n;
    buffered_rows_ += n;
    rows_written_ += n;
    // Looked at after each slice, so a group can pass the byte cap by what one slice adds.
    uint64_t bytes = 0;
    for (const auto& l : leaves_) bytes += l->buffered_bytes();
    if (buffered_rows_ >= options_.max_rows_per_row_group ||
        static_cast<int64_t>(bytes) >= options_.max_row_group_bytes)
      FW_TRY_STATUS(flush_row_group());
  }
  return {};
}

namespace {

Status write_page(Chunk& chunk, PageHeader header, const std::string& body, const ColumnCodec& codec,
                  bool compress_body) {
  std::string payload;
  if (compress_body) {
    // Compressed before the header is encoded, since the header states both sizes and goes first.
    FW_TRY(payload, compress(codec.codec, body, codec.level));
  } else {
    payload = body;
  }
  // The header holds the sizes as signed 32-bit numbers, which the casts below would otherwise
  // wrap.
  if (payload.size() > INT32_MAX || body.size() > INT32_MAX) return fail("a page is too large to write");
  header.uncompressed_page_size = static_cast<int32_t>(body.size());
  header.compressed_page_size = static_cast<int32_t>(payload.size());
  std::string h = encode_page_header(header);
  // The header counts in the uncompressed total as well; the compressed total is simply the length
  // of chunk.bytes.
  chunk.uncompressed += static_cast<int64_t>(h.size() + body.size());
  chunk.bytes += h;
  chunk.bytes += payload;
  return {};
}

}  // namespace

// What a thread hands back for one leaf. Each has its own element in the vector of
// flush_row_group, so filling it needs no lock.
struct ParquetWriter::EncodedChunk {
  Chunk chunk;
  bool use_dict = false;
  int64_t nulls = 0;
  std::optional<Statistics> statistics;
};

// Encodes the buffered values of one leaf as a column chunk: the
// dictionary page when it pays, the data pages, and the statistics. Leaves
// are independent, so the chunks of a row group are encoded in parallel.
Status ParquetWriter::encode_leaf(LeafWriter& w, EncodeScratch& scratch, EncodedChunk& out) const {
  // Changes only the slot hint of its own leaf, the scratch of its own thread and its own result,
  // which is what allows several calls at once. The buffered values themselves stay as they are
  // until flush_row_group clears them.
  const ValueBuffer& v = w.values;
  Chunk& chunk = out.chunk;
  // Dictionary: worth it when the distinct values fit one page.
  std::vector<uint32_t>& indices = scratch.indices;
  indices.clear();
  ValueBuffer dict;
  dict.width = v.width;
  bool& use_dict = out.use_dict;
  const size_t leaf_number = static_cast<size_t>(w.leaf);
  const bool dictionary_allowed =
      options_.dictionary && w.column.type != PhysicalType::BOOLEAN && v.count > 0 &&
      (leaf_number >= options_.leaf_dictionary.size() || options_.leaf_dictionary[leaf_number] != false);
  if (dictionary_allowed) {
    // The table size reached is remembered in the leaf even if the dictionary is given up.
    use_dict = build_dictionary(v, options_.dictionary_page_bytes, dict, indices, scratch.slots, w.dictionary_slots);
    // Only where it is smaller: a dictionary of mostly distinct values
    // costs the values once and their indices on top.
    if (use_dict) use_dict = dictionary_pays(v, dict, w.column.type);
    if (!use_dict) indices.clear();
  }
  bool compress_pages = w.codec.codec != Codec::UNCOMPRESSED;
  // Must be the first page of the chunk, because readers need the values before any index refers
  // to them.
  if (use_dict) {
    std::string body;
    plain_range(dict, 0, dict.count, w.column.type, body);
    PageHeader h;
    h.type = PageType::DICTIONARY_PAGE;
    DictionaryPageHeader dh;
    dh.num_values = static_cast<int32_t>(dict.count);
    dh.encoding = Encoding::PLAIN;
    h.dictionary_page_header = dh;
    FW_TRY_STATUS(write_page(chunk, h, body, w.codec, compress_pages));
    // Taken while the chunk holds nothing else, so it is the size of this page with its header.
    // flush_row_group uses it to find the first data page.
    chunk.dictionary_size = static_cast<int64_t>(chunk.bytes.size());
  }
  // Pages of whole rows, about data_page_bytes of values each.
  double avg = v.count > 0 ? static_cast<double>(v.fixed.size() + v.bytes.size()) / static_cast<double>(v.count) : 1.0;
  // Counts an index as four bytes, whatever its packed width. With data_page_bytes of 1048576 a
  // page then aims at 262144 entries.
  if (use_dict) avg = 4;
  int64_t per_page =
      std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(options_.data_page_bytes) / std::max(avg, 1.0)));
  // Three separate counters: entries include nulls, values do not, and a row can span several
  // entries or, in a required flat column, be exactly one.
  int64_t e = 0, value_pos = 0, row = 0;
  StatOrder order = options_.statistics ? stat_order(w.column, *w.element) : StatOrder{};
  int64_t& nulls = out.nulls;
  // Every value of the chunk is one of the dictionary's, so its extremes
  // are those of the dictionary; the first of equal values is the same
  // since the dictionary keeps the order of first appearance.
  const ValueBuffer& stat_values = use_dict ? dict : v;
  Extremes extremes;
  // With a dictionary this looks at the distinct values only.
  if (order.kind != StatOrder::Kind::None) extremes = value_extremes(order.kind, stat_values);
  // At least one bit, even for a dictionary of a single value.
  int dict_bits = use_dict ? std::max(1, bit_width_for(static_cast<int>(std::max<int64_t>(dict.count - 1, 1)))) : 0;
  while (e < w.entries) {
    int64_t start = e;
    int64_t page_rows = 0;
    // Extend to at least per_page entries, then to the end of the row.
    do {
      ++e;
      // A row is complete when the next entry has repetition level 0 or there is none. For the
      // levels 0, 1, 1, 0 the third and the fourth step count a row each. Rows are never split
      // over pages, which is what makes first_row_index exact.
      if (w.column.max_rep == 0 || e >= w.entries || w.rep[static_cast<size_t>(e)] == 0) ++page_rows;
    } while (e < w.entries && ((e - start) < per_page || (w.column.max_rep > 0 && w.rep[static_cast<size_t>(e)] != 0)));
    int64_t n = e - start;
    int64_t present = n;
    // Only entries at the full level have a value. Without definition levels each entry has one.
    if (w.column.max_def > 0) {
      present = 0;
      for (int64_t k = start; k < e; ++k) present += w.def[static_cast<size_t>(k)] == w.column.max_def;
    }
    // Counts each entry without a value, so a null or empty list above the leaf adds to it as
    // well.
    nulls += n - present;
    std::string body;
    // The order inside the page is fixed: repetition levels, definition levels, values. Each block
    // of levels has its length ahead of it, and a block the column does not need is left out
    // altogether.
    if (w.column.max_rep > 0) {
      std::string r = rle_levels(w.rep.data() + start, static_cast<size_t>(n), w.column.max_rep);
      put_u32(body, static_cast<uint32_t>(r.size()));
      body += r;
    }
    if (w.column.max_def > 0) {
      std::string d = rle_levels(w.def.data() + start, static_cast<size_t>(n), w.column.max_def);
      put_u32(body, static_cast<uint32_t>(d.size()));
      body += d;
    }
    if (use_dict) {
      // The indices start with their bit width in one byte and, unlike the levels, have no length,
      // since they run to the end of the page.
      body.push_back(static_cast<char>(dict_bits));
      RleEncoder enc(dict_bits);
      for (int64_t k = value_pos; k < value_pos + present; ++k) enc.put(indices[static_cast<size_t>(k)]);
      body += enc.finish();
    } else {
      plain_range(v, value_pos, value_pos + present, w.column.type, body);
    }
    value_pos += present;
    PageHeader h;
    h.type = PageType::DATA_PAGE;
    DataPageHeader dp;
    dp.num_values = static_cast<int32_t>(n);
    dp.encoding = use_dict ? Encoding::RLE_DICTIONARY : Encoding::PLAIN;
    h.data_page_header = dp;
    PageLocation loc;
    // Still relative to the chunk. Rows are counted from the start of the row group.
    loc.offset = static_cast<int64_t>(chunk.bytes.size());
    loc.first_row_index = row;
    FW_TRY_STATUS(write_page(chunk, h, body, w.codec, compress_pages));
    // Includes the page header, as the difference spans everything write_page added.
    loc.compressed_page_size = static_cast<int32_t>(static_cast<int64_t>(chunk.bytes.size()) - loc.offset);
    chunk.pages.push_back(loc);
    row += page_rows;
  }
  if (options_.statistics) {
    Statistics s;
    s.null_count = nulls;
    // Without a value that counts, for instance with nulls or NaN only, just the null count is
    // recorded.
    if (order.kind != StatOrder::Kind::None && extremes.min >= 0) {
      const ValueBuffer& sv = stat_values;
      s.min_value = std::string(value_bytes(sv, extremes.min));
      s.max_value = std::string(value_bytes(sv, extremes.max));
      if (order.kind == StatOrder::Kind::Bool) {
        s.min_value = std::string(1, sv.fixed[static_cast<size_t>(extremes.min)] ? '\1' : '\0');
        s.max_value = std::string(1, sv.fixed[static_cast<size_t>(extremes.max)] ? '\1' : '\0');
      }
      // A fixed-length value cannot be cut without changing its length:
      // values longer than the cap keep no minimum or maximum.
      if (w.column.type == PhysicalType::FIXED_LEN_BYTE_ARRAY &&
          static_cast<size_t>(w.column.type_length) > kMaxStatisticBytes) {
        s.min_value.reset();
        s.max_value.reset();
      }
      if (w.column.type == PhysicalType::BYTE_ARRAY && order.kind == StatOrder::Kind::Bytes) {
        // Both flags are set from the full values, before either is cut.
        s.is_min_value_exact = s.min_value->size() <= kMaxStatisticBytes;
        s.is_max_value_exact = s.max_value->size() <= kMaxStatisticBytes;
        if (!*s.is_min_value_exact) s.min_value = truncated_min(*s.min_value);
        if (!*s.is_max_value_exact) {
          s.max_value = truncated_max(*s.max_value);
          // No maximum is written in this case, so there is nothing left whose exactness could be
          // stated.
          if (!s.max_value) s.is_max_value_exact.reset();
        }
      }
    }
    out.statistics = std::move(s);
  }
  return {};
}

Status ParquetWriter::flush_row_group() {
  // Spares close() an empty row group when the last batch has just been flushed or no rows came at
  // all.
  if (buffered_rows_ == 0) return {};
  RowGroup rg;
  rg.num_rows = buffered_rows_;
  // The field has 16 bits; groups past 32767 all get that number rather than a negative one.
  rg.ordinal = static_cast<int16_t>(std::min<size_t>(row_groups_.size(), INT16_MAX));
  std::vector<OffsetIndex> indexes;
  int64_t total_uncompressed = 0, total_compressed = 0;
  // Every leaf is encoded and compressed on its own thread; the chunks are
  // then written one after another in leaf order.
  std::vector<EncodedChunk> encoded(leaves_.size());
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::optional<Error> failure;
  // hardware_concurrency may return 0 when it cannot tell, hence at least one.
  const size_t threads = std::min<size_t>(leaves_.size(), std::max(1u, std::thread::hardware_concurrency()));
  // The test for 0 matters for a schema without leaves, where threads - 1 would wrap round to a
  // huge count.
  runtime::share_work(threads == 0 ? 0 : threads - 1, [&] {
    EncodeScratch scratch;
    // The shared counter hands out each leaf once, so no two threads touch the same buffers. A
    // slow leaf does not hold up the others, as idle threads take the next number.
    for (size_t i = next++; i < leaves_.size(); i = next++) {
      Status st = encode_leaf(*leaves_[i], scratch, encoded[i]);
      if (!st) {
        std::lock_guard lock(failure_mutex);
        // Keeps the first error to arrive; the remaining leaves are still encoded.
        if (!failure) failure = st.take_error();
      }
    }
  });
  // Checked before the first byte of the group goes to the sink, so a failed encoding adds nothing
  // to the file.
  if (failure) return std::move(*failure);
  for (size_t i = 0; i < leaves_.size(); ++i) {
    LeafWriter& w = *leaves_[i];
    EncodedChunk& e = encoded[i];
    // Read just before the write, as the offsets of this chunk in the metadata are built on it.
    uint64_t chunk_start = sink_->position();
    FW_TRY_STATUS(sink_->write(e.chunk.bytes.data(), e.chunk.bytes.size()));
    ColumnChunk cc;
    cc.file_offset = static_cast<int64_t>(chunk_start);
    ColumnMetaData md;
    md.type = w.column.type;
    // RLE stands for the levels. PLAIN is listed beside the dictionary encoding because the
    // dictionary page itself is written that way.
    if (e.use_dict)
      md.encodings = {Encoding::PLAIN, Encoding::RLE, Encoding::RLE_DICTIONARY};
    else
      md.encodings = {Encoding::PLAIN, Encoding::RLE};
    md.path_in_schema = schema_->nodes()[static_cast<size_t>(w.column.node)].path;
    md.codec = w.codec.codec;
    md.num_values = w.entries;
    md.total_uncompressed_size = e.chunk.uncompressed;
    md.total_compressed_size = static_cast<int64_t>(e.chunk.bytes.size());
    if (e.use_dict) md.dictionary_page_offset = static_cast<int64_t>(chunk_start);
    // dictionary_size is -1 without a dictionary, which must not move the offset back. A chunk at
    // 1000 with a dictionary page of 120 bytes has its data at 1120, and one without at 1000.
    md.data_page_offset = static_cast<int64_t>(chunk_start) + std::max<int64_t>(e.chunk.dictionary_size, 0);
    if (options_.statistics) md.statistics = std::move(e.statistics);
    cc.meta_data = std::move(md);
    OffsetIndex idx;
    for (auto loc : e.chunk.pages) {
      // Turns the offset within the chunk into one within the file; `loc` is a copy.
      loc.offset += static_cast<int64_t>(chunk_start);
      idx.page_locations.push_back(loc);
    }
    indexes.push_back(std::move(idx));
    total_uncompressed += e.chunk.uncompressed;
    total_compressed += static_cast<int64_t>(e.chunk.bytes.size());
    if (rg.columns.empty()) rg.file_offset = static_cast<int64_t>(chunk_start);
    rg.columns.push_back(std::move(cc));
    // Buffers and encoded bytes are let go leaf by leaf, so memory falls while the group is being
    // written.
    w.clear();
    e = EncodedChunk{};
  }
  rg.total_byte_size = total_uncompressed;
  rg.total_compressed_size = total_compressed;
  row_groups_.push_back(std::move(rg));
  // Grows in step with row_groups_, one entry per column chunk, because close() pairs the two by
  // position.
  offset_indexes_.push_back(std::move(indexes));
  buffered_rows_ = 0;
  return {};
}

Status ParquetWriter::close() {
  // A repeated call is harmless and writes nothing.
  if (closed_) return {};
  FW_TRY_STATUS(flush_row_group());
  closed_ = true;
  for (size_t g = 0; g < row_groups_.size(); ++g) {
    for (size_t c = 0; c < row_groups_[g].columns.size(); ++c) {
      // The indexes come after the last row group but before the footer. Their place has to be
      // stored in the column chunks first, because the footer encodes those.
      std::string bytes = encode_offset_index(offset_indexes_[g][c]);
      row_groups_[g].columns[c].offset_index_offset = static_cast<int64_t>(sink_->position());
      row_groups_[g].columns[c].offset_index_length = static_cast<int32_t>(bytes.size());
      FW_TRY_STATUS(sink_->write(bytes.data(), bytes.size()));
    }
  }
  FileMetaData m;
  m.version = 2;
  // The same list the descriptor was built from, so the columns in the footer follow the order of
  // the chunks.
  m.schema = elements_;
  m.num_rows = rows_written_;
  m.row_groups = std::move(row_groups_);
  if (!options_.key_value_metadata.empty()) m.key_value_metadata = options_.key_value_metadata;
  m.created_by = options_.created_by;
  std::string footer = encode_file_metadata(m);
  FW_TRY_STATUS(sink_->write(footer.data(), footer.size()));
  // The file ends with the footer, its length in four bytes and the magic. A reader starts from
  // those last eight bytes and steps back: for a footer of 500 bytes it begins 508 bytes before
  // the end. The length must therefore be that of the footer alone.
  uint32_t len = static_cast<uint32_t>(footer.size());
  FW_TRY_STATUS(sink_->write(&len, 4));
  FW_TRY_STATUS(sink_->write("PAR1", 4));
  return {};
}

}  // namespace fw::parquet
