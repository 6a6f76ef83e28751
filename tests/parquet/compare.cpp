/*
 * Compares two record batches cell by cell and describes the first difference in words.
 * first_difference checks the shapes and then asks same_value about each pair of cells. same_value
 * allows for two readers choosing different types for the same data: it tries one family of types
 * after another, and the small readers above it return nullopt for a type outside their family,
 * which passes the pair on to the next test. Lists and structs call same_value again for their
 * parts, and each level puts its position in front of the inner message.
 */
#include "compare.hpp"

#include <cmath>
#include <cstring>

#include "columnar/compute.hpp"
#include "columnar/decimal.hpp"
#include "columnar/display.hpp"

namespace fw::test {

namespace col = fw::columnar;
using col::ArrayData;
using col::TypeId;

namespace {

// The 128-bit result holds the full range of both Int64 and UInt64, so signed and unsigned values
// compare by their number; the largest UInt64 does not equal -1.
std::optional<__int128> as_integer(const ArrayData& a, int64_t i) {
  switch (a.type->id) {
    case TypeId::Int8:
      return a.values<int8_t>()[i];
    case TypeId::Int16:
      return a.values<int16_t>()[i];
    case TypeId::Int32:
      return a.values<int32_t>()[i];
    case TypeId::Int64:
      return a.values<int64_t>()[i];
    case TypeId::UInt8:
      return a.values<uint8_t>()[i];
    case TypeId::UInt16:
      return a.values<uint16_t>()[i];
    case TypeId::UInt32:
      return a.values<uint32_t>()[i];
    case TypeId::UInt64:
      return a.values<uint64_t>()[i];
    default:
      return std::nullopt;
  }
}

std::optional<double> as_double(const ArrayData& a, int64_t i) {
  switch (a.type->id) {
    case TypeId::Float16:
      // Half floats are stored as raw 16-bit patterns and need converting, not a cast.
      return col::half_to_float(a.values<uint16_t>()[i]);
    case TypeId::Float32:
      return a.values<float>()[i];
    case TypeId::Float64:
      return a.values<double>()[i];
    default:
      return std::nullopt;
  }
}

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
  // Reached only for a value outside the four enumerators.
  return 1;
}

// A point in time as (value, units per second).
std::optional<std::pair<__int128, int64_t>> as_instant(const ArrayData& a, int64_t i) {
  // The result does not carry the type, so a Date32 of 1 equals a Timestamp of 86400 seconds. Time
  // zones are not looked at.
  switch (a.type->id) {
    case TypeId::Timestamp:
      return std::make_pair(static_cast<__int128>(a.values<int64_t>()[i]), per_second(a.type->unit));
    case TypeId::Date32:
      // Widening comes before the multiplication, because day 30000 times 86400 is already too
      // large for 32 bits.
      return std::make_pair(static_cast<__int128>(a.values<int32_t>()[i]) * 86400, int64_t{1});
    case TypeId::Date64:
      return std::make_pair(static_cast<__int128>(a.values<int64_t>()[i]), int64_t{1000});
    case TypeId::Time32:
      return std::make_pair(static_cast<__int128>(a.values<int32_t>()[i]), per_second(a.type->unit));
    case TypeId::Time64:
      return std::make_pair(static_cast<__int128>(a.values<int64_t>()[i]), per_second(a.type->unit));
    default:
      return std::nullopt;
  }
}

// Text and binary count as one family, so a Utf8 cell equals a Binary cell with the same bytes.
std::optional<std::string> as_bytes(const ArrayData& a, int64_t i) {
  switch (a.type->id) {
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      return std::string(a.view(i));
    case TypeId::FixedSizeBinary:
      return std::string(a.fixed_view(i));
    default:
      return std::nullopt;
  }
}

std::string uuid_text(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t k = 0; k < b.size(); ++k) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, so 16 bytes become 36
    // characters.
    if (k == 4 || k == 6 || k == 8 || k == 10) out.push_back('-');
    // Without the cast a byte from 0x80 up could be negative where char is signed, and would index
    // before the table.
    out.push_back(d[static_cast<unsigned char>(b[k]) >> 4]);
    out.push_back(d[static_cast<unsigned char>(b[k]) & 15]);
  }
  return out;
}

std::string text_of(const col::ArrayPtr& a, int64_t i) {
  auto t = col::value_text(a, i);
  return t ? *t : std::string("null");
}

// Returning false lets a caller record the reason and leave in one statement; why may be null.
bool fail_with(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

}  // namespace

// Rows i and j must be in range. why is written only when the answer is false.
bool same_value(const col::ArrayPtr& a_in, int64_t i, const col::ArrayPtr& b_in, int64_t j, std::string* why) {
  col::ArrayPtr a = a_in, b = b_in;
  // One row is cut out before decoding, so the whole column is not expanded for each cell, and the
  // index becomes 0. This precedes the null test so that the decoded value is what gets tested.
  if (a->type->id == TypeId::Dictionary) return same_value(col::decode_dictionary(col::slice(a, i, 1)), 0, b, j, why);
  if (b->type->id == TypeId::Dictionary) return same_value(a, i, col::decode_dictionary(col::slice(b, j, 1)), 0, why);
  bool na = a->is_null(i), nb = b->is_null(j);
  if (na || nb) {
    // Two nulls are equal whatever the types of their columns.
    if (na && nb) return true;
    return fail_with(why, "null vs " + (na ? text_of(b, j) : text_of(a, i)));
  }
  const ArrayData& x = *a;
  const ArrayData& y = *b;
  auto mismatch = [&]() {
    return fail_with(
        why, text_of(a, i) + " (" + x.type->to_string() + ") vs " + text_of(b, j) + " (" + y.type->to_string() + ")");
  };
  // A Boolean matches only a Boolean; the integer 1 does not stand for true.
  if (x.type->id == TypeId::Boolean || y.type->id == TypeId::Boolean) {
    if (x.type->id != y.type->id) return mismatch();
    return x.bool_value(i) == y.bool_value(j) ? true : mismatch();
  }
  if (auto xi = as_integer(x, i)) {
    if (auto yi = as_integer(y, j)) return *xi == *yi ? true : mismatch();
    // The integer is rounded to a double here, so 9007199254740993 equals the double
    // 9007199254740992.
    if (auto yd = as_double(y, j)) return static_cast<double>(*xi) == *yd ? true : mismatch();
    return mismatch();
  }
  if (auto xd = as_double(x, i)) {
    std::optional<double> yd = as_double(y, j);
    if (!yd) {
      if (auto yi = as_integer(y, j)) yd = static_cast<double>(*yi);
    }
    if (!yd) return mismatch();
    // NaN never equals itself under ==, so a pair of NaNs needs its own test.
    if (std::isnan(*xd) && std::isnan(*yd)) return true;
    if (*xd == *yd) return true;
    // One side may be single precision.
    if (static_cast<float>(*xd) == static_cast<float>(*yd)) return true;
    return mismatch();
  }
  if (col::is_decimal(x.type->id) || col::is_decimal(y.type->id)) {
    if (col::is_decimal(x.type->id) && col::is_decimal(y.type->id)) {
      // The raw buffer knows nothing of slicing, so the width in bytes and the array's offset are
      // applied by hand below.
      int wx = col::bit_width(*x.type) / 8, wy = col::bit_width(*y.type) / 8;
      double dx = col::decimal_to_double(x.buffers[1]->data + (x.offset + i) * wx, wx, x.type->scale);
      double dy = col::decimal_to_double(y.buffers[1]->data + (y.offset + j) * wy, wy, y.type->scale);
      // With equal scales the printed digits decide, which is exact. With different scales, such
      // as 1.50 and 1.500, the doubles may differ by 1e-9, or by that share of the value once it
      // exceeds 1: at 5000000 the margin is 0.005.
      if (x.type->scale == y.type->scale) return text_of(a, i) == text_of(b, j) ? true : mismatch();
      return std::fabs(dx - dy) <= 1e-9 * std::max(1.0, std::fabs(dx)) ? true : mismatch();
    }
    // A wide decimal read as a double by the other side.
    const ArrayData& d = col::is_decimal(x.type->id) ? x : y;
    int64_t k = col::is_decimal(x.type->id) ? i : j;
    auto other = col::is_decimal(x.type->id) ? as_double(y, j) : as_double(x, i);
    if (!other) return mismatch();
    int w = col::bit_width(*d.type) / 8;
    double dv = col::decimal_to_double(d.buffers[1]->data + (d.offset + k) * w, w, d.type->scale);
    return std::fabs(dv - *other) <= 1e-9 * std::max(1.0, std::fabs(dv)) ? true : mismatch();
  }
  if (auto xt = as_instant(x, i)) {
    auto yt = as_instant(y, j);
    if (!yt) return mismatch();
    // Compare at the coarser unit of the two.
    int64_t coarse = std::min(xt->second, yt->second);
    // C++ division cuts toward zero, which is wrong for times before 1970. -1500 ms must become -2
    // s, not -1; the divisor here is always positive.
    auto floor_div = [](__int128 v, __int128 d) {
      __int128 q = v / d;
      if ((v % d != 0) && (v < 0)) --q;
      return q;
    };
    __int128 vx = floor_div(xt->first, xt->second / coarse);
    __int128 vy = floor_div(yt->first, yt->second / coarse);
    return vx == vy ? true : mismatch();
  }
  if (x.type->id == TypeId::Interval && y.type->id == TypeId::Interval) {
    return text_of(a, i) == text_of(b, j) ? true : mismatch();
  }
  if (auto xs = as_bytes(x, i)) {
    auto ys = as_bytes(y, j);
    if (!ys) return mismatch();
    if (*xs == *ys) return true;
    // A UUID as 16 bytes on one side and as text on the other.
    if (xs->size() == 16 && ys->size() == 36 && uuid_text(*xs) == *ys) return true;
    if (ys->size() == 16 && xs->size() == 36 && uuid_text(*ys) == *xs) return true;
    return mismatch();
  }
  // A map is treated as a list of its entries, so their order counts. The kinds of list may differ
  // between the sides.
  bool x_list = x.type->id == TypeId::List || x.type->id == TypeId::LargeList || x.type->id == TypeId::Map ||
                x.type->id == TypeId::FixedSizeList;
  bool y_list = y.type->id == TypeId::List || y.type->id == TypeId::LargeList || y.type->id == TypeId::Map ||
                y.type->id == TypeId::FixedSizeList;
  if (x_list && y_list) {
    auto [xb, xe] = x.list_range(i);
    auto [yb, ye] = y.list_range(j);
    // Equal lengths are settled first, so the loop stays inside both ranges.
    if (xe - xb != ye - yb)
      return fail_with(why, "lists of different lengths: " + text_of(a, i) + " vs " + text_of(b, j));
    for (int64_t k = 0; k < xe - xb; ++k) {
      std::string inner;
      if (!same_value(x.children[0], xb + k, y.children[0], yb + k, &inner))
        return fail_with(why, "element " + std::to_string(k) + ": " + inner);
    }
    return true;
  }
  if (x.type->id == TypeId::Struct && y.type->id == TypeId::Struct) {
    // Fields are paired by position; their names are not compared, and x's name is used in the
    // message.
    if (x.children.size() != y.children.size()) return mismatch();
    for (size_t c = 0; c < x.children.size(); ++c) {
      std::string inner;
      // The children are not sliced along with the struct, so the parent's offset is added to the
      // row.
      if (!same_value(x.children[c], x.offset + i, y.children[c], y.offset + j, &inner))
        return fail_with(why, "field " + x.type->children[c]->name + ": " + inner);
    }
    return true;
  }
  // Reached when the two types share no family, such as a list against a struct.
  return mismatch();
}

// An empty result means no difference was found. Columns are paired by position and walked one
// after another, so the first difference is the topmost in the leftmost differing column.
std::string first_difference(const col::RecordBatch& ours, const col::RecordBatch& theirs) {
  if (ours.columns.size() != theirs.columns.size())
    return "column counts differ: " + std::to_string(ours.columns.size()) + " vs " +
           std::to_string(theirs.columns.size());
  if (ours.num_rows != theirs.num_rows)
    return "row counts differ: " + std::to_string(ours.num_rows) + " vs " + std::to_string(theirs.num_rows);
  for (size_t c = 0; c < ours.columns.size(); ++c) {
    const auto& a = ours.columns[c];
    const auto& b = theirs.columns[c];
    // A column of type Null matches a column of another type as long as that one holds no valid
    // row.
    if (a->type->id == TypeId::Null) {
      for (int64_t r = 0; r < b->length; ++r)
        if (b->is_valid(r)) return "column " + ours.schema->fields[c]->name + " is null here but not there";
      continue;
    }
    for (int64_t r = 0; r < ours.num_rows; ++r) {
      std::string why;
      if (!same_value(a, r, b, r, &why))
        return "column " + ours.schema->fields[c]->name + " row " + std::to_string(r) + ": " + why;
    }
  }
  return "";
}

}  // namespace fw::test
