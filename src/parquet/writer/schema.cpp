// The Parquet schema that stands for an Arrow schema.
#include <cmath>

#include "parquet/writer.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using col::TypeId;
using K = LogicalType::Kind;

namespace {

LogicalType logical(K kind) {
  LogicalType lt;
  lt.kind = kind;
  return lt;
}

// Parquet has no unit of seconds, so second columns are declared in milliseconds and their values
// must be scaled by 1000 to match.
TimeUnitKind unit_kind(col::TimeUnit u) {
  switch (u) {
    case col::TimeUnit::Second:
    case col::TimeUnit::Millisecond:
      return TimeUnitKind::MILLIS;
    case col::TimeUnit::Microsecond:
      return TimeUnitKind::MICROS;
    case col::TimeUnit::Nanosecond:
      return TimeUnitKind::NANOS;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return TimeUnitKind::MICROS;
}

int decimal_bytes_for(int precision) {
  // Smallest n with 2^(8n-1) > 10^precision.
  int n = 1;
  while (static_cast<double>(8 * n - 1) * std::log10(2.0) < precision) ++n;
  return n;
}

Status add_field(const col::Field& f, std::vector<SchemaElement>& out, int depth);

// Fills the type part of one leaf and appends it. The element `e` arrives by value with its name
// and repetition already set by add_field, and it is pushed only after the switch, so an
// unsupported type leaves `out` as it was.
Status add_leaf(const col::Field& f, const col::DataType& t, SchemaElement e, std::vector<SchemaElement>& out) {
  // Widths 8, 16 and 32 share INT32 as their physical type, so only the annotation tells readers
  // the real width and sign. A UInt16 column becomes INT32 with bit width 16, unsigned, and
  // UINT_16 as its converted type.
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
    // The index into both tables, which must stay in the order 8, 16, 32, 64.
    int k = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3;
    e.converted_type = is_signed ? s[k] : u[k];
  };
  switch (t.id) {
    case TypeId::Null:
      e.type = PhysicalType::INT32;
      e.logical_type = logical(K::UNKNOWN);
      // Overrides what add_field chose: a column of this type holds nothing but nulls, so it needs
      // a definition level even when the field is declared non-nullable.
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
      // A bare INT64 already reads as a signed 64-bit integer, so no annotation is added.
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
      // The precision picks the storage, not the Arrow width: a Decimal128 of precision 5 becomes
      // INT32. Nine digits reach 999,999,999, below 2^31, and eighteen digits stay below 2^63.
      if (t.precision <= 9)
        e.type = PhysicalType::INT32;
      else if (t.precision <= 18)
        e.type = PhysicalType::INT64;
      else {
        e.type = PhysicalType::FIXED_LEN_BYTE_ARRAY;
        // Precision 19 gives 9 bytes, as the 63 magnitude bits of 8 bytes cover only about 18.96
        // digits; precision 38 gives 16 bytes.
        e.type_length = decimal_bytes_for(t.precision);
      }
      LogicalType lt = logical(K::DECIMAL);
      lt.precision = t.precision;
      lt.scale = t.scale;
      e.logical_type = lt;
      // Decimals are described twice, in the logical type and in the older converted type with its
      // own precision and scale, so the two must agree.
      e.converted_type = ConvertedType::DECIMAL;
      e.precision = t.precision;
      e.scale = t.scale;
      break;
    }
    case TypeId::Date32:
    case TypeId::Date64:
      // Both date types are declared as a count of days in 32 bits, so Date64 values, which Arrow
      // keeps in milliseconds, have to be converted to days.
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
      // The unit after mapping decides the width: seconds and milliseconds fit INT32 (a day has
      // 86,400,000 ms), while microseconds and nanoseconds take INT64.
      e.type = lt.unit == TimeUnitKind::MILLIS ? PhysicalType::INT32 : PhysicalType::INT64;
      e.logical_type = lt;  // no converted type: those stand for UTC-adjusted times
      break;
    }
    case TypeId::Timestamp: {
      LogicalType lt = logical(K::TIMESTAMP);
      // Only the presence of a zone is recorded here; its name is not kept in the element.
      lt.adjusted_to_utc = t.timezone.has_value();
      lt.unit = unit_kind(t.unit);
      e.type = PhysicalType::INT64;
      e.logical_type = lt;
      // The converted types imply UTC, so a timestamp without a zone gets none, and neither does
      // one in nanoseconds, for which Parquet defines no converted type.
      if (lt.adjusted_to_utc && lt.unit == TimeUnitKind::MILLIS) e.converted_type = ConvertedType::TIMESTAMP_MILLIS;
      if (lt.adjusted_to_utc && lt.unit == TimeUnitKind::MICROS) e.converted_type = ConvertedType::TIMESTAMP_MICROS;
      break;
    }
    case TypeId::Duration:
      // No annotation is set, so the schema element alone shows a plain integer without its unit.
      e.type = PhysicalType::INT64;
      break;
    case TypeId::Interval:
      if (t.interval != col::IntervalUnit::MonthDayNano && t.interval != col::IntervalUnit::DayTime &&
          t.interval != col::IntervalUnit::YearMonth)
        return fail("the column '" + f.name + "' has an interval type Parquet cannot hold");
      e.type = PhysicalType::FIXED_LEN_BYTE_ARRAY;
      // Parquet's INTERVAL is always 12 bytes: months, days and milliseconds, four bytes each.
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
  out.push_back(std::move(e));
  return {};
}

// Appends `f` and everything below it depth first, each parent before its children. Readers
// rebuild the tree from this order and num_children alone, so a parent must be pushed, with its
// final count, before any recursion.
Status add_field(const col::Field& f, std::vector<SchemaElement>& out, int depth) {
  // Bounds the recursion. A list or map costs two levels and a struct one, so from depth 1 a leaf
  // may sit under 29 nested lists (depth 59) but not 30 (depth 61).
  if (depth > 60) return fail("the column '" + f.name + "' is nested too deeply");
  const col::DataType& t = col::value_type_of(*f.type);
  SchemaElement e;
  e.name = f.name;
  e.repetition_type = f.nullable ? Repetition::OPTIONAL : Repetition::REQUIRED;
  switch (t.id) {
    case TypeId::List:
    case TypeId::LargeList:
    // A list takes three levels: a nullable list `a` of nullable Int32 gives `a` OPTIONAL, `list`
    // REPEATED and `element` OPTIONAL INT32. The fixed size of a FixedSizeList is not recorded in
    // these elements.
    case TypeId::FixedSizeList: {
      e.num_children = 1;
      e.logical_type = logical(K::LIST);
      e.converted_type = ConvertedType::LIST;
      out.push_back(std::move(e));
      SchemaElement rep;
      rep.name = "list";
      rep.repetition_type = Repetition::REPEATED;
      rep.num_children = 1;
      out.push_back(std::move(rep));
      // A copy, so that renaming does not touch the caller's schema; the child's nullability is
      // kept.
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
      // Parquet requires map keys to be present, so the key is REQUIRED whatever the Arrow field
      // says.
      key.nullable = false;
      FW_TRY_STATUS(add_field(key, out, depth + 2));
      col::Field value = *entries.children[1];
      value.name = "value";
      return add_field(value, out, depth + 2);
    }
    case TypeId::Struct: {
      // A group without children would have no leaf column to carry its levels or its nulls.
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

// Element 0 is the root, whose child count is the number of top-level fields. On failure the
// partly filled vector is dropped and only the error is returned.
Result<std::vector<SchemaElement>> arrow_to_parquet_schema(const col::Schema& schema) {
  std::vector<SchemaElement> out;
  SchemaElement root;
  root.name = "schema";
  root.num_children = static_cast<int32_t>(schema.fields.size());
  out.push_back(std::move(root));
  for (const auto& f : schema.fields) FW_TRY_STATUS(add_field(*f, out, 1));
  return out;
}

}  // namespace fw::parquet
