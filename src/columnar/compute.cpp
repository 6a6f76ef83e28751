/*
 * Compares, matches, combines and selects columnar values. Comparisons and text matches decode
 * dictionary arrays first, then set bits in a zeroed bitmap and pair it with a copy of the input's
 * validity, so a null value gives a null flag. Such flags can be merged with and_, or_ and not_,
 * then handed to filter or filter_batch, which turn the true, non-null ones into row indices for
 * take. Selection and concatenation append to an ArrayBuilder, or hand the input back when nothing
 * would change.
 */
#include "columnar/compute.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/utf8.hpp"
#include "columnar/decimal.hpp"
#include "columnar/display.hpp"

namespace fw::columnar {

namespace {

// Needs only operator<, and gives -1, 0 or 1. Two values where neither is less count as equal, so
// a raw NaN would equal everything; floats go through float_order_key first.
template <class T>
int three_way(T x, T y) {
  return x < y ? -1 : (y < x ? 1 : 0);
}

// Compares keys rather than doubles, which makes the order total even with NaN. Float16 and
// Float32 values are widened first, which keeps their order.
int total_cmp_double(double x, double y) { return three_way(float_order_key(x), float_order_key(y)); }

// Turns the sign of a three-way result into the answer for op, e.g. c = -1 is true for Neq, Lt and
// Lte.
bool bool_result(int c, CompareOp op) {
  switch (op) {
    case CompareOp::Eq:
      return c == 0;
    case CompareOp::Neq:
      return c != 0;
    case CompareOp::Lt:
      return c < 0;
    case CompareOp::Lte:
      return c <= 0;
    case CompareOp::Gt:
      return c > 0;
    case CompareOp::Gte:
      return c >= 0;
  }
  return false;
}

// Validity of a result: the input's validity copied to a fresh bitmap.
BufferPtr copy_validity(const ArrayData& a) {
  // No bitmap stands for "no nulls".
  if (a.null_count == 0 || a.buffers.empty() || !a.buffers[0]) return nullptr;
  std::vector<uint8_t> out(bits::bytes_for(a.length), 0);
  // Copied bit by bit because the input may be a slice whose bits start inside a byte, while the
  // result starts at bit 0.
  for (int64_t i = 0; i < a.length; ++i)
    if (a.is_valid(i)) bits::set(out.data(), i);
  return make_buffer(std::move(out));
}

// The validity bitmap comes first and the value bits second; nulls has to agree with the cleared
// bits of validity, and a null validity goes with nulls = 0.
ArrayPtr bool_array(int64_t n, std::vector<uint8_t>&& values, BufferPtr validity, int64_t nulls) {
  return make_array(boolean(), n, {std::move(validity), make_buffer(std::move(values))}, nulls);
}

}  // namespace

// Replaces each key by the value it points at; an array of another type comes back as the same
// pointer, without a copy.
ArrayPtr decode_dictionary(const ArrayPtr& array) {
  if (array->type->id != TypeId::Dictionary) return array;
  ArrayBuilder b(array->type->value_type);
  b.reserve(array->length);
  for (int64_t i = 0; i < array->length; ++i) {
    if (array->is_null(i))
      b.append_null();
    else
      b.append_from(*array->dictionary, dictionary_key(*array, i));
  }
  // The values may be dictionary-encoded themselves, so this repeats until a plain type is
  // reached.
  return decode_dictionary(b.finish());
}

// Guards compare against the types for which compare_values has no case: it would return 0 there
// and make all their values look equal.
bool is_orderable(const DataType& type) {
  const DataType& t = value_type_of(type);
  return t.id != TypeId::Null && !is_nested(t.id) && t.id != TypeId::Interval;
}

// Maps a double to an integer whose signed order is the sort order: -inf, negatives, zero,
// positives, +inf, NaN.
int64_t float_order_key(double x) {
  // Every NaN, whatever its sign or payload, gets the same largest key, so NaNs equal each other
  // and sort last.
  if (std::isnan(x)) return INT64_MAX;
  // -0.0 also passes this test and becomes +0.0. Left alone, its bits 0x8000000000000000 would
  // turn into key -1, below the key 0 of +0.0.
  if (x == 0) x = 0.0;
  // With all but the sign bit flipped under a set sign, the bits of the
  // other doubles order as signed integers, +inf's below INT64_MAX.
  const auto bits = std::bit_cast<int64_t>(x);
  // The shift of a negative number yields all ones, and the unsigned shift then clears the top
  // bit, giving the mask 0x7FFFFFFFFFFFFFFF; for a positive number the mask is 0. Larger negative
  // magnitudes thus get smaller keys: -1.0 becomes 0xC00FFFFFFFFFFFFF and -2.0 becomes
  // 0xBFFFFFFFFFFFFFFF, which is lower as a signed integer.
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// Orders element i of a against element j of b as -1, 0 or 1 for the types handled below. Validity
// is not looked at, so callers deal with nulls first. After dictionaries are resolved, the switch
// looks at a's type alone and reads b the same way, so both must have the same value type.
int compare_values(const ArrayData& a, int64_t i, const ArrayData& b, int64_t j) {
  // Each call strips one dictionary level from one side, so an encoded array can be compared with
  // a plain one without decoding it whole.
  if (a.type->id == TypeId::Dictionary) return compare_values(*a.dictionary, dictionary_key(a, i), b, j);
  if (b.type->id == TypeId::Dictionary) return compare_values(a, i, *b.dictionary, dictionary_key(b, j));
  switch (a.type->id) {
    case TypeId::Boolean:
      return three_way<int>(a.bool_value(i), b.bool_value(j));
    case TypeId::Int8:
      return three_way(a.values<int8_t>()[i], b.values<int8_t>()[j]);
    case TypeId::Int16:
      return three_way(a.values<int16_t>()[i], b.values<int16_t>()[j]);
    case TypeId::Int32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::Decimal32:
      // Dates, times and decimals compare as their stored integers, which is right only when both
      // sides share the same unit or scale.
      return three_way(a.values<int32_t>()[i], b.values<int32_t>()[j]);
    case TypeId::Int64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::Decimal64:
      return three_way(a.values<int64_t>()[i], b.values<int64_t>()[j]);
    case TypeId::UInt8:
      return three_way(a.values<uint8_t>()[i], b.values<uint8_t>()[j]);
    case TypeId::UInt16:
      return three_way(a.values<uint16_t>()[i], b.values<uint16_t>()[j]);
    case TypeId::UInt32:
      return three_way(a.values<uint32_t>()[i], b.values<uint32_t>()[j]);
    case TypeId::UInt64:
      return three_way(a.values<uint64_t>()[i], b.values<uint64_t>()[j]);
    case TypeId::Float16:
      return total_cmp_double(half_to_float(a.values<uint16_t>()[i]), half_to_float(b.values<uint16_t>()[j]));
    case TypeId::Float32:
      return total_cmp_double(a.values<float>()[i], b.values<float>()[j]);
    case TypeId::Float64:
      return total_cmp_double(a.values<double>()[i], b.values<double>()[j]);
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      // The width in bytes, 16 for Decimal128 and 32 for Decimal256. The raw buffer knows nothing
      // of slices, so the array's offset is added to the index before scaling.
      int w = bit_width(*a.type) / 8;
      return compare_decimal(a.buffers[1]->data + (a.offset + i) * w, b.buffers[1]->data + (b.offset + j) * w, w);
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary: {
      // Compares bytes as unsigned values, with no locale or case rules; a prefix sorts before the
      // longer string.
      int c = a.view(i).compare(b.view(j));
      return c < 0 ? -1 : c > 0;
    }
    case TypeId::FixedSizeBinary: {
      int c = a.fixed_view(i).compare(b.fixed_view(j));
      return c < 0 ? -1 : c > 0;
    }
    default:
      return 0;
  }
}

namespace {

// Sets the bit of each match and never clears one, so out must arrive zeroed. Null slots are
// tested too, on whatever value they hold; the validity that compare attaches hides those bits.
template <class T>
void compare_primitive(const ArrayData& a, T s, CompareOp op, uint8_t* out) {
  const T* v = a.values<T>();
  int64_t n = a.length;
  // The operator is chosen once, outside the loop, so each predicate gets its own tight loop over
  // the values.
  auto run = [&](auto pred) {
    for (int64_t i = 0; i < n; ++i)
      if (pred(v[i])) bits::set(out, i);
  };
  switch (op) {
    case CompareOp::Eq:
      run([&](T x) { return x == s; });
      break;
    case CompareOp::Neq:
      run([&](T x) { return x != s; });
      break;
    case CompareOp::Lt:
      run([&](T x) { return x < s; });
      break;
    case CompareOp::Lte:
      run([&](T x) { return x <= s; });
      break;
    case CompareOp::Gt:
      run([&](T x) { return x > s; });
      break;
    case CompareOp::Gte:
      run([&](T x) { return x >= s; });
      break;
  }
}

}  // namespace

// Compares each value with the first element of scalar_in; further elements are ignored. Both
// sides are decoded before the type check, so a dictionary of strings can be compared with a plain
// string, but nothing is cast: an int32 array against an int64 scalar fails.
Result<ArrayPtr> compare(const ArrayPtr& values_in, const ArrayPtr& scalar_in, CompareOp op) {
  ArrayPtr values = decode_dictionary(values_in);
  ArrayPtr scalar = decode_dictionary(scalar_in);
  if (!values->type->equals(*scalar->type))
    return fail("cannot compare " + values->type->to_string() + " with " + scalar->type->to_string());
  if (!is_orderable(*values->type)) return fail("values of type " + values->type->to_string() + " cannot be compared");
  int64_t n = values->length;
  if (scalar->length < 1 || scalar->is_null(0)) {
    std::vector<uint8_t> zeros(bits::bytes_for(n), 0);
    return bool_array(n, std::vector<uint8_t>(zeros), n ? make_buffer(std::move(zeros)) : nullptr, n);
  }
  std::vector<uint8_t> out(bits::bytes_for(n), 0);
  const ArrayData& a = *values;
  const ArrayData& s = *scalar;
  switch (a.type->id) {
    case TypeId::Int8:
      compare_primitive<int8_t>(a, s.values<int8_t>()[0], op, out.data());
      break;
    case TypeId::Int16:
      compare_primitive<int16_t>(a, s.values<int16_t>()[0], op, out.data());
      break;
    case TypeId::Int32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::Decimal32:
      compare_primitive<int32_t>(a, s.values<int32_t>()[0], op, out.data());
      break;
    case TypeId::Int64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::Decimal64:
      compare_primitive<int64_t>(a, s.values<int64_t>()[0], op, out.data());
      break;
    case TypeId::UInt8:
      compare_primitive<uint8_t>(a, s.values<uint8_t>()[0], op, out.data());
      break;
    case TypeId::UInt16:
      compare_primitive<uint16_t>(a, s.values<uint16_t>()[0], op, out.data());
      break;
    case TypeId::UInt32:
      compare_primitive<uint32_t>(a, s.values<uint32_t>()[0], op, out.data());
      break;
    case TypeId::UInt64:
      compare_primitive<uint64_t>(a, s.values<uint64_t>()[0], op, out.data());
      break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary: {
      // Taken once, as the scalar's view stays the same for the whole loop.
      std::string_view sv = s.view(0);
      for (int64_t i = 0; i < n; ++i) {
        int c = a.view(i).compare(sv);
        if (bool_result(c < 0 ? -1 : c > 0, op)) bits::set(out.data(), i);
      }
      break;
    }
    // Floats must come here rather than to compare_primitive: through their order keys NaN equals
    // NaN and is greater than +inf, where the built-in operators would say false. Booleans, the
    // wider decimals and fixed-size binary take this path as well.
    default:
      for (int64_t i = 0; i < n; ++i)
        if (bool_result(compare_values(a, i, s, 0), op)) bits::set(out.data(), i);
      break;
  }
  return bool_array(n, std::move(out), copy_validity(a), a.null_count);
}

namespace {

enum class BoolOp { And, Or };

// A null on either side makes the result null, even where the other side would settle it: false
// and null is null, as is true or null. Callers who want a null to count as false apply
// fill_null_false first.
Result<ArrayPtr> bool_binary(const ArrayPtr& a, const ArrayPtr& b, BoolOp op) {
  if (a->type->id != TypeId::Boolean || b->type->id != TypeId::Boolean) return fail("boolean arrays expected");
  if (a->length != b->length) return fail("arrays of different lengths");
  int64_t n = a->length;
  std::vector<uint8_t> out(bits::bytes_for(n), 0);
  std::vector<uint8_t> valid(bits::bytes_for(n), 0);
  int64_t nulls = 0;
  for (int64_t i = 0; i < n; ++i) {
    bool va = a->is_valid(i), vb = b->is_valid(i);
    if (!va || !vb) {
      ++nulls;
      continue;
    }
    bits::set(valid.data(), i);
    bool x = a->bool_value(i), y = b->bool_value(i);
    if (op == BoolOp::And ? (x && y) : (x || y)) bits::set(out.data(), i);
  }
  // The bitmap was filled along the way but is dropped when no null turned up.
  return bool_array(n, std::move(out), nulls ? make_buffer(std::move(valid)) : nullptr, nulls);
}

}  // namespace

Result<ArrayPtr> and_(const ArrayPtr& a, const ArrayPtr& b) { return bool_binary(a, b, BoolOp::And); }
Result<ArrayPtr> or_(const ArrayPtr& a, const ArrayPtr& b) { return bool_binary(a, b, BoolOp::Or); }

// Null slots stay null. Their value bit is inverted as well and may end up set, so readers must
// check validity before the bit.
Result<ArrayPtr> not_(const ArrayPtr& a) {
  if (a->type->id != TypeId::Boolean) return fail("a boolean array expected");
  int64_t n = a->length;
  std::vector<uint8_t> out(bits::bytes_for(n), 0);
  for (int64_t i = 0; i < n; ++i)
    if (!a->bool_value(i)) bits::set(out.data(), i);
  return bool_array(n, std::move(out), copy_validity(*a), a->null_count);
}

// The result itself has no nulls, so it can be used as a mask directly.
ArrayPtr is_null(const ArrayPtr& a) {
  int64_t n = a->length;
  std::vector<uint8_t> out(bits::bytes_for(n), 0);
  for (int64_t i = 0; i < n; ++i)
    if (a->is_null(i)) bits::set(out.data(), i);
  return bool_array(n, std::move(out), nullptr, 0);
}

// Gives a mask whose value bits alone decide. The validity test is needed because a null slot may
// carry a set bit, as not_ can produce.
ArrayPtr fill_null_false(const ArrayPtr& mask) {
  if (mask->null_count == 0) return mask;
  int64_t n = mask->length;
  std::vector<uint8_t> out(bits::bytes_for(n), 0);
  for (int64_t i = 0; i < n; ++i)
    if (mask->is_valid(i) && mask->bool_value(i)) bits::set(out.data(), i);
  return bool_array(n, std::move(out), nullptr, 0);
}

// Counts flags that are both valid and true. For length 130 at offset 8, two words cover flags 0
// to 127 and the last loop adds 128 and 129; at offset 3 the last loop counts them all.
int64_t count_true(const ArrayData& mask) {
  int64_t c = 0, i = 0;
  // Whole words of flags (and of validity) where they start on a byte.
  if (mask.type->id == TypeId::Boolean && mask.offset % 8 == 0 && mask.buffers.size() >= 2 && mask.buffers[1]) {
    const uint8_t* values = mask.buffers[1]->data + mask.offset / 8;
    const bool all_valid = mask.null_count == 0 || !mask.buffers[0];
    const uint8_t* valid = all_valid ? nullptr : mask.buffers[0]->data + mask.offset / 8;
    for (; i + 64 <= mask.length; i += 64) {
      uint64_t word;
      // Copied because the bytes need not be aligned for a uint64_t. Byte order does not matter:
      // values and validity are loaded alike, and only the number of set bits is used.
      std::memcpy(&word, values + i / 8, 8);
      if (valid) {
        uint64_t ok;
        std::memcpy(&ok, valid + i / 8, 8);
        word &= ok;
      }
      c += std::popcount(word);
    }
  }
  for (; i < mask.length; ++i)
    if (mask.is_valid(i) && mask.bool_value(i)) ++c;
  return c;
}

namespace {

// Runs pred on the valid values only; null slots keep a cleared bit and stay null. Binary columns
// are accepted as well as text.
template <class Pred>
Result<ArrayPtr> match_strings(const ArrayPtr& strings_in, Pred pred) {
  ArrayPtr strings = decode_dictionary(strings_in);
  if (!is_binary_like(strings->type->id)) return fail("a string array expected, found " + strings->type->to_string());
  int64_t n = strings->length;
  std::vector<uint8_t> out(bits::bytes_for(n), 0);
  for (int64_t i = 0; i < n; ++i)
    if (strings->is_valid(i) && pred(strings->view(i))) bits::set(out.data(), i);
  return bool_array(n, std::move(out), copy_validity(*strings), strings->null_count);
}

// Whether the pattern matches the value. RE2 reads text as UTF-8 and lets no
// character of a pattern match a byte that is not UTF-8, so a value holding
// one could never match a pattern that has to pass over it; such a value is
// matched as it is shown, each bad sequence one U+FFFD.
bool regex_matches(std::string_view value, const RE2& re) {
  if (is_valid_utf8(value)) return RE2::PartialMatch(value, re);
  return RE2::PartialMatch(utf8_lossy(value), re);
}

// The LIKE pattern as an anchored RE2 pattern.
std::string like_to_regex(std::string_view pattern) {
  // The s flag lets the wildcards match newlines too. As an example, a_b% becomes (?s)^a.b.*$.
  std::string out = "(?s)^";
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A backslash makes the next character literal, so \% matches a percent sign. At the very end
    // of the pattern it has nothing to escape and falls through to stand for itself.
    if (c == '\\' && i + 1 < pattern.size()) {
      out += RE2::QuoteMeta(std::string_view(&pattern[++i], 1));
    } else if (c == '%') {
      out += ".*";
    } else if (c == '_') {
      out += ".";
    } else {
      // Quoting byte by byte still works for multi-byte characters, as QuoteMeta leaves bytes of
      // 0x80 and above unchanged and they join up again in the output.
      out += RE2::QuoteMeta(std::string_view(&pattern[i], 1));
    }
  }
  return out + "$";
}

// The literal text of a pattern without wildcards, or nothing.
std::optional<std::string> literal_of(std::string_view p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size())
      out.push_back(p[++i]);
    else if (p[i] == '%' || p[i] == '_')
      return std::nullopt;
    else
      out.push_back(p[i]);
  }
  return out;
}

}  // namespace

// Tries plain string tests first and builds a regex only when none fits or case is to be ignored.
// A pattern with an inner wildcard, such as %a_b%, makes literal_of return nothing and falls
// through to the regex.
Result<ArrayPtr> like(const ArrayPtr& strings, std::string_view pattern, bool case_insensitive) {
  if (!case_insensitive) {
    // Fast paths for the shapes the viewers build: x, %x%, x%, %x.
    if (auto lit = literal_of(pattern)) return match_strings(strings, [&](std::string_view s) { return s == *lit; });
    if (pattern.size() >= 2 && pattern.front() == '%' && pattern.back() == '%' &&
        (pattern.size() < 3 || pattern[pattern.size() - 2] != '\\')) {
      if (auto lit = literal_of(pattern.substr(1, pattern.size() - 2)))
        return match_strings(strings, [&](std::string_view s) { return s.find(*lit) != std::string_view::npos; });
    }
    // The lone pattern % gets here with an empty prefix and so matches each non-null value.
    if (!pattern.empty() && pattern.back() == '%' && (pattern.size() < 2 || pattern[pattern.size() - 2] != '\\')) {
      if (auto lit = literal_of(pattern.substr(0, pattern.size() - 1)))
        return match_strings(strings, [&](std::string_view s) { return s.starts_with(*lit); });
    }
    if (!pattern.empty() && pattern.front() == '%') {
      if (auto lit = literal_of(pattern.substr(1)))
        return match_strings(strings, [&](std::string_view s) { return s.ends_with(*lit); });
    }
  }
  RE2::Options opts;
  opts.set_case_sensitive(!case_insensitive);
  // A bad pattern is reported through the returned failure, so RE2 need not log it as well.
  opts.set_log_errors(false);
  // Lets RE2 use up to 64 MiB for this pattern; one that needs more to compile fails the ok()
  // check below.
  opts.set_max_mem(64 << 20);
  RE2 re(like_to_regex(pattern), opts);
  if (!re.ok()) return fail(re.error());
  return match_strings(strings, [&](std::string_view s) { return regex_matches(s, re); });
}

// The pattern is searched for anywhere in the value, unlike in like: b matches abc unless the
// pattern has anchors of its own.
Result<ArrayPtr> regex_match(const ArrayPtr& strings, std::string_view pattern, bool case_insensitive) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(64 << 20);
  // The flag at the front holds for the whole pattern, including later alternatives.
  std::string p = case_insensitive ? "(?i)" + std::string(pattern) : std::string(pattern);
  RE2 re(p, opts);
  if (!re.ok()) return fail(re.error());
  return match_strings(strings, [&](std::string_view s) { return regex_matches(s, re); });
}

// Gives one element per index, in the order of the indices, so they may repeat or reorder
// elements. Each index must lie within the array; filter and filter_batch ensure this by checking
// the mask's length first.
ArrayPtr take(const ArrayPtr& array, std::span<const int64_t> indices) {
  ArrayBuilder b(array->type);
  b.reserve(static_cast<int64_t>(indices.size()));
  for (int64_t i : indices) b.append_from(*array, i);
  return b.finish();
}

// Keeps the elements whose flag is true; a null flag drops its element just as false does.
Result<ArrayPtr> filter(const ArrayPtr& array, const ArrayPtr& mask) {
  if (mask->type->id != TypeId::Boolean || mask->length != array->length)
    return fail("the filter mask does not fit the array");
  std::vector<int64_t> idx;
  for (int64_t i = 0; i < mask->length; ++i)
    if (mask->is_valid(i) && mask->bool_value(i)) idx.push_back(i);
  // With all elements kept, the input is returned as it is and nothing is copied.
  if (static_cast<int64_t>(idx.size()) == array->length) return array;
  return take(array, idx);
}

// Works the index list out once and applies it to each column, which keeps the rows aligned.
Result<RecordBatch> filter_batch(const RecordBatch& batch, const ArrayPtr& mask) {
  if (mask->type->id != TypeId::Boolean || mask->length != batch.num_rows)
    return fail("the filter mask does not fit the batch");
  std::vector<int64_t> idx;
  for (int64_t i = 0; i < mask->length; ++i)
    if (mask->is_valid(i) && mask->bool_value(i)) idx.push_back(i);
  if (static_cast<int64_t>(idx.size()) == batch.num_rows) return batch;
  RecordBatch out;
  out.schema = batch.schema;
  // Set from the index list, not from a column, so a batch without columns still gets the right
  // row count.
  out.num_rows = static_cast<int64_t>(idx.size());
  for (const auto& c : batch.columns) out.columns.push_back(take(c, idx));
  return out;
}

// An empty list fails because there would be no type to give the result. A single array is
// returned as it is, sharing its data.
Result<ArrayPtr> concatenate(std::span<const ArrayPtr> arrays) {
  if (arrays.empty()) return fail("nothing to concatenate");
  if (arrays.size() == 1) return arrays[0];
  TypePtr type = arrays[0]->type;
  int64_t total = 0;
  for (const auto& a : arrays) {
    // Types are checked before anything is appended, since the builder is set up for the first
    // array's type.
    if (!a->type->equals(*type)) return fail("cannot concatenate arrays of different types");
    total += a->length;
  }
  ArrayBuilder b(type);
  b.reserve(total);
  for (const auto& a : arrays) b.append_range(*a, 0, a->length);
  return b.finish();
}

// The first batch's schema is used for the result, and columns are matched by position, not by
// name. Each batch must therefore have a column for each field of that schema; concatenate rejects
// columns whose types differ.
Result<RecordBatch> concatenate_batches(std::span<const RecordBatch> batches) {
  if (batches.empty()) return fail("nothing to concatenate");
  if (batches.size() == 1) return batches[0];
  RecordBatch out;
  out.schema = batches[0].schema;
  for (const auto& b : batches) out.num_rows += b.num_rows;
  for (size_t c = 0; c < out.schema->fields.size(); ++c) {
    std::vector<ArrayPtr> parts;
    for (const auto& b : batches) parts.push_back(b.columns[c]);
    FW_TRY(auto col, concatenate(parts));
    out.columns.push_back(std::move(col));
  }
  return out;
}

}  // namespace fw::columnar
