/*
 * Builds the shared, read-only type descriptions and answers questions about them: display text,
 * equality, kind, width and family. Each factory fills a DataType with the members its TypeId uses
 * and leaves the others at their defaults; types without parameters are created once and shared.
 * Nested and dictionary types point to further types, so to_string, equals and arrow_type_family
 * recurse through them. Several helpers depend on the order of the TypeId enumerators, so that
 * enum cannot be rearranged on its own.
 */
#include "columnar/types.hpp"

namespace fw::columnar {

FieldPtr field(std::string name, TypePtr type, bool nullable, KeyValueList metadata) {
  return std::make_shared<const Field>(Field{std::move(name), std::move(type), nullable, std::move(metadata)});
}

namespace {

// Sets the id alone; this suits types that need no unit, width or children.
TypePtr make(TypeId id) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  return t;
}

// Serves ids from Null to Float64, whose enum values 0 to 12 are also their positions in the
// table. An id beyond Float64 would index past the end, which is why later types keep their own
// static. The table is built once, on the first call, and callers share its objects.
TypePtr cached(TypeId id) {
  static const TypePtr table[] = {
      make(TypeId::Null),    make(TypeId::Boolean), make(TypeId::Int8),    make(TypeId::Int16),  make(TypeId::Int32),
      make(TypeId::Int64),   make(TypeId::UInt8),   make(TypeId::UInt16),  make(TypeId::UInt32), make(TypeId::UInt64),
      make(TypeId::Float16), make(TypeId::Float32), make(TypeId::Float64),
  };
  return table[static_cast<int>(id)];
}

// Puts a backslash before quotes and backslashes, so a name holding them cannot be mistaken for
// the end of the quoted text: a"b becomes "a\"b". Other characters, line breaks among them, pass
// through unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

TypePtr null_type() { return cached(TypeId::Null); }
TypePtr boolean() { return cached(TypeId::Boolean); }
TypePtr int8() { return cached(TypeId::Int8); }
TypePtr int16() { return cached(TypeId::Int16); }
TypePtr int32() { return cached(TypeId::Int32); }
TypePtr int64() { return cached(TypeId::Int64); }
TypePtr uint8() { return cached(TypeId::UInt8); }
TypePtr uint16() { return cached(TypeId::UInt16); }
TypePtr uint32() { return cached(TypeId::UInt32); }
TypePtr uint64() { return cached(TypeId::UInt64); }
TypePtr float16() { return cached(TypeId::Float16); }
TypePtr float32() { return cached(TypeId::Float32); }
TypePtr float64() { return cached(TypeId::Float64); }
// This type and the four below lie beyond the table of cached(), so each holds its single instance
// in a function static, whose initialization is thread-safe.
TypePtr utf8() {
  static const TypePtr t = make(TypeId::Utf8);
  return t;
}
TypePtr large_utf8() {
  static const TypePtr t = make(TypeId::LargeUtf8);
  return t;
}
TypePtr binary() {
  static const TypePtr t = make(TypeId::Binary);
  return t;
}
TypePtr large_binary() {
  static const TypePtr t = make(TypeId::LargeBinary);
  return t;
}
TypePtr date32() {
  static const TypePtr t = make(TypeId::Date32);
  return t;
}
TypePtr date64() {
  static const TypePtr t = make(TypeId::Date64);
  return t;
}

// Parameterized types are allocated anew on each call. Two equal types may thus be different
// objects, so compare them with equals or ==, not by pointer.
TypePtr fixed_size_binary(int32_t width) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::FixedSizeBinary;
  t->byte_width = width;
  return t;
}

// Takes the id from the caller, which also makes it the way to build Decimal32 and Decimal64.
// Neither the id nor the ranges of precision and scale are checked here.
TypePtr decimal(TypeId id, int32_t precision, int32_t scale) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  t->precision = precision;
  t->scale = scale;
  return t;
}
TypePtr decimal128(int32_t precision, int32_t scale) { return decimal(TypeId::Decimal128, precision, scale); }
TypePtr decimal256(int32_t precision, int32_t scale) { return decimal(TypeId::Decimal256, precision, scale); }

static TypePtr with_unit(TypeId id, TimeUnit unit) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  t->unit = unit;
  return t;
}
TypePtr time32(TimeUnit unit) { return with_unit(TypeId::Time32, unit); }
TypePtr time64(TimeUnit unit) { return with_unit(TypeId::Time64, unit); }
TypePtr duration(TimeUnit unit) { return with_unit(TypeId::Duration, unit); }
// An absent `tz` and an empty one stay distinct: equals tells them apart, and to_string prints
// None for the first and Some("") for the second.
TypePtr timestamp(TimeUnit unit, std::optional<std::string> tz) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Timestamp;
  t->unit = unit;
  t->timezone = std::move(tz);
  return t;
}
TypePtr interval(IntervalUnit unit) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Interval;
  t->interval = unit;
  return t;
}

// Children are stored as given, without a check for null. to_string and equals dereference them,
// so callers must pass real fields with real types.
static TypePtr with_children(TypeId id, std::vector<FieldPtr> children) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  t->children = std::move(children);
  return t;
}
TypePtr list(FieldPtr item) { return with_children(TypeId::List, {std::move(item)}); }
TypePtr large_list(FieldPtr item) { return with_children(TypeId::LargeList, {std::move(item)}); }
TypePtr fixed_size_list(FieldPtr item, int32_t size) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::FixedSizeList;
  t->children = {std::move(item)};
  t->list_size = size;
  return t;
}
TypePtr struct_(std::vector<FieldPtr> fields) { return with_children(TypeId::Struct, std::move(fields)); }
// The type of `entries` should hold the key as its first child and the value as its second, since
// to_string picks them by position and not by name.
TypePtr map(FieldPtr entries, bool keys_sorted) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Map;
  t->children = {std::move(entries)};
  t->keys_sorted = keys_sorted;
  return t;
}
// Both types must be non-null: to_string, equals, value_type_of and arrow_type_family follow these
// pointers without checking.
TypePtr dictionary(TypePtr index_type, TypePtr value_type, bool ordered) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Dictionary;
  t->index_type = std::move(index_type);
  t->value_type = std::move(value_type);
  t->ordered = ordered;
  return t;
}

const char* time_unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return "Second";
    case TimeUnit::Millisecond:
      return "Millisecond";
    case TimeUnit::Microsecond:
      return "Microsecond";
    case TimeUnit::Nanosecond:
      return "Nanosecond";
  }
  // Reached when `unit` holds a number that matches no enumerator.
  return "Second";
}

// Nested types print their children by recursion, so a list of a struct gives List(Struct("a":
// Int64, "b": Utf8)). List types read children[0] and need that child to exist. Nullability, field
// metadata, keys_sorted and ordered leave no trace in the text, so equal texts do not prove equal
// types.
std::string DataType::to_string() const {
  switch (id) {
    case TypeId::Null:
      return "Null";
    case TypeId::Boolean:
      return "Boolean";
    case TypeId::Int8:
      return "Int8";
    case TypeId::Int16:
      return "Int16";
    case TypeId::Int32:
      return "Int32";
    case TypeId::Int64:
      return "Int64";
    case TypeId::UInt8:
      return "UInt8";
    case TypeId::UInt16:
      return "UInt16";
    case TypeId::UInt32:
      return "UInt32";
    case TypeId::UInt64:
      return "UInt64";
    case TypeId::Float16:
      return "Float16";
    case TypeId::Float32:
      return "Float32";
    case TypeId::Float64:
      return "Float64";
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      // The four decimals share one layout and differ in name alone: precision 10 and scale 2 give
      // "Decimal128(10, 2)".
      const char* name = id == TypeId::Decimal32    ? "Decimal32"
                         : id == TypeId::Decimal64  ? "Decimal64"
                         : id == TypeId::Decimal128 ? "Decimal128"
                                                    : "Decimal256";
      return std::string(name) + "(" + std::to_string(precision) + ", " + std::to_string(scale) + ")";
    }
    case TypeId::Date32:
      return "Date32";
    case TypeId::Date64:
      return "Date64";
    case TypeId::Time32:
      return std::string("Time32(") + time_unit_name(unit) + ")";
    case TypeId::Time64:
      return std::string("Time64(") + time_unit_name(unit) + ")";
    case TypeId::Timestamp:
      // The zone is printed as the stored text, quoted; it is not looked up or normalized.
      return std::string("Timestamp(") + time_unit_name(unit) + ", " +
             (timezone ? "Some(" + quoted(*timezone) + ")" : std::string("None")) + ")";
    case TypeId::Duration:
      return std::string("Duration(") + time_unit_name(unit) + ")";
    case TypeId::Interval:
      return std::string("Interval(") +
             (interval == IntervalUnit::YearMonth ? "YearMonth"
              : interval == IntervalUnit::DayTime ? "DayTime"
                                                  : "MonthDayNano") +
             ")";
    case TypeId::Utf8:
      return "Utf8";
    case TypeId::LargeUtf8:
      return "LargeUtf8";
    case TypeId::Binary:
      return "Binary";
    case TypeId::LargeBinary:
      return "LargeBinary";
    case TypeId::FixedSizeBinary:
      return "FixedSizeBinary(" + std::to_string(byte_width) + ")";
    case TypeId::List:
      return "List(" + children[0]->type->to_string() + ")";
    case TypeId::LargeList:
      return "LargeList(" + children[0]->type->to_string() + ")";
    case TypeId::FixedSizeList:
      return "FixedSizeList(" + std::to_string(list_size) + " x " + children[0]->type->to_string() + ")";
    case TypeId::Struct: {
      std::string out = "Struct(";
      for (size_t i = 0; i < children.size(); ++i) {
        if (i) out += ", ";
        out += quoted(children[i]->name) + ": " + children[i]->type->to_string();
      }
      return out + ")";
    }
    case TypeId::Map: {
      const auto& entries = *children[0]->type;
      // An entries type with fewer than two children still prints, with "Null" in place of what is
      // absent. The entries field itself must exist.
      std::string key = entries.children.size() > 0 ? entries.children[0]->type->to_string() : "Null";
      std::string value = entries.children.size() > 1 ? entries.children[1]->type->to_string() : "Null";
      return "Map(" + key + ", " + value + ")";
    }
    case TypeId::Dictionary:
      return "Dictionary(" + index_type->to_string() + ", " + value_type->to_string() + ")";
  }
  return "Null";
}

// Compares the members that matter for the id and recurses into children. Field metadata,
// keys_sorted and ordered take no part, so two maps that differ in keys_sorted alone are equal.
bool DataType::equals(const DataType& o) const {
  if (id != o.id) return false;
  switch (id) {
    case TypeId::FixedSizeBinary:
      return byte_width == o.byte_width;
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return precision == o.precision && scale == o.scale;
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration:
      return unit == o.unit;
    case TypeId::Timestamp:
      // Zones compare as text: "UTC" and "+00:00" make different types although their offsets
      // agree.
      return unit == o.unit && timezone == o.timezone;
    case TypeId::Interval:
      return interval == o.interval;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::Struct:
    case TypeId::Map: {
      // list_size keeps its default 0 in the other types built by these factories, so this test
      // decides for FixedSizeList alone. Checking the child counts first keeps the loop within
      // both vectors.
      if (list_size != o.list_size || children.size() != o.children.size()) return false;
      for (size_t i = 0; i < children.size(); ++i) {
        // Child names and nullability are part of the type: a list whose child is named "item"
        // differs from one whose child is named "element".
        if (children[i]->name != o.children[i]->name || children[i]->nullable != o.children[i]->nullable ||
            !children[i]->type->equals(*o.children[i]->type))
          return false;
      }
      return true;
    }
    case TypeId::Dictionary:
      return index_type->equals(*o.index_type) && value_type->equals(*o.value_type);
    // The remaining types have no parameters, so the matching id settles it.
    default:
      return true;
  }
}

bool operator==(const DataType& a, const DataType& b) { return a.equals(b); }

// These kinds are ranges over the enum order, so a new TypeId must be placed inside the right run.
// Boolean lies just before Int8 and does not count as an integer.
bool is_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::UInt64; }
bool is_floating(TypeId id) { return id >= TypeId::Float16 && id <= TypeId::Float64; }
bool is_decimal(TypeId id) { return id >= TypeId::Decimal32 && id <= TypeId::Decimal256; }
bool is_temporal(TypeId id) { return id >= TypeId::Date32 && id <= TypeId::Interval; }
bool is_string(TypeId id) { return id == TypeId::Utf8 || id == TypeId::LargeUtf8; }
// The range stops at LargeBinary, which leaves FixedSizeBinary out although arrow_type_family
// calls it "binary".
bool is_binary_like(TypeId id) { return id >= TypeId::Utf8 && id <= TypeId::LargeBinary; }
// Dictionary follows Map in the enum and is not nested, whatever its value type.
bool is_nested(TypeId id) { return id >= TypeId::List && id <= TypeId::Map; }

// Variable-length, nested, dictionary and null types give 0, so callers must test for 0 before
// dividing by the width or sizing a buffer with it.
int bit_width(const DataType& t) {
  switch (t.id) {
    case TypeId::Boolean:
      return 1;
    case TypeId::Int8:
    case TypeId::UInt8:
      return 8;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16:
      return 16;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::Decimal32:
      return 32;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::Decimal64:
      return 64;
    case TypeId::Decimal128:
      return 128;
    case TypeId::Decimal256:
      return 256;
    case TypeId::Interval:
      // The width depends on the interval unit: 32 bits for YearMonth, 64 for DayTime and 128 for
      // MonthDayNano.
      return t.interval == IntervalUnit::YearMonth ? 32 : t.interval == IntervalUnit::DayTime ? 64 : 128;
    case TypeId::FixedSizeBinary:
      return t.byte_width * 8;
    default:
      return 0;
  }
}

// Returns a reference into `type` or to `type` itself, without taking ownership, so the caller
// must keep the outer type alive while using the result.
const DataType& value_type_of(const DataType& type) {
  const DataType* t = &type;
  while (t->id == TypeId::Dictionary) t = t->value_type.get();
  return *t;
}

std::string arrow_type_family(const DataType& type) {
  switch (type.id) {
    case TypeId::Null:
      return "null";
    case TypeId::Boolean:
      return "boolean";
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
      return "integer";
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64:
      return "float";
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return "decimal";
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::Interval:
      return "temporal";
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return "string";
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary:
      return "binary";
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::Struct:
    case TypeId::Map:
      return "nested";
    case TypeId::Dictionary:
      // A dictionary belongs to the family of its values: one with Int32 indices and Utf8 values
      // is "string". Nested dictionaries resolve by further recursion.
      return arrow_type_family(*type.value_type);
  }
  return "binary";
}

// Scans in order with an exact, case-sensitive comparison. With duplicate names the first one
// wins; -1 means that no field matches, so check the result before using it as an index.
int Schema::field_index(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]->name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace fw::columnar
