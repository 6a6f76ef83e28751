/*
 * Turns array values into display text through a tree of nodes that mirrors the array's type.
 * ValueFormatter::make walks the type once, picks a node for the array and for its nested arrays,
 * and reports unsupported types and unknown time zones there, so that writing a value has no error
 * to return and just appends to the caller's string. The caller checks the root value for null,
 * while nested nodes check their children before descending. The free functions for dates, times
 * and floats do the leaf formatting and can also be called on their own.
 */
#include "columnar/display.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "columnar/decimal.hpp"
#include "columnar/timezone.hpp"

namespace fw::columnar {

// ---- calendar --------------------------------------------------------------

namespace {
// Pads with zeros on the left up to width but never cuts a longer number. The buffer holds the 20
// digits of the largest 64-bit value.
void append_padded(std::string& out, uint64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const int len = static_cast<int>(r.ptr - buf);
  if (len < width) out.append(static_cast<size_t>(width - len), '0');
  out.append(buf, static_cast<size_t>(len));
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division rounds toward zero, which would put moments just before the epoch on day 0. With
  // a remainder and differing signs the quotient goes one lower: -1 / 86400 gives -1, not 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

void append_date(int64_t days, std::string& out) {
  CivilDate c = civil_from_days(days);
  if (c.year < 0) {
    // The sign is written apart from the digits so that the padding counts digits only: year -5
    // becomes -0005.
    out.push_back('-');
    append_padded(out, static_cast<uint64_t>(-c.year), 4);
  } else {
    if (c.year > 9999) out.push_back('+');
    append_padded(out, static_cast<uint64_t>(c.year), 4);
  }
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
}

void append_time_of_day(int64_t nanos, std::string& out) {
  // Expects a non-negative count, since the parts are cast to unsigned; hours are not wrapped at
  // 24.
  int64_t secs = nanos / 1000000000;
  int64_t frac = nanos % 1000000000;
  append_padded(out, static_cast<uint64_t>(secs / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<uint64_t>((secs / 60) % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<uint64_t>(secs % 60), 2);
  if (frac == 0) return;
  out.push_back('.');
  // Picks the coarsest of milli-, micro- and nanoseconds that loses nothing: 500000000 gives .500,
  // 120000 gives .000120 and 1500 gives .000001500.
  if (frac % 1000000 == 0)
    append_padded(out, static_cast<uint64_t>(frac / 1000000), 3);
  else if (frac % 1000 == 0)
    append_padded(out, static_cast<uint64_t>(frac / 1000), 6);
  else
    append_padded(out, static_cast<uint64_t>(frac), 9);
}

namespace {
void tidy_float_text(char* begin, char* end, std::string& out) {
  std::string_view s(begin, static_cast<size_t>(end - begin));
  // The common case, digits with a point and no exponent, as it is.
  bool point = false, other = false;
  for (const char* p = begin; p < end; ++p) {
    point |= *p == '.';
    // The letters n and i mark nan and inf, and e marks an exponent; those texts need the slower
    // path below.
    other |= *p == 'e' || *p == 'n' || *p == 'i';
  }
  if (point && !other) {
    out.append(begin, static_cast<size_t>(end - begin));
    return;
  }
  // The sign of a NaN is dropped, so both forms show the same text.
  if (s == "nan" || s == "-nan") {
    out += "NaN";
    return;
  }
  if (s == "inf" || s == "-inf") {
    out += s;
    return;
  }
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  out += mant;
  if (e == std::string_view::npos) {
    // A whole number gets .0 so that it still reads as a floating value: 1 becomes 1.0. A mantissa
    // with an exponent is left as it is.
    if (mant.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  out.push_back('e');
  std::string_view ex = s.substr(e + 1);
  // Shortens the exponent that to_chars writes with a sign and at least two digits: 1e+30 becomes
  // 1e30 and 1e-07 becomes 1e-7.
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  bool neg = !ex.empty() && ex[0] == '-';
  if (neg) {
    out.push_back('-');
    ex.remove_prefix(1);
  }
  while (ex.size() > 1 && ex[0] == '0') ex.remove_prefix(1);
  out += ex;
}
}  // namespace

void append_double(double v, std::string& out) {
  char buf[64];
  // Without a format argument to_chars gives the shortest round-trip text, which fits well within
  // the buffer, so the error code is not looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  tidy_float_text(buf, r.ptr, out);
}

void append_float(float v, std::string& out) {
  char buf[64];
  // The float overload matters: 0.1f gives 0.1, whereas widening to double first would give
  // 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  tidy_float_text(buf, r.ptr, out);
}

float half_to_float(uint16_t h) {
  // Exponent 0 holds zero and the subnormals, in steps of 2^-24. Other finite values get the
  // implicit bit 0x400: 0x3c00 has exponent 15 and mantissa 0, so it is 1024 * 2^-10 = 1. The sign
  // is applied last, which keeps -0.
  uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1f, mant = h & 0x3ff;
  float v;
  if (exp == 0)
    v = std::ldexp(static_cast<float>(mant), -24);
  else if (exp == 31)
    v = mant ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
  return sign ? -v : v;
}

uint16_t float_to_half(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000);
  // NaN keeps its sign but loses its payload.
  if (std::isnan(f)) return static_cast<uint16_t>(sign | 0x7e00);
  float a = std::fabs(f);
  // The largest finite half is 65504; 65520 lies midway to the next step, 65536, and the tie
  // rounds to infinity.
  if (a >= 65520.0f) return static_cast<uint16_t>(sign | 0x7c00);
  // Below 2^-14, the smallest normal half. Rounding up to 1024 here gives the bits 0x0400, which
  // is exactly that smallest normal, so no carry step is needed.
  if (a < 6.103515625e-05f) {
    // subnormal: round to nearest multiple of 2^-24
    return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(a * 16777216.0f)));
  }
  int e;
  float m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5,1)
  // Scales the fraction past the leading 1 to ten bits. For 1.0, frexp gives m = 0.5 and e = 1, so
  // mant is 0, exp is 15 and the result is 0x3c00.
  uint32_t mant = static_cast<uint32_t>(std::nearbyint((m * 2.0f - 1.0f) * 1024.0f));
  int exp = e - 1 + 15;
  // Rounding can reach the next power of two: 1.9998 gives 1024, which becomes mantissa 0 with the
  // exponent one higher, that is 2.0.
  if (mant == 1024) {
    mant = 0;
    ++exp;
  }
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7c00);
  return static_cast<uint16_t>(sign | (exp << 10) | mant);
}

// ---- formatter nodes --------------------------------------------------------

struct ValueFormatter::Node {
  virtual ~Node() = default;
  // i is the logical index into `array`.
  virtual void write(int64_t i, std::string& out) const = 0;
  ArrayPtr array;
};

namespace {

using Node = ValueFormatter::Node;
Result<std::shared_ptr<Node>> make_node(const ArrayPtr& a);

template <class T>
struct IntNode : Node {
  void write(int64_t i, std::string& out) const override {
    char buf[24];
    // to_chars writes 8-bit integers as numbers too, where appending them to the string directly
    // would add a character.
    auto r = std::to_chars(buf, buf + sizeof buf, array->values<T>()[i]);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
  }
};

struct BoolNode : Node {
  void write(int64_t i, std::string& out) const override { out += array->bool_value(i) ? "true" : "false"; }
};

struct Float16Node : Node {
  void write(int64_t i, std::string& out) const override {
    append_float(half_to_float(array->values<uint16_t>()[i]), out);
  }
};
struct Float32Node : Node {
  void write(int64_t i, std::string& out) const override { append_float(array->values<float>()[i], out); }
};
struct Float64Node : Node {
  void write(int64_t i, std::string& out) const override { append_double(array->values<double>()[i], out); }
};

struct DecimalNode : Node {
  // Bytes per value; make_node sets it from the type's bit width.
  int width = 16;
  void write(int64_t i, std::string& out) const override {
    // Reads the raw buffer, so the array's offset has to be added by hand.
    append_decimal(array->buffers[1]->data + (array->offset + i) * width, width, array->type->scale, out);
  }
};

struct Date32Node : Node {
  void write(int64_t i, std::string& out) const override { append_date(array->values<int32_t>()[i], out); }
};
struct Date64Node : Node {
  void write(int64_t i, std::string& out) const override {
    // Milliseconds to days, rounded down: -1 ms belongs to 1969-12-31.
    append_date(floor_div(array->values<int64_t>()[i], 86400000), out);
  }
};

struct TimeNode : Node {
  void write(int64_t i, std::string& out) const override {
    int64_t v = array->type->id == TypeId::Time32 ? array->values<int32_t>()[i] : array->values<int64_t>()[i];
    int64_t per = units_per_second(array->type->unit);
    int64_t nanos = v * (1000000000 / per);
    // A value outside one day is no clock time and is written as its raw number in the array's own
    // unit.
    if (nanos < 0 || nanos >= 86400LL * 1000000000) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, r.ptr);
      return;
    }
    append_time_of_day(nanos, out);
  }
};

// Appends the civil date-time of `secs` since the epoch plus `nanos`.
void append_datetime(int64_t secs, int64_t nanos, std::string& out) {
  // Rounding down keeps the second of the day within 0..86399: secs = -1 gives day -1 and 86399,
  // written 1969-12-31T23:59:59.
  int64_t days = floor_div(secs, 86400);
  int64_t sod = secs - days * 86400;
  append_date(days, out);
  out.push_back('T');
  append_time_of_day(sod * 1000000000 + nanos, out);
}

struct TimestampNode : Node {
  // Null when the type has no time zone; the text then carries no offset.
  std::shared_ptr<const TimeZone> zone;
  void write(int64_t i, std::string& out) const override {
    int64_t v = array->values<int64_t>()[i];
    int64_t per = units_per_second(array->type->unit);
    // Rounding down keeps nanos non-negative, as append_time_of_day needs: -500 ms becomes second
    // -1 plus 500000000 ns.
    int64_t secs = floor_div(v, per);
    int64_t nanos = (v - secs * per) * (1000000000 / per);
    if (!zone) {
      append_datetime(secs, nanos, out);
      return;
    }
    // Looked up for each value, as a zone's offset can change over the year. The lookup takes the
    // unshifted seconds; only the printed date-time is moved.
    int32_t offset = zone->offset_at(secs);
    append_datetime(secs + offset, nanos, out);
    append_utc_offset(offset, out);
  }
};

struct DurationNode : Node {
  void write(int64_t i, std::string& out) const override {
    int64_t v = array->values<int64_t>()[i];
    int64_t per = units_per_second(array->type->unit);
    bool neg = v < 0;
    // Negates in unsigned arithmetic, because the lowest int64 has no positive counterpart and
    // negating it signed would overflow.
    uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    uint64_t secs = mag / static_cast<uint64_t>(per);
    uint64_t frac = mag % static_cast<uint64_t>(per);
    out += "PT";
    if (neg) out.push_back('-');
    append_padded(out, secs, 1);
    if (frac) {
      std::string f;
      // The fraction is padded to the unit's width before trailing zeros go: 1500 ms leaves 500
      // and prints PT1.5S, and 1050 ms leaves 050 and prints PT1.05S. In whole seconds there is
      // never a fraction.
      int digits = per == 1000 ? 3 : per == 1000000 ? 6 : 9;
      append_padded(f, frac, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      out.push_back('.');
      out += f;
    }
    out.push_back('S');
  }
};

struct IntervalNode : Node {
  void write(int64_t i, std::string& out) const override {
    const uint8_t* p = array->buffers[1]->data;
    int32_t months = 0, days = 0;
    int64_t nanos = 0;
    // Each unit has its own slot size, 4, 8 or 16 bytes, with the parts packed in the order they
    // are copied. Parts that a unit lacks stay zero and are still written.
    switch (array->type->interval) {
      case IntervalUnit::YearMonth:
        std::memcpy(&months, p + (array->offset + i) * 4, 4);
        break;
      case IntervalUnit::DayTime: {
        int32_t ms;
        std::memcpy(&days, p + (array->offset + i) * 8, 4);
        std::memcpy(&ms, p + (array->offset + i) * 8 + 4, 4);
        nanos = static_cast<int64_t>(ms) * 1000000;
        break;
      }
      case IntervalUnit::MonthDayNano:
        std::memcpy(&months, p + (array->offset + i) * 16, 4);
        std::memcpy(&days, p + (array->offset + i) * 16 + 4, 4);
        std::memcpy(&nanos, p + (array->offset + i) * 16 + 8, 8);
        break;
    }
    // Months, days and seconds each keep their own sign and are not carried into one another,
    // since a month has no fixed number of days. 14 months, 3 days and 1500000000 ns give 14 mons
    // 3 days 1.5 secs.
    out += std::to_string(months) + " mons " + std::to_string(days) + " days ";
    bool neg = nanos < 0;
    uint64_t mag = neg ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
    if (neg) out.push_back('-');
    out += std::to_string(mag / 1000000000);
    if (mag % 1000000000) {
      std::string f;
      append_padded(f, mag % 1000000000, 9);
      while (!f.empty() && f.back() == '0') f.pop_back();
      out.push_back('.');
      out += f;
    }
    out += " secs";
  }
};

struct StringNode : Node {
  void write(int64_t i, std::string& out) const override { out += array->view(i); }
};

void append_hex(std::string_view bytes, std::string& out) {
  static const char* digits = "0123456789abcdef";
  // The loop variable is unsigned so that bytes from 0x80 up give an index of 0 to 15 after the
  // shift.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
}

struct BinaryNode : Node {
  void write(int64_t i, std::string& out) const override { append_hex(array->view(i), out); }
};
struct FixedBinaryNode : Node {
  void write(int64_t i, std::string& out) const override { append_hex(array->fixed_view(i), out); }
};

struct ListNode : Node {
  std::shared_ptr<Node> child;
  void write(int64_t i, std::string& out) const override {
    auto [b, e] = array->list_range(i);
    out.push_back('[');
    for (int64_t k = b; k < e; ++k) {
      if (k > b) out += ", ";
      // The separator is already out, so a null element leaves a visible gap: [1, , 3].
      if (child->array->is_valid(k)) child->write(k, out);
    }
    out.push_back(']');
  }
};

struct StructNode : Node {
  std::vector<std::shared_ptr<Node>> children;
  void write(int64_t i, std::string& out) const override {
    out.push_back('{');
    for (size_t c = 0; c < children.size(); ++c) {
      if (c) out += ", ";
      out += array->type->children[c]->name;
      out += ": ";
      // The children are not sliced along with the struct, so the struct's own offset is added to
      // reach their row.
      int64_t k = array->offset + i;
      if (children[c]->array->is_valid(k)) children[c]->write(k, out);
    }
    out.push_back('}');
  }
};

struct MapNode : Node {
  // value stays null when the entries have no value column or one of type Null; the key is then
  // followed by nothing.
  std::shared_ptr<Node> key, value;
  void write(int64_t i, std::string& out) const override {
    auto [b, e] = array->list_range(i);
    const ArrayData& entries = *array->children[0];
    out.push_back('{');
    for (int64_t k = b; k < e; ++k) {
      if (k > b) out += ", ";
      // The entries struct can have an offset of its own, on top of the range taken from the map.
      int64_t idx = entries.offset + k;
      if (key->array->is_valid(idx)) key->write(idx, out);
      out += ": ";
      if (value && value->array->is_valid(idx)) value->write(idx, out);
    }
    out.push_back('}');
  }
};

struct DictionaryNode : Node {
  std::shared_ptr<Node> values;
  void write(int64_t i, std::string& out) const override {
    int64_t key = 0;
    switch (array->type->index_type->id) {
      case TypeId::Int8:
        key = array->values<int8_t>()[i];
        break;
      case TypeId::UInt8:
        key = array->values<uint8_t>()[i];
        break;
      case TypeId::Int16:
        key = array->values<int16_t>()[i];
        break;
      case TypeId::UInt16:
        key = array->values<uint16_t>()[i];
        break;
      case TypeId::Int32:
        key = array->values<int32_t>()[i];
        break;
      case TypeId::UInt32:
        key = array->values<uint32_t>()[i];
        break;
      default:
        // Takes Int64 and UInt64 indices; an unsigned key too large for int64 turns negative and
        // fails the range check below.
        key = array->values<int64_t>()[i];
        break;
    }
    // A key outside the dictionary, or one that points at a null entry, writes nothing.
    if (key >= 0 && key < values->array->length && values->array->is_valid(key)) values->write(key, out);
  }
};

template <class N>
std::shared_ptr<Node> leaf(const ArrayPtr& a) {
  auto n = std::make_shared<N>();
  n->array = a;
  return n;
}

Result<std::shared_ptr<Node>> make_node(const ArrayPtr& a) {
  switch (a->type->id) {
    case TypeId::Null:
      // Fails only for a Null array reached directly; list, struct and map cases test for Null
      // children first, so that one such column does not make the whole value unformattable.
      return fail("no text form for Null");
    case TypeId::Boolean:
      return leaf<BoolNode>(a);
    case TypeId::Int8:
      return leaf<IntNode<int8_t>>(a);
    case TypeId::Int16:
      return leaf<IntNode<int16_t>>(a);
    case TypeId::Int32:
      return leaf<IntNode<int32_t>>(a);
    case TypeId::Int64:
      return leaf<IntNode<int64_t>>(a);
    case TypeId::UInt8:
      return leaf<IntNode<uint8_t>>(a);
    case TypeId::UInt16:
      return leaf<IntNode<uint16_t>>(a);
    case TypeId::UInt32:
      return leaf<IntNode<uint32_t>>(a);
    case TypeId::UInt64:
      return leaf<IntNode<uint64_t>>(a);
    case TypeId::Float16:
      return leaf<Float16Node>(a);
    case TypeId::Float32:
      return leaf<Float32Node>(a);
    case TypeId::Float64:
      return leaf<Float64Node>(a);
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      auto n = std::make_shared<DecimalNode>();
      n->array = a;
      n->width = bit_width(*a->type) / 8;
      return std::shared_ptr<Node>(n);
    }
    case TypeId::Date32:
      return leaf<Date32Node>(a);
    case TypeId::Date64:
      return leaf<Date64Node>(a);
    case TypeId::Time32:
    case TypeId::Time64:
      return leaf<TimeNode>(a);
    case TypeId::Timestamp: {
      auto n = std::make_shared<TimestampNode>();
      n->array = a;
      if (a->type->timezone) {
        auto zone = TimeZone::find(*a->type->timezone);
        // Failing here spares the write path a lookup error, and the zone is resolved once for the
        // whole array.
        if (!zone) return fail("unknown time zone " + *a->type->timezone);
        n->zone = std::move(zone);
      }
      return std::shared_ptr<Node>(n);
    }
    case TypeId::Duration:
      return leaf<DurationNode>(a);
    case TypeId::Interval:
      return leaf<IntervalNode>(a);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return leaf<StringNode>(a);
    case TypeId::Binary:
    case TypeId::LargeBinary:
      return leaf<BinaryNode>(a);
    case TypeId::FixedSizeBinary:
      return leaf<FixedBinaryNode>(a);
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      auto n = std::make_shared<ListNode>();
      n->array = a;
      if (a->children[0]->type->id == TypeId::Null) {
        n->child = leaf<StringNode>(a->children[0]);  // never called: all null
      } else {
        FW_TRY(n->child, make_node(a->children[0]));
      }
      return std::shared_ptr<Node>(n);
    }
    case TypeId::Struct: {
      auto n = std::make_shared<StructNode>();
      n->array = a;
      for (const auto& c : a->children) {
        if (c->type->id == TypeId::Null) {
          // A placeholder that is not written from, since its values are all null. It keeps
          // children in step with the field names, which StructNode looks up by the same index.
          n->children.push_back(leaf<StringNode>(c));
          continue;
        }
        FW_TRY(auto child, make_node(c));
        n->children.push_back(std::move(child));
      }
      return std::shared_ptr<Node>(n);
    }
    case TypeId::Map: {
      auto n = std::make_shared<MapNode>();
      n->array = a;
      const ArrayPtr& entries = a->children[0];
      // Keys are the first child of the entries struct and values the second.
      if (entries->children.empty()) return fail("map without keys");
      FW_TRY(n->key, make_node(entries->children[0]));
      if (entries->children.size() > 1 && entries->children[1]->type->id != TypeId::Null) {
        FW_TRY(n->value, make_node(entries->children[1]));
      }
      return std::shared_ptr<Node>(n);
    }
    case TypeId::Dictionary: {
      auto n = std::make_shared<DictionaryNode>();
      n->array = a;
      if (!a->dictionary) return fail("dictionary without values");
      // Built over the dictionary's values rather than the indices, so values of a nested type
      // work as well.
      FW_TRY(n->values, make_node(a->dictionary));
      return std::shared_ptr<Node>(n);
    }
  }
  return fail("unsupported type");
}

}  // namespace

Result<ValueFormatter> ValueFormatter::make(const ArrayPtr& array) {
  FW_TRY(auto node, make_node(array));
  ValueFormatter f;
  f.root_ = std::move(node);
  return f;
}

// Needs a formatter that came from make, since a default-constructed one has no root, and an index
// within the array.
void ValueFormatter::write(int64_t i, std::string& out) const { root_->write(i, out); }

std::optional<std::string> value_text(const ArrayPtr& array, int64_t i) {
  if (!array || i >= array->length || array->is_null(i)) return std::nullopt;
  // Builds a whole node tree for a single value; to write many values of one array, make one
  // ValueFormatter and reuse it.
  auto f = ValueFormatter::make(array);
  if (!f) return std::nullopt;
  return f->text(i);
}

}  // namespace fw::columnar
