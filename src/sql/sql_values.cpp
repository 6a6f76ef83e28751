/*
 * Turns DuckDB result vectors into text, size estimates and column descriptions. A vector is first
 * read into a tree of Node, which holds type details and pointers into DuckDB's memory; put_value
 * then walks that tree for one row and writes into an Out, which stops accepting characters once
 * its budget is spent. ResultBatch owns a data chunk, and its render and cell, like vector_text,
 * keep one order: build the node, test the row for NULL, test `unsupported`, then write.
 * node_bytes walks the same tree to size a new batch. Nodes and string views borrow from the
 * vector, so they must not outlive its chunk.
 */
#include "sql/sql_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/ascii.hpp"
#include "base/civil_date.hpp"
#include "columnar/c_data.hpp"
#include "viewer/page.hpp"

namespace fw::sql {

namespace {

// ---- text output with a character budget --------------------------------

// Collects at most limit + 1 characters, so that the caller can tell a text
// of exactly `limit` characters from a longer one without rendering all of a
// huge value.
class Out {
 public:
  // The limit must stay below SIZE_MAX: put compares against limit + 1, which would wrap to 0 and
  // refuse the first character.
  explicit Out(size_t limit) : limit_(limit) {}

  // Turns true only when a character past limit + 1 is offered, not when the budget is exactly
  // used up. Loops over long values poll it to stop early; puts made after that are ignored, so
  // closing brackets need no check of their own.
  bool full() const { return full_; }

  // Copies byte by byte until the budget is spent. With a limit of 3, "abcdef" leaves "abcd" in
  // the buffer: the "d" proves that the text is too long, and the "e" sets full_.
  void put(std::string_view s) {
    if (full_) return;
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "é" is two
      // bytes but one character. This also lets put_quoted pass a string one byte at a time
      // without splitting a character at the limit.
      if ((b & 0xC0) != 0x80) {
        if (chars_ == limit_ + 1) {
          full_ = true;
          return;
        }
        ++chars_;
      }
      text_.push_back(static_cast<char>(b));
    }
  }
  void put(char c) { put(std::string_view(&c, 1)); }

  // The text cut to the limit, and whether it was cut.
  std::string take(bool& cut) {
    // The buffer holds at most one character more than the limit, and that extra one is what makes
    // the cut detectable. The string is moved out, so an Out serves for one value.
    cut = viewer::truncate_chars(text_, limit_);
    return std::move(text_);
  }

 private:
  size_t limit_;
  size_t chars_ = 0;
  bool full_ = false;
  std::string text_;
};

// ---- the shape of a vector ----------------------------------------------

// Everything needed to render the values of one vector, read once per
// render so that the per-value work touches only memory.
struct Node {
  // Selects the reading of `data` in put_value and node_bytes; a wrong pairing would read slots at
  // the wrong width.
  duckdb_type type = DUCKDB_TYPE_INVALID;
  duckdb_type storage = DUCKDB_TYPE_INVALID;  // DECIMAL and ENUM: the integer type that holds them
  // DECIMAL: the number of digits after the point.
  uint8_t scale = 0;
  // ARRAY: the fixed number of elements per row; the elements of row r start at slot r *
  // array_size of the child.
  uint64_t array_size = 0;
  uint64_t list_size = 0;  // LIST/MAP: the slots of the element vector
  // Borrowed from the vector, as is `validity`.
  const void* data = nullptr;
  // One bit per row, set when the value is there; null means that no row is NULL.
  uint64_t* validity = nullptr;
  std::vector<Node> children;      // LIST/MAP/ARRAY: the element; STRUCT: fields; UNION: tag, then members
  std::vector<std::string> names;  // STRUCT fields, UNION members
  // ENUM: the texts by index, copied once so that rows only look them up.
  std::vector<std::string> dictionary;
  std::string unsupported;  // set when the type cannot be rendered: its name
};

// Supplies the names in refusal texts and the fallback type text of result_columns. A type without
// a case gives "UNKNOWN".
const char* type_name(duckdb_type t) {
  switch (t) {
    case DUCKDB_TYPE_BOOLEAN:
      return "BOOLEAN";
    case DUCKDB_TYPE_TINYINT:
      return "TINYINT";
    case DUCKDB_TYPE_SMALLINT:
      return "SMALLINT";
    case DUCKDB_TYPE_INTEGER:
      return "INTEGER";
    case DUCKDB_TYPE_BIGINT:
      return "BIGINT";
    case DUCKDB_TYPE_UTINYINT:
      return "UTINYINT";
    case DUCKDB_TYPE_USMALLINT:
      return "USMALLINT";
    case DUCKDB_TYPE_UINTEGER:
      return "UINTEGER";
    case DUCKDB_TYPE_UBIGINT:
      return "UBIGINT";
    case DUCKDB_TYPE_FLOAT:
      return "FLOAT";
    case DUCKDB_TYPE_DOUBLE:
      return "DOUBLE";
    case DUCKDB_TYPE_TIMESTAMP:
      return "TIMESTAMP";
    case DUCKDB_TYPE_DATE:
      return "DATE";
    case DUCKDB_TYPE_TIME:
      return "TIME";
    case DUCKDB_TYPE_INTERVAL:
      return "INTERVAL";
    case DUCKDB_TYPE_HUGEINT:
      return "HUGEINT";
    case DUCKDB_TYPE_UHUGEINT:
      return "UHUGEINT";
    case DUCKDB_TYPE_VARCHAR:
      return "VARCHAR";
    case DUCKDB_TYPE_BLOB:
      return "BLOB";
    case DUCKDB_TYPE_DECIMAL:
      return "DECIMAL";
    case DUCKDB_TYPE_TIMESTAMP_S:
      return "TIMESTAMP_S";
    case DUCKDB_TYPE_TIMESTAMP_MS:
      return "TIMESTAMP_MS";
    case DUCKDB_TYPE_TIMESTAMP_NS:
      return "TIMESTAMP_NS";
    case DUCKDB_TYPE_ENUM:
      return "ENUM";
    case DUCKDB_TYPE_LIST:
      return "LIST";
    case DUCKDB_TYPE_STRUCT:
      return "STRUCT";
    case DUCKDB_TYPE_MAP:
      return "MAP";
    case DUCKDB_TYPE_ARRAY:
      return "ARRAY";
    case DUCKDB_TYPE_UUID:
      return "UUID";
    case DUCKDB_TYPE_UNION:
      return "UNION";
    case DUCKDB_TYPE_BIT:
      return "BIT";
    case DUCKDB_TYPE_TIME_TZ:
      return "TIME WITH TIME ZONE";
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      return "TIMESTAMP WITH TIME ZONE";
    case DUCKDB_TYPE_BIGNUM:
      return "BIGNUM";
    case DUCKDB_TYPE_SQLNULL:
      return "NULL";
    case DUCKDB_TYPE_TIME_NS:
      return "TIME_NS";
    default:
      return "UNKNOWN";
  }
}

// Copies a string that DuckDB allocated for the caller and gives the original back with
// duckdb_free; null becomes an empty text.
std::string take_c_string(char* s) {
  std::string out = s ? s : "";
  if (s) duckdb_free(s);
  return out;
}

Node build_node(duckdb_vector v);

// Reads the type and the data pointers, then does the same for each child vector. The logical type
// stays the caller's to destroy.
Node build_node(duckdb_vector v, duckdb_logical_type lt) {
  Node n;
  n.type = duckdb_get_type_id(lt);
  n.data = duckdb_vector_get_data(v);
  n.validity = duckdb_vector_get_validity(v);
  switch (n.type) {
    case DUCKDB_TYPE_DECIMAL:
      n.storage = duckdb_decimal_internal_type(lt);
      n.scale = duckdb_decimal_scale(lt);
      break;
    case DUCKDB_TYPE_ENUM: {
      n.storage = duckdb_enum_internal_type(lt);
      uint32_t size = duckdb_enum_dictionary_size(lt);
      n.dictionary.reserve(size);
      for (uint32_t i = 0; i < size; ++i) n.dictionary.push_back(take_c_string(duckdb_enum_dictionary_value(lt, i)));
      break;
    }
    case DUCKDB_TYPE_LIST:
    case DUCKDB_TYPE_MAP:
      // The size of the element vector over all rows, not of one list; list_end uses it as the
      // bound for offsets and lengths.
      n.list_size = duckdb_list_vector_get_size(v);
      // For a MAP the element is a struct whose field 0 is the key and field 1 the value, which
      // put_value relies on.
      n.children.push_back(build_node(duckdb_list_vector_get_child(v)));
      break;
    case DUCKDB_TYPE_ARRAY:
      n.array_size = duckdb_array_type_array_size(lt);
      n.children.push_back(build_node(duckdb_array_vector_get_child(v)));
      break;
    case DUCKDB_TYPE_STRUCT: {
      idx_t count = duckdb_struct_type_child_count(lt);
      for (idx_t i = 0; i < count; ++i) {
        n.names.push_back(take_c_string(duckdb_struct_type_child_name(lt, i)));
        n.children.push_back(build_node(duckdb_struct_vector_get_child(v, i)));
      }
      break;
    }
    case DUCKDB_TYPE_UNION: {
      // Held as a struct: the tag, then one field per member.
      idx_t count = duckdb_union_type_member_count(lt);
      // The tag goes first, so member m sits at children[m + 1] while its name is names[m].
      n.children.push_back(build_node(duckdb_struct_vector_get_child(v, 0)));
      for (idx_t i = 0; i < count; ++i) {
        n.names.push_back(take_c_string(duckdb_union_type_member_name(lt, i)));
        n.children.push_back(build_node(duckdb_struct_vector_get_child(v, i + 1)));
      }
      break;
    }
    case DUCKDB_TYPE_BOOLEAN:
    case DUCKDB_TYPE_TINYINT:
    case DUCKDB_TYPE_SMALLINT:
    case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT:
    case DUCKDB_TYPE_UTINYINT:
    case DUCKDB_TYPE_USMALLINT:
    case DUCKDB_TYPE_UINTEGER:
    case DUCKDB_TYPE_UBIGINT:
    case DUCKDB_TYPE_FLOAT:
    case DUCKDB_TYPE_DOUBLE:
    case DUCKDB_TYPE_TIMESTAMP:
    case DUCKDB_TYPE_DATE:
    case DUCKDB_TYPE_TIME:
    case DUCKDB_TYPE_INTERVAL:
    case DUCKDB_TYPE_HUGEINT:
    case DUCKDB_TYPE_UHUGEINT:
    case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_BLOB:
    case DUCKDB_TYPE_TIMESTAMP_S:
    case DUCKDB_TYPE_TIMESTAMP_MS:
    case DUCKDB_TYPE_TIMESTAMP_NS:
    case DUCKDB_TYPE_UUID:
    case DUCKDB_TYPE_BIT:
    case DUCKDB_TYPE_TIME_TZ:
    case DUCKDB_TYPE_TIMESTAMP_TZ:
    case DUCKDB_TYPE_BIGNUM:
    case DUCKDB_TYPE_SQLNULL:
    case DUCKDB_TYPE_TIME_NS:
      break;
    default:
      // A type added to the list above also needs a case in put_value, or its values come out as
      // empty text instead of a refusal.
      n.unsupported = type_name(n.type);
      break;
  }
  // An unreadable child makes the whole value unreadable, and the name grows outward: a list of
  // such a type is reported as "LIST of UNKNOWN". The first such child gives the name.
  for (const Node& c : n.children)
    if (!c.unsupported.empty() && n.unsupported.empty())
      n.unsupported = std::string(type_name(n.type)) + " of " + c.unsupported;
  return n;
}

// The logical type is needed only while the node is built, since names, scale and dictionary are
// copied out of it; it is therefore destroyed here.
Node build_node(duckdb_vector v) {
  duckdb_logical_type lt = duckdb_vector_get_column_type(v);
  Node n = build_node(v, lt);
  duckdb_destroy_logical_type(&lt);
  return n;
}

bool is_valid(const Node& n, uint64_t row) { return !n.validity || duckdb_validity_row_is_valid(n.validity, row); }

// One past the last element of a list that is there, kept within the
// element vector.
uint64_t list_end(const Node& n, const duckdb_list_entry& e) {
  // An offset at or past the end gives an empty range, and it also keeps the subtraction below
  // from wrapping.
  if (e.offset >= n.list_size) return e.offset;
  // The length is compared with the room left instead of adding first, so a huge length cannot
  // overflow. Offset 6 and length 10 in a vector of 8 slots end at 6 + min(10, 2) = 8.
  return e.offset + std::min(e.length, n.list_size - e.offset);
}

// Reads slot `row` as a T. T must have the width of the vector's physical type, because the row is
// turned into a byte offset with sizeof(T). The copy through memcpy avoids alignment and aliasing
// trouble.
template <class T>
T at(const Node& n, uint64_t row) {
  T v;
  std::memcpy(&v, static_cast<const char*>(n.data) + row * sizeof(T), sizeof(T));
  return v;
}

// The view points into the vector: into the slot itself for short strings, into separate memory
// for longer ones. The slot is therefore reached by pointer, as a view into a local copy would
// dangle.
std::string_view string_at(const Node& n, uint64_t row) {
  auto* s = static_cast<duckdb_string_t*>(const_cast<void*>(n.data)) + row;
  uint32_t len = duckdb_string_t_length(*s);
  // DuckDB keeps strings of up to 12 bytes inside the slot, so the length decides which member of
  // the union may be read.
  if (len <= 12) return {s->value.inlined.inlined, len};
  return {s->value.pointer.ptr, len};
}

// ---- scalar texts ------------------------------------------------------

template <class I>
void put_int(Out& out, I v) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.put(std::string_view(buf, r.ptr - buf));
}

// Fills the buffer from its end, lowest digit first. A 128-bit number has at most 39 digits, so 48
// bytes suffice; zero is handled apart because the loop would write nothing.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  char buf[48];
  int i = sizeof(buf);
  while (v) {
    buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return std::string(buf + i, sizeof(buf) - i);
}

// The upper half carries the sign and the lower half is unsigned, so it must be widened without
// sign extension. Upper -1 with all lower bits set gives -1.
__int128 hugeint_value(const Node& n, uint64_t row) {
  auto h = at<duckdb_hugeint>(n, row);
  return (static_cast<__int128>(h.upper) << 64) | static_cast<__int128>(h.lower);
}

void put_i128(Out& out, __int128 v) {
  if (v < 0) {
    // The smallest __int128 has no positive counterpart, so the magnitude is taken as -(v + 1),
    // then 1 is added in unsigned arithmetic. For -5 this is 4 + 1.
    out.put('-');
    out.put(u128_text(static_cast<unsigned __int128>(-(v + 1)) + 1));
  } else {
    out.put(u128_text(static_cast<unsigned __int128>(v)));
  }
}

// std::to_chars gives the shortest text that reads back to the same value of type F, so a FLOAT
// must not be widened to double first: 0.1f would then show extra digits. nan and inf leave early,
// or they would get ".0" as well.
template <class F>
void put_float(Out& out, F v) {
  if (std::isnan(v)) return out.put("nan");
  if (std::isinf(v)) return out.put(v > 0 ? "inf" : "-inf");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  std::string_view s(buf, r.ptr - buf);
  out.put(s);
  // DuckDB writes integral values with ".0" unless they use an exponent.
  if (s.find_first_of(".e") == std::string_view::npos) out.put(".0");
}

// `v` is the unscaled integer: -5 with scale 2 means -0.05. The digits "5" are padded to scale + 1
// = 3 places, "005", so that one digit remains before the point, which then goes in at 3 - 2 = 1.
void put_decimal(Out& out, __int128 v, uint8_t scale) {
  bool negative = v < 0;
  unsigned __int128 mag = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string digits = u128_text(mag);
  if (scale > 0) {
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  if (negative) out.put('-');
  out.put(digits);
}

// Widens to at least `width` with zeros and does not cut longer numbers, so the year 12345 keeps
// its five digits. The value must not be negative: the zeros would land before the minus sign.
void put_padded(Out& out, int64_t v, int width) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  for (int i = static_cast<int>(r.ptr - buf); i < width; ++i) out.put('0');
  out.put(std::string_view(buf, r.ptr - buf));
}

// Rounds toward minus infinity, where C++ division rounds toward zero. put_timestamp needs this so
// that moments before 1970 fall on the earlier day with a non-negative time of day.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Writes the date; answers whether it lies before year 1 (DuckDB then marks
// it "(BC)" after the date, before any time).
bool put_date_days(Out& out, int64_t days) {
  const auto [y, m, d] = civil_from_days(days);
  bool bc = y <= 0;
  // The calendar here has a year 0, which is 1 BC, so year 0 prints as 0001 and year -43 as 0044.
  put_padded(out, bc ? 1 - y : y, 4);
  out.put('-');
  put_padded(out, m, 2);
  out.put('-');
  put_padded(out, d, 2);
  return bc;
}

// hh:mm:ss with the fraction (of `frac_digits` digits) written without
// trailing zeros, as DuckDB writes times.
void put_time_of_day(Out& out, int64_t units, int64_t units_per_second, int frac_digits) {
  int64_t secs = units / units_per_second;
  int64_t frac = units % units_per_second;
  put_padded(out, secs / 3600, 2);
  out.put(':');
  put_padded(out, (secs / 60) % 60, 2);
  out.put(':');
  put_padded(out, secs % 60, 2);
  if (frac) {
    char buf[16];
    // Filled from the right so that leading zeros stay: 5000 microseconds become "005000", then
    // "005" after the trim.
    for (int i = frac_digits - 1; i >= 0; --i) {
      buf[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = frac_digits;
    while (len > 0 && buf[len - 1] == '0') --len;
    out.put('.');
    out.put(std::string_view(buf, len));
  }
}

void put_timestamp(Out& out, int64_t v, int64_t units_per_second, int frac_digits, bool with_zone) {
  // The two extreme values stand for the infinities and must be caught before the division, or
  // they would print as far-off dates.
  if (v == INT64_MAX) return out.put("infinity");
  if (v == -INT64_MAX) return out.put("-infinity");
  const int64_t per_day = units_per_second * 86400;
  // For -1 microsecond the day is -1 and the rest 86399999999, which gives 1969-12-31
  // 23:59:59.999999.
  int64_t days = floor_div(v, per_day);
  int64_t rest = v - days * per_day;
  bool bc = put_date_days(out, days);
  if (bc) out.put(" (BC)");
  out.put(' ');
  put_time_of_day(out, rest, units_per_second, frac_digits);
  // The stored value is a UTC instant and is written as such, so the offset is fixed; no session
  // time zone is applied.
  if (with_zone) out.put("+00");
}

// Writes only the parts that are needed: 19800 seconds give "+05:30", 3600 give "+01", and 3601
// give "+01:00:01", with the minutes kept so that the seconds are not read as minutes.
void put_offset(Out& out, int32_t offset_seconds) {
  out.put(offset_seconds < 0 ? '-' : '+');
  int32_t a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  put_padded(out, a / 3600, 2);
  if (a % 3600) {
    out.put(':');
    put_padded(out, (a / 60) % 60, 2);
    if (a % 60) {
      out.put(':');
      put_padded(out, a % 60, 2);
    }
  }
}

// Months, days and microseconds are separate quantities and are not carried into one another,
// because months and days vary in length. Fourteen months, one day and -5400000000 microseconds
// give "1 year 2 months 1 day -01:30:00".
void put_interval(Out& out, const duckdb_interval& iv) {
  bool any = false;
  auto part = [&](int64_t v, const char* unit) {
    if (!v) return;
    if (any) out.put(' ');
    put_int(out, v);
    out.put(' ');
    out.put(unit);
    if (v != 1 && v != -1) out.put('s');
    any = true;
  };
  // Division toward zero gives both parts the same sign: -14 months are -1 year and -2 months.
  int64_t years = iv.months / 12;
  part(years, "year");
  part(iv.months - years * 12, "month");
  part(iv.days, "day");
  if (iv.micros) {
    if (any) out.put(' ');
    int64_t us = iv.micros;
    // The sign is written once before the time, and the parts are then taken from the positive
    // amount.
    if (us < 0) {
      out.put('-');
      us = -us;
    }
    const int64_t per_hour = 3600LL * 1000000;
    // Hours take the whole remainder, so an interval can show "100:00:00".
    put_padded(out, us / per_hour, 2);
    us %= per_hour;
    out.put(':');
    put_padded(out, us / 60000000, 2);
    out.put(':');
    put_padded(out, (us / 1000000) % 60, 2);
    int64_t frac = us % 1000000;
    if (frac) {
      char buf[6];
      for (int i = 5; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
      }
      int len = 6;
      while (len > 0 && buf[len - 1] == '0') --len;
      out.put('.');
      out.put(std::string_view(buf, len));
    }
  } else if (!any) {
    // An interval of zero would otherwise be an empty text.
    out.put("00:00:00");
  }
}

// Printable ASCII stays as it is; other bytes, backslashes and quotes become \x and two hex
// digits, so a newline shows as \x0A. The character limit may fall inside such an escape.
void put_blob(Out& out, std::string_view b) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : b) {
    if (out.full()) return;
    if (c >= 32 && c <= 126 && c != '\\' && c != '\'' && c != '"') {
      out.put(static_cast<char>(c));
    } else {
      char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
      out.put(std::string_view(esc, 4));
    }
  }
}

// The first byte holds the number of unused bits at the front of the next one. The bytes 5 and
// 0xF5 have 8 - 5 = 3 real bits, the last three of 11110101, and give "101".
void put_bits(Out& out, std::string_view b) {
  if (b.empty()) return;
  auto padding = static_cast<unsigned char>(b[0]);
  size_t total = (b.size() - 1) * 8;
  for (size_t i = padding; i < total && !out.full(); ++i) {
    auto byte = static_cast<unsigned char>(b[1 + i / 8]);
    out.put((byte >> (7 - i % 8)) & 1 ? '1' : '0');
  }
}

// DuckDB's arbitrary-precision integers: a 3-byte header whose top bit is set
// for positive numbers, then the magnitude big-endian (every byte inverted
// for negative numbers).
void put_bignum(Out& out, std::string_view b) {
  if (b.size() < 3) return out.put("0");
  bool negative = (static_cast<unsigned char>(b[0]) & 0x80) == 0;
  // Nine decimal digits per limb let the number be printed limb by limb, and limb * 256 + carry
  // fits easily in 64 bits.
  std::vector<uint32_t> limbs;  // base 1e9, most significant last
  std::vector<unsigned char> bytes;
  for (size_t i = 3; i < b.size(); ++i) {
    auto c = static_cast<unsigned char>(b[i]);
    bytes.push_back(negative ? static_cast<unsigned char>(~c) : c);
  }
  // Each byte, highest first, multiplies the number so far by 256 and adds itself. The bytes 01 00
  // give 1, then 1 * 256 + 0 = 256.
  for (unsigned char byte : bytes) {
    uint64_t carry = byte;
    for (auto& limb : limbs) {
      uint64_t v = static_cast<uint64_t>(limb) * 256 + carry;
      limb = static_cast<uint32_t>(v % 1000000000);
      carry = v / 1000000000;
    }
    while (carry) {
      limbs.push_back(static_cast<uint32_t>(carry % 1000000000));
      carry /= 1000000000;
    }
  }
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
  if (limbs.empty()) return out.put("0");
  if (negative) out.put('-');
  put_int(out, limbs.back());
  // Limbs below the top one need their leading zeros: 1000000005 is held as 5 and 1, and prints as
  // "1" followed by "000000005".
  for (size_t i = limbs.size() - 1; i-- > 0;) put_padded(out, limbs[i], 9);
}

void put_uuid(Out& out, const duckdb_hugeint& h) {
  // DuckDB stores a UUID with its top bit flipped, so that comparing signed 128-bit integers sorts
  // UUIDs properly; flipping it again restores the first hex digit.
  uint64_t upper = static_cast<uint64_t>(h.upper) ^ (uint64_t{1} << 63);
  uint64_t lower = h.lower;
  static const char* hex = "0123456789abcdef";
  char buf[36];
  int p = 0;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) buf[p++] = '-';
    uint64_t word = i < 16 ? upper : lower;
    // Walks each 64-bit half from its top four bits down: digit 0 uses shift 60, digit 15 shift 0,
    // and digit 16 starts again at 60 in the lower half.
    int shift = 60 - 4 * (i % 16);
    buf[p++] = hex[(word >> shift) & 15];
  }
  out.put(std::string_view(buf, 36));
}

// DuckDB picks the index width by the size of the dictionary, so the slot width must follow
// `storage`.
uint64_t enum_index(const Node& n, uint64_t row) {
  switch (n.storage) {
    case DUCKDB_TYPE_UTINYINT:
      return at<uint8_t>(n, row);
    case DUCKDB_TYPE_USMALLINT:
      return at<uint16_t>(n, row);
    default:
      return at<uint32_t>(n, row);
  }
}

// Reads the unscaled integer at the width DuckDB chose for the precision and widens it to 128
// bits, so that put_decimal needs one form only.
__int128 decimal_value(const Node& n, uint64_t row) {
  switch (n.storage) {
    case DUCKDB_TYPE_SMALLINT:
      return at<int16_t>(n, row);
    case DUCKDB_TYPE_INTEGER:
      return at<int32_t>(n, row);
    case DUCKDB_TYPE_BIGINT:
      return at<int64_t>(n, row);
    default:
      return hugeint_value(n, row);
  }
}

// Strings inside lists, structs and maps are quoted when their text could be
// mistaken for the surrounding syntax, as DuckDB does.
bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  // A missing element is written as a bare NULL, so the string "null" in any case needs quotes to
  // be told apart from it.
  if (ascii_iequal(s, "null")) return true;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  if (space(s.front()) || space(s.back())) return true;
  return s.find_first_of("[]{}(),'\"\\:=") != std::string_view::npos;
}

// Quotes and backslashes get a backslash before them, so it's becomes 'it\'s'. Struct field names
// always pass through here, whether they need quotes or not.
void put_quoted(Out& out, std::string_view s) {
  out.put('\'');
  for (char c : s) {
    if (c == '\'' || c == '\\') out.put('\\');
    out.put(c);
  }
  out.put('\'');
}

void put_value(const Node& n, uint64_t row, Out& out, bool nested);

// Elements of nested values may be NULL at any level, so validity is tested here before the value
// is read; `nested` turns on the quoting of strings.
void put_element(const Node& n, uint64_t row, Out& out) {
  if (!is_valid(n, row)) return out.put("NULL");
  put_value(n, row, out, true);
}

// Writes one value. The caller must have checked that the row is valid and that `unsupported` is
// empty, since the slot of a NULL holds no meaningful data. `nested` affects only VARCHAR and
// passes through a UNION unchanged.
void put_value(const Node& n, uint64_t row, Out& out, bool nested) {
  switch (n.type) {
    case DUCKDB_TYPE_BOOLEAN:
      return out.put(at<bool>(n, row) ? "true" : "false");
    case DUCKDB_TYPE_TINYINT:
      return put_int(out, at<int8_t>(n, row));
    case DUCKDB_TYPE_SMALLINT:
      return put_int(out, at<int16_t>(n, row));
    case DUCKDB_TYPE_INTEGER:
      return put_int(out, at<int32_t>(n, row));
    case DUCKDB_TYPE_BIGINT:
      return put_int(out, at<int64_t>(n, row));
    case DUCKDB_TYPE_UTINYINT:
      return put_int(out, at<uint8_t>(n, row));
    case DUCKDB_TYPE_USMALLINT:
      return put_int(out, at<uint16_t>(n, row));
    case DUCKDB_TYPE_UINTEGER:
      return put_int(out, at<uint32_t>(n, row));
    case DUCKDB_TYPE_UBIGINT:
      return put_int(out, at<uint64_t>(n, row));
    case DUCKDB_TYPE_HUGEINT:
      return put_i128(out, hugeint_value(n, row));
    case DUCKDB_TYPE_UHUGEINT: {
      auto h = at<duckdb_uhugeint>(n, row);
      return out.put(u128_text((static_cast<unsigned __int128>(h.upper) << 64) | h.lower));
    }
    case DUCKDB_TYPE_FLOAT:
      return put_float(out, at<float>(n, row));
    case DUCKDB_TYPE_DOUBLE:
      return put_float(out, at<double>(n, row));
    case DUCKDB_TYPE_DECIMAL:
      return put_decimal(out, decimal_value(n, row), n.scale);
    case DUCKDB_TYPE_VARCHAR: {
      std::string_view s = string_at(n, row);
      if (nested && needs_quotes(s)) return put_quoted(out, s);
      return out.put(s);
    }
    case DUCKDB_TYPE_BLOB:
      return put_blob(out, string_at(n, row));
    case DUCKDB_TYPE_BIT:
      return put_bits(out, string_at(n, row));
    case DUCKDB_TYPE_BIGNUM:
      return put_bignum(out, string_at(n, row));
    case DUCKDB_TYPE_UUID:
      return put_uuid(out, at<duckdb_hugeint>(n, row));
    case DUCKDB_TYPE_DATE: {
      int32_t d = at<int32_t>(n, row);
      if (d == INT32_MAX) return out.put("infinity");
      if (d == -INT32_MAX) return out.put("-infinity");
      if (put_date_days(out, d)) out.put(" (BC)");
      return;
    }
    case DUCKDB_TYPE_TIME:
      return put_time_of_day(out, at<int64_t>(n, row), 1000000, 6);
    case DUCKDB_TYPE_TIME_NS:
      return put_time_of_day(out, at<int64_t>(n, row), 1000000000, 9);
    // One 64-bit word holds the microseconds above bit 24 and, in the low 24 bits, the largest
    // offset minus the real one. Low bits of 57599 therefore mean "+00", and 53999 mean 3600
    // seconds, "+01".
    case DUCKDB_TYPE_TIME_TZ: {
      uint64_t bits = at<uint64_t>(n, row);
      constexpr int32_t kMaxOffset = 16 * 60 * 60 - 1;
      auto micros = static_cast<int64_t>(bits >> 24);
      int32_t offset = kMaxOffset - static_cast<int32_t>(bits & 0xFFFFFF);
      put_time_of_day(out, micros, 1000000, 6);
      return put_offset(out, offset);
    }
    case DUCKDB_TYPE_TIMESTAMP:
      return put_timestamp(out, at<int64_t>(n, row), 1000000, 6, false);
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      return put_timestamp(out, at<int64_t>(n, row), 1000000, 6, true);
    case DUCKDB_TYPE_TIMESTAMP_S:
      return put_timestamp(out, at<int64_t>(n, row), 1, 0, false);
    case DUCKDB_TYPE_TIMESTAMP_MS:
      return put_timestamp(out, at<int64_t>(n, row), 1000, 3, false);
    case DUCKDB_TYPE_TIMESTAMP_NS:
      return put_timestamp(out, at<int64_t>(n, row), 1000000000, 9, false);
    case DUCKDB_TYPE_INTERVAL:
      return put_interval(out, at<duckdb_interval>(n, row));
    case DUCKDB_TYPE_ENUM: {
      uint64_t i = enum_index(n, row);
      // An index outside the dictionary gives an empty text instead of a read past its end.
      return out.put(i < n.dictionary.size() ? std::string_view(n.dictionary[i]) : std::string_view());
    }
    case DUCKDB_TYPE_LIST: {
      auto e = at<duckdb_list_entry>(n, row);
      const uint64_t end = list_end(n, e);
      out.put('[');
      // Elements of all rows share one child vector, and `i` is the slot there, not the position
      // in the list; the comma test therefore compares with the offset.
      for (uint64_t i = e.offset; i < end && !out.full(); ++i) {
        if (i != e.offset) out.put(", ");
        put_element(n.children[0], i, out);
      }
      return out.put(']');
    }
    case DUCKDB_TYPE_ARRAY: {
      out.put('[');
      for (uint64_t i = 0; i < n.array_size && !out.full(); ++i) {
        if (i) out.put(", ");
        // Arrays have no offsets: with size 3, row 2 owns slots 6 to 8.
        put_element(n.children[0], row * n.array_size + i, out);
      }
      return out.put(']');
    }
    case DUCKDB_TYPE_MAP: {
      auto e = at<duckdb_list_entry>(n, row);
      const uint64_t end = list_end(n, e);
      const Node& entry = n.children[0];
      out.put('{');
      for (uint64_t i = e.offset; i < end && !out.full(); ++i) {
        if (i != e.offset) out.put(", ");
        // Key and value are parallel fields of the entry struct, so one slot index serves both.
        put_element(entry.children[0], i, out);
        out.put('=');
        put_element(entry.children[1], i, out);
      }
      return out.put('}');
    }
    case DUCKDB_TYPE_STRUCT: {
      out.put('{');
      for (size_t i = 0; i < n.children.size() && !out.full(); ++i) {
        if (i) out.put(", ");
        put_quoted(out, n.names[i]);
        out.put(": ");
        // The fields of a struct are parallel vectors, so the row number stays the same.
        put_element(n.children[i], row, out);
      }
      return out.put('}');
    }
    case DUCKDB_TYPE_UNION: {
      uint8_t tag = at<uint8_t>(n.children[0], row);
      // Child 0 is the tag, hence the + 1. A tag that names no member writes nothing.
      if (size_t{tag} + 1 >= n.children.size()) return;
      const Node& member = n.children[tag + 1];
      if (!is_valid(member, row)) return out.put("NULL");
      return put_value(member, row, out, nested);
    }
    // Of the types that build_node accepts, only the NULL type has no case above.
    default:
      return;
  }
}

std::string cannot_render(const Node& n) { return "⟨cannot render " + n.unsupported + ": unsupported type⟩"; }

// ---- memory of a piece ----------------------------------------------------

// The bytes a vector of `live.size()` slots holds. `live` marks the slots
// whose row is there at every level above this one: a slot under a NULL row
// (of this vector or of a list, array, struct or union above it) holds
// whatever was there before, so its lengths and offsets are never read.
uint64_t node_bytes(const Node& n, const std::vector<bool>& live) {
  const uint64_t count = live.size();
  const uint64_t validity = (count + 7) / 8;
  // `live` is tested together with the vector's own validity, because a child slot can look valid
  // under a parent that is NULL.
  auto valid = [&](uint64_t i) { return live[i] && is_valid(n, i); };
  switch (n.type) {
    case DUCKDB_TYPE_BOOLEAN:
      return validity + (count + 7) / 8;
    case DUCKDB_TYPE_TINYINT:
    case DUCKDB_TYPE_UTINYINT:
      return validity + count;
    case DUCKDB_TYPE_SMALLINT:
    case DUCKDB_TYPE_USMALLINT:
      return validity + 2 * count;
    case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_UINTEGER:
    case DUCKDB_TYPE_FLOAT:
    case DUCKDB_TYPE_DATE:
      return validity + 4 * count;
    case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_BLOB:
    case DUCKDB_TYPE_BIT:
    case DUCKDB_TYPE_BIGNUM: {
      uint64_t bytes = validity + 4 * (count + 1);
      auto* s = static_cast<const duckdb_string_t*>(n.data);
      for (uint64_t i = 0; i < count; ++i)
        if (valid(i)) bytes += duckdb_string_t_length(s[i]);
      return bytes;
    }
    case DUCKDB_TYPE_HUGEINT:
    case DUCKDB_TYPE_UHUGEINT:
    case DUCKDB_TYPE_UUID:
    case DUCKDB_TYPE_INTERVAL:
      return validity + 16 * count;
    // Counted at full width whatever integer type holds the value.
    case DUCKDB_TYPE_DECIMAL:
      return validity + 16 * count;
    case DUCKDB_TYPE_ENUM:
      return validity + 4 * count;
    case DUCKDB_TYPE_LIST:
    case DUCKDB_TYPE_MAP: {
      // The elements counted are those up to the end of the last list that
      // is there, and only elements of lists that are there are read.
      std::vector<bool> elements(n.list_size, false);
      uint64_t used = 0;
      auto* e = static_cast<const duckdb_list_entry*>(n.data);
      for (uint64_t i = 0; i < count; ++i) {
        if (!valid(i)) continue;
        const uint64_t end = list_end(n, e[i]);
        // list_end keeps these slots inside the element vector, so the marks stay within bounds.
        for (uint64_t j = e[i].offset; j < end; ++j) elements[j] = true;
        used = std::max(used, end);
      }
      // Slots after the last list in use are dropped from the count, while gaps before it stay
      // counted but are not read. Two INTEGER lists of 2 and 3 elements give 1 + 12 + (1 + 20) =
      // 34 bytes.
      elements.resize(used);
      return validity + 4 * (count + 1) + node_bytes(n.children[0], elements);
    }
    case DUCKDB_TYPE_ARRAY: {
      // Elements of NULL arrays take up room in the child, so they are counted, but they stay
      // unmarked and their contents are not read.
      std::vector<bool> elements(count * n.array_size, false);
      for (uint64_t i = 0; i < count; ++i)
        if (valid(i)) std::fill_n(elements.begin() + static_cast<ptrdiff_t>(i * n.array_size), n.array_size, true);
      return validity + node_bytes(n.children[0], elements);
    }
    case DUCKDB_TYPE_STRUCT: {
      std::vector<bool> fields(count);
      for (uint64_t i = 0; i < count; ++i) fields[i] = valid(i);
      uint64_t bytes = validity;
      for (const Node& c : n.children) bytes += node_bytes(c, fields);
      return bytes;
    }
    case DUCKDB_TYPE_UNION: {
      // A member's slot holds a value only in the rows whose tag names it.
      std::vector<bool> rows(count);
      for (uint64_t i = 0; i < count; ++i) rows[i] = valid(i);
      uint64_t bytes = validity + node_bytes(n.children[0], rows);
      // Each member vector has a slot for every row, so fixed-width members count in full; the
      // marks keep string lengths and list offsets of the unused members from being read.
      for (size_t m = 1; m < n.children.size(); ++m) {
        std::vector<bool> member(count);
        for (uint64_t i = 0; i < count; ++i)
          member[i] = rows[i] && is_valid(n.children[0], i) && size_t{at<uint8_t>(n.children[0], i)} + 1 == m;
        bytes += node_bytes(n.children[m], member);
      }
      return bytes;
    }
    case DUCKDB_TYPE_SQLNULL:
      return 0;
    // Eight bytes cover BIGINT, DOUBLE and the time and timestamp types; types that cannot be
    // rendered are counted the same way.
    default:
      return validity + 8 * count;
  }
}

}  // namespace

// Takes ownership of the chunk, which the destructor gives back. The size is worked out once here,
// with every row marked live, as a top-level column has no parent that could be NULL.
ResultBatch::ResultBatch(duckdb_data_chunk chunk) : chunk_(chunk) {
  rows_ = duckdb_data_chunk_get_size(chunk_);
  columns_ = duckdb_data_chunk_get_column_count(chunk_);
  for (size_t c = 0; c < columns_; ++c)
    memory_ += node_bytes(build_node(duckdb_data_chunk_get_vector(chunk_, c)), std::vector<bool>(rows_, true));
}

// The other batch is left with a null chunk, so its destructor frees nothing. It must not be
// rendered afterwards, although its row count is still set.
ResultBatch::ResultBatch(ResultBatch&& other) noexcept
    : chunk_(std::exchange(other.chunk_, nullptr)),
      rows_(other.rows_),
      columns_(other.columns_),
      memory_(other.memory_) {}

ResultBatch& ResultBatch::operator=(ResultBatch&& other) noexcept {
  // Without this test a self-assignment would destroy the chunk it is meant to keep.
  if (this != &other) {
    if (chunk_) duckdb_destroy_data_chunk(&chunk_);
    chunk_ = std::exchange(other.chunk_, nullptr);
    rows_ = other.rows_;
    columns_ = other.columns_;
    memory_ = other.memory_;
  }
  return *this;
}

ResultBatch::~ResultBatch() {
  if (chunk_) duckdb_destroy_data_chunk(&chunk_);
}

// Gives exactly `count` cells, so positions match the rows asked for: NULLs and rows past the end
// are empty cells. The column must exist, as it is not checked here.
RenderedCells ResultBatch::render(size_t column, uint64_t first, uint64_t count, size_t max_chars) const {
  RenderedCells out;
  out.cells.reserve(count);
  Node n = build_node(duckdb_data_chunk_get_vector(chunk_, column));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t row = first + i;
    if (row >= rows_ || !is_valid(n, row)) {
      out.cells.emplace_back();
      continue;
    }
    // Comes after the NULL test, so a NULL stays an empty cell even in a column whose type cannot
    // be rendered.
    if (!n.unsupported.empty()) {
      out.cells.emplace_back(cannot_render(n));
      continue;
    }
    Out text(max_chars);
    put_value(n, row, text, false);
    bool cut = false;
    out.cells.emplace_back(text.take(cut));
    // The position within this request, not the row of the chunk: with `first` 100, a cut value in
    // row 103 is recorded as 3.
    if (cut) out.truncated.push_back(static_cast<uint32_t>(i));
  }
  return out;
}

// Reads one value with a limit of its own. Unlike render it answers an unreadable type with a
// failure instead of a placeholder text; a NULL or a row past the end gives the untouched Cell.
Result<ResultBatch::Cell> ResultBatch::cell(size_t column, uint64_t row, size_t max_chars) const {
  Node n = build_node(duckdb_data_chunk_get_vector(chunk_, column));
  Cell cell;
  if (row >= rows_ || !is_valid(n, row)) return cell;
  if (!n.unsupported.empty()) return fail("Cannot render a value of type " + n.unsupported + ".");
  Out text(max_chars);
  put_value(n, row, text, false);
  cell.text = text.take(cell.cut);
  return cell;
}

// Renders one value of any vector in full. There is no row count to test against, so the caller
// must pass a row that exists.
std::optional<std::string> vector_text(duckdb_vector vector, uint64_t row) {
  Node n = build_node(vector);
  if (!is_valid(n, row)) return std::nullopt;
  if (!n.unsupported.empty()) return cannot_render(n);
  // The largest limit for which limit + 1 does not wrap in Out.
  Out text(SIZE_MAX - 1);
  put_value(n, row, text, false);
  bool cut = false;
  return text.take(cut);
}

// Describes the columns of a result without reading its rows. The names are borrowed from the
// result and copied into the columns; the logical types belong to this function and are destroyed
// at its end.
std::vector<SqlColumn> result_columns(duckdb_connection connection, duckdb_result* result) {
  idx_t count = duckdb_column_count(result);
  std::vector<duckdb_logical_type> types(count);
  std::vector<const char*> names(count);
  for (idx_t i = 0; i < count; ++i) {
    types[i] = duckdb_column_logical_type(result, i);
    names[i] = duckdb_column_name(result, i);
  }
  std::vector<SqlColumn> columns(count);
  for (idx_t i = 0; i < count; ++i) {
    columns[i].index = i;
    columns[i].name = names[i] ? names[i] : "";
  }

  bool described = false;
  if (count > 0) {
    duckdb_arrow_options options = nullptr;
    duckdb_connection_get_arrow_options(connection, &options);
    // Zeroed so that `release` is null if the conversion fails before filling the schema.
    ArrowSchema schema{};
    duckdb_error_data error = duckdb_to_arrow_schema(options, types.data(), names.data(), count, &schema);
    // The child count is compared before children are indexed. The texts must be taken here, since
    // releasing the schema frees its children.
    if (!duckdb_error_data_has_error(error) && schema.n_children == static_cast<int64_t>(count)) {
      for (idx_t i = 0; i < count; ++i) {
        columns[i].data_type = arrow_type_text(*schema.children[i]);
        columns[i].family = arrow_type_family(*schema.children[i]);
      }
      described = true;
    }
    if (schema.release) schema.release(&schema);
    duckdb_destroy_error_data(&error);
    duckdb_destroy_arrow_options(&options);
  }
  // Without a usable Arrow schema the columns still get a type: the plain DuckDB name, without
  // parameters such as a decimal's scale, and one family for all.
  if (!described) {
    for (idx_t i = 0; i < count; ++i) {
      columns[i].data_type = type_name(duckdb_get_type_id(types[i]));
      columns[i].family = "binary";
    }
  }
  for (auto& t : types) duckdb_destroy_logical_type(&t);
  return columns;
}

}  // namespace fw::sql
