// Column-chunk statistics: the order a column keeps, the least and the
// greatest value in that order, and byte arrays cut to a bounded length.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "parquet/writer/internal.hpp"

namespace fw::parquet::detail {

using K = LogicalType::Kind;

namespace {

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
  bool is_unsigned = (e.logical_type && e.logical_type->kind == K::INTEGER && !e.logical_type->is_signed) ||
                     (e.converted_type &&
                      (*e.converted_type == ConvertedType::UINT_8 || *e.converted_type == ConvertedType::UINT_16 ||
                       *e.converted_type == ConvertedType::UINT_32 || *e.converted_type == ConvertedType::UINT_64));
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
  size_t n = kMaxStatisticBytes;
  while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  return std::string(v.substr(0, n));
}

// An upper bound of `v` no longer than the cap: a prefix whose last
// character is raised by one (a character that cannot be raised is dropped
// and the one before it raised); none when no such bound exists.
std::optional<std::string> truncated_max(std::string_view v) {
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
    if ((single && last < 0x7F) || (!single && last < 0xBF)) {
      out.back() = static_cast<char>(last + 1);
      return out;
    }
    out.resize(start);
  }
  return std::nullopt;
}

// The positions of the least and the greatest of `count` values (the first
// of equal values wins, NaN is skipped); -1 when no value counts.
struct Extremes {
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
    std::memcpy(&raw, base + i * static_cast<int64_t>(sizeof(Stored)), sizeof(Stored));
    T v;
    if constexpr (std::is_same_v<T, bool>)
      v = raw != 0;
    else
      v = raw;
    if constexpr (std::is_floating_point_v<T>)
      if (std::isnan(v)) continue;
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
  std::memcpy(&k, s.data(), std::min<size_t>(s.size(), 8));
  return __builtin_bswap64(k);
}

// Byte strings in unsigned bytewise order; `at(i)` gives value i.
template <class At>
Extremes bytes_extremes(int64_t count, At at) {
  Extremes x;
  if (count == 0) return x;
  std::string_view lo = at(0), hi = lo;
  uint64_t lo_key = prefix_key(lo), hi_key = lo_key;
  x.min = x.max = 0;
  for (int64_t i = 1; i < count; ++i) {
    std::string_view s = at(i);
    uint64_t k = prefix_key(s);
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

// The extremes of values [begin, begin + count) of `v`, as positions from begin.
Extremes value_extremes(StatOrder::Kind kind, const ValueBuffer& v, int64_t begin, int64_t count) {
  const uint8_t* base = v.width > 0 ? v.fixed.data() + begin * v.width : nullptr;
  switch (kind) {
    case StatOrder::Kind::Bool:
      return fixed_extremes<bool>(base, count);
    case StatOrder::Kind::I32:
      return fixed_extremes<int32_t>(base, count);
    case StatOrder::Kind::I64:
      return fixed_extremes<int64_t>(base, count);
    case StatOrder::Kind::U32:
      return fixed_extremes<uint32_t>(base, count);
    case StatOrder::Kind::U64:
      return fixed_extremes<uint64_t>(base, count);
    case StatOrder::Kind::F32:
      return fixed_extremes<float>(base, count);
    case StatOrder::Kind::F64:
      return fixed_extremes<double>(base, count);
    case StatOrder::Kind::Bytes:
      if (v.width > 0) return bytes_extremes(count, [&](int64_t i) { return value_bytes(v, begin + i); });
      return bytes_extremes(count, [&](int64_t i) { return v.bytes_at(begin + i); });
    default:
      return {};
  }
}

// Whether value a orders before value b (neither is NaN).
bool value_less(StatOrder::Kind kind, const ValueBuffer& v, int64_t a, int64_t b) {
  auto fixed = [&]<class T>(T) {
    T x, y;
    std::memcpy(&x, v.fixed.data() + a * static_cast<int64_t>(sizeof(T)), sizeof(T));
    std::memcpy(&y, v.fixed.data() + b * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return x < y;
  };
  switch (kind) {
    case StatOrder::Kind::Bool:
      return (v.fixed[static_cast<size_t>(a)] != 0) < (v.fixed[static_cast<size_t>(b)] != 0);
    case StatOrder::Kind::I32:
      return fixed(int32_t{});
    case StatOrder::Kind::I64:
      return fixed(int64_t{});
    case StatOrder::Kind::U32:
      return fixed(uint32_t{});
    case StatOrder::Kind::U64:
      return fixed(uint64_t{});
    case StatOrder::Kind::F32:
      return fixed(float{});
    case StatOrder::Kind::F64:
      return fixed(double{});
    case StatOrder::Kind::Bytes: {
      const std::string_view x = value_bytes(v, a), y = value_bytes(v, b);
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
        return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
      });
    }
    default:
      return false;
  }
}

// The least and greatest values at positions `min` and `max` into `s`.
void set_bounds(const LeafColumn& column, const StatOrder& order, const ValueBuffer& values, int64_t min, int64_t max,
                Statistics& s) {
  s.min_value = std::string(value_bytes(values, min));
  s.max_value = std::string(value_bytes(values, max));
  if (order.kind == StatOrder::Kind::Bool) {
    s.min_value = std::string(1, values.fixed[static_cast<size_t>(min)] ? '\1' : '\0');
    s.max_value = std::string(1, values.fixed[static_cast<size_t>(max)] ? '\1' : '\0');
  }
  // A fixed-length value cannot be cut without changing its length:
  // values longer than the cap keep no minimum or maximum.
  if (column.type == PhysicalType::FIXED_LEN_BYTE_ARRAY &&
      static_cast<size_t>(column.type_length) > kMaxStatisticBytes) {
    s.min_value.reset();
    s.max_value.reset();
  }
  if (column.type == PhysicalType::BYTE_ARRAY && order.kind == StatOrder::Kind::Bytes) {
    s.is_min_value_exact = s.min_value->size() <= kMaxStatisticBytes;
    s.is_max_value_exact = s.max_value->size() <= kMaxStatisticBytes;
    if (!*s.is_min_value_exact) s.min_value = truncated_min(*s.min_value);
    if (!*s.is_max_value_exact) {
      s.max_value = truncated_max(*s.max_value);
      if (!s.max_value) s.is_max_value_exact.reset();
    }
  }
}

// The least and greatest of values [begin, begin + count) into `s`
// (nothing where the column keeps no order or no value counts); `at`, when
// given, receives their positions.
void fill_bounds(const LeafColumn& column, const SchemaElement& element, const ValueBuffer& values, int64_t begin,
                 int64_t count, Statistics& s, std::pair<int64_t, int64_t>* at = nullptr) {
  const StatOrder order = stat_order(column, element);
  if (order.kind == StatOrder::Kind::None) return;
  const Extremes extremes = value_extremes(order.kind, values, begin, count);
  if (extremes.min < 0) return;
  if (at) *at = {begin + extremes.min, begin + extremes.max};
  set_bounds(column, order, values, begin + extremes.min, begin + extremes.max, s);
}

}  // namespace

Statistics chunk_statistics(const LeafColumn& column, const SchemaElement& element, const ValueBuffer& values,
                            int64_t nulls) {
  Statistics s;
  s.null_count = nulls;
  fill_bounds(column, element, values, 0, values.count, s);
  return s;
}

Statistics chunk_statistics_among(const LeafColumn& column, const SchemaElement& element, const ValueBuffer& values,
                                  int64_t nulls, const std::vector<int64_t>& candidates) {
  Statistics s;
  s.null_count = nulls;
  const StatOrder order = stat_order(column, element);
  if (order.kind == StatOrder::Kind::None || candidates.empty()) return s;
  // Strictly less, strictly greater: the first of equal values wins, as in
  // a pass over every value.
  int64_t min = candidates[0], max = candidates[0];
  for (int64_t c : candidates) {
    if (value_less(order.kind, values, c, min)) min = c;
    if (value_less(order.kind, values, max, c)) max = c;
  }
  set_bounds(column, order, values, min, max, s);
  return s;
}

std::optional<std::pair<std::string, std::string>> page_bounds(const LeafColumn& column, const SchemaElement& element,
                                                               const ValueBuffer& values, int64_t begin, int64_t end,
                                                               std::pair<int64_t, int64_t>* at) {
  Statistics s;
  fill_bounds(column, element, values, begin, end - begin, s, at);
  if (!s.min_value || !s.max_value) return std::nullopt;
  return std::make_pair(std::move(*s.min_value), std::move(*s.max_value));
}

}  // namespace fw::parquet::detail
