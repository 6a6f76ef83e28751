#pragma once
// Data types, fields and schemas of the columnar core. The layout follows
// the Arrow columnar format so that arrays cross the Arrow C Data Interface
// without conversion; the display texts follow the notation users of Arrow
// tools know ("Int64", "Utf8", "Decimal128(10, 2)").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw::columnar {

enum class TypeId : uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Decimal32,
  Decimal64,
  Decimal128,
  Decimal256,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  Interval,
  Utf8,
  LargeUtf8,
  Binary,
  LargeBinary,
  FixedSizeBinary,
  List,
  LargeList,
  FixedSizeList,
  Struct,
  Map,
  Dictionary,
};

enum class TimeUnit : uint8_t { Second, Millisecond, Microsecond, Nanosecond };
enum class IntervalUnit : uint8_t { YearMonth, DayTime, MonthDayNano };

class DataType;
struct Field;
using TypePtr = std::shared_ptr<const DataType>;
using FieldPtr = std::shared_ptr<const Field>;
using KeyValueList = std::vector<std::pair<std::string, std::string>>;

// One named, typed column or child of a nested type.
struct Field {
  std::string name;
  TypePtr type;
  bool nullable = true;
  KeyValueList metadata;
};

FieldPtr field(std::string name, TypePtr type, bool nullable = true, KeyValueList metadata = {});

// Immutable description of a type; build with the factory functions below.
class DataType {
 public:
  TypeId id = TypeId::Null;
  int32_t byte_width = 0;  // FixedSizeBinary
  int32_t list_size = 0;   // FixedSizeList
  int32_t precision = 0;   // decimals
  int32_t scale = 0;       // decimals
  TimeUnit unit = TimeUnit::Second;
  IntervalUnit interval = IntervalUnit::MonthDayNano;
  std::optional<std::string> timezone;  // Timestamp
  // List, LargeList, FixedSizeList, Map: one child (for Map the entries
  // struct of key and value); Struct: its fields.
  std::vector<FieldPtr> children;
  bool keys_sorted = false;  // Map
  TypePtr index_type;        // Dictionary
  TypePtr value_type;        // Dictionary
  bool ordered = false;      // Dictionary

  // The display text, e.g. Timestamp(Microsecond, Some("UTC")).
  std::string to_string() const;
  bool equals(const DataType& other) const;
};

bool operator==(const DataType& a, const DataType& b);

TypePtr null_type();
TypePtr boolean();
TypePtr int8();
TypePtr int16();
TypePtr int32();
TypePtr int64();
TypePtr uint8();
TypePtr uint16();
TypePtr uint32();
TypePtr uint64();
TypePtr float16();
TypePtr float32();
TypePtr float64();
TypePtr utf8();
TypePtr large_utf8();
TypePtr binary();
TypePtr large_binary();
TypePtr date32();
TypePtr date64();
TypePtr fixed_size_binary(int32_t width);
TypePtr decimal(TypeId id, int32_t precision, int32_t scale);
TypePtr decimal128(int32_t precision, int32_t scale);
TypePtr decimal256(int32_t precision, int32_t scale);
TypePtr time32(TimeUnit unit);
TypePtr time64(TimeUnit unit);
TypePtr timestamp(TimeUnit unit, std::optional<std::string> tz = std::nullopt);
TypePtr duration(TimeUnit unit);
TypePtr interval(IntervalUnit unit);
TypePtr list(FieldPtr item);
TypePtr large_list(FieldPtr item);
TypePtr fixed_size_list(FieldPtr item, int32_t size);
TypePtr struct_(std::vector<FieldPtr> fields);
// `entries` is the struct field of key and value.
TypePtr map(FieldPtr entries, bool keys_sorted = false);
TypePtr dictionary(TypePtr index_type, TypePtr value_type, bool ordered = false);

// Kinds of types, as the kernels see them.
bool is_integer(TypeId id);
bool is_floating(TypeId id);
bool is_decimal(TypeId id);
bool is_temporal(TypeId id);
bool is_string(TypeId id);       // Utf8, LargeUtf8
bool is_binary_like(TypeId id);  // Binary, LargeBinary, Utf8, LargeUtf8
bool is_nested(TypeId id);       // lists, struct, map
// Bits per value of a fixed-width type (1 for Boolean), 0 for others.
int bit_width(const DataType& type);
// The value type behind a dictionary (recursively), else the type itself.
const DataType& value_type_of(const DataType& type);

// The family name the viewers group types by: null, boolean, integer, float,
// decimal, temporal, string, binary, nested.
std::string arrow_type_family(const DataType& type);

const char* time_unit_name(TimeUnit unit);
// How many of the unit make one second (1, 1000, 1000000 or 1000000000).
constexpr int64_t units_per_second(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return 1;
    case TimeUnit::Millisecond:
      return 1000;
    case TimeUnit::Microsecond:
      return 1000000;
    case TimeUnit::Nanosecond:
      return 1000000000;
  }
  return 1;
}

// A list of fields with key-value metadata: the columns of a record batch.
struct Schema {
  std::vector<FieldPtr> fields;
  KeyValueList metadata;

  int field_index(std::string_view name) const;
};
using SchemaPtr = std::shared_ptr<const Schema>;

}  // namespace fw::columnar
