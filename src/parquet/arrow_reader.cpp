/*
 * Turns Parquet column chunks into columnar arrays and record batches. BatchReader::make settles
 * the columns, row groups and limits; each next call then reads runs of rows into one buffer per
 * leaf, and the assembler rebuilds an array per planned field from the definition and repetition
 * levels, passing leaf values to convert_leaf. The leaf list is sorted, and the readers and data
 * buffers follow its order, so one index names the same leaf in all three. The selection, offset
 * and limit counters carry over between row groups and between batches.
 */
#include "parquet/arrow_reader.hpp"

#include <algorithm>
#include <cstring>

#include "columnar/decimal.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using col::ArrayPtr;
using col::TypeId;

namespace {

// ---- leaf conversion -------------------------------------------------------------

struct LeafInput {
  const SchemaElement* element;
  const LeafColumn* leaf;
  col::TypePtr type;
  // Dense values: a null slot has no entry here, so there are slots - null_count of them.
  const ValueBuffer* values;
  const uint8_t* valid;  // one byte per slot; null when all valid
  int64_t slots;
  int64_t null_count;
  // The same values when the caller lets them be taken over.
  ValueBuffer* movable = nullptr;
};

// Without nulls, values stored as they are read become the array's buffer
// without a copy (copied whole when they cannot be taken over, such as a
// dictionary that stays with its reader).
std::optional<ArrayPtr> take_over(const LeafInput& in, int out_width) {
  const ValueBuffer& v = in.movable ? *in.movable : *in.values;
  // A null has no stored value, so dense data lines up with the slots only when there are none.
  // The size must match exactly as well: 10 slots of 4 bytes need 40 bytes. Otherwise the caller
  // goes on to a converting copy.
  if (in.null_count != 0 || v.width != out_width ||
      v.fixed.size() != static_cast<size_t>(in.slots) * static_cast<size_t>(out_width))
    return std::nullopt;
  if (!in.movable)
    return col::make_array(in.type, in.slots, {nullptr, col::make_buffer(std::vector<uint8_t>(v.fixed))}, 0);
  auto buffer = col::make_buffer(std::move(in.movable->fixed));
  // Leaves the source plainly empty, whatever make_buffer did with the vector moved into it.
  in.movable->fixed = {};
  return col::make_array(in.type, in.slots, {nullptr, std::move(buffer)}, 0);
}

// Packs the byte per slot into a bitmap. A null result means that no slot is null, which spares
// the bitmap for full columns.
col::BufferPtr validity_of(const LeafInput& in) {
  if (!in.valid || in.null_count == 0) return nullptr;
  std::vector<uint8_t> bits(static_cast<size_t>(col::bits::bytes_for(in.slots)), 0);
  for (int64_t i = 0; i < in.slots; ++i)
    if (in.valid[i]) col::bits::set(bits.data(), i);
  return col::make_buffer(std::move(bits));
}

// Scatters the dense values into slots of `out_width` bytes, converting each
// with conv(src, dst).
template <class Conv>
Result<ArrayPtr> scatter(const LeafInput& in, int out_width, Conv conv) {
  int src_width = in.values->width;
  std::vector<uint8_t> out(static_cast<size_t>(in.slots) * static_cast<size_t>(out_width), 0);
  const uint8_t* src = in.values->fixed.data();
  // k walks the dense values and i the slots. With valid = 1,0,1 the second value lands in slot 2,
  // and slot 1 keeps the zero bytes the buffer was created with.
  int64_t k = 0;
  for (int64_t i = 0; i < in.slots; ++i) {
    if (in.valid && !in.valid[i]) continue;
    if (!conv(src + k * src_width, out.data() + i * out_width))
      return fail("a value of column '" + in.leaf->dotted_path + "' does not fit its type");
    ++k;
  }
  return col::make_array(in.type, in.slots, {validity_of(in), col::make_buffer(std::move(out))}, in.null_count);
}

// Builds a variable-length array: validity, 32-bit offsets and the bytes. The bytes are already
// contiguous without gaps for nulls, so they are moved or copied whole and just the offsets are
// worked out per slot.
Result<ArrayPtr> bytes_array(const LeafInput& in) {
  const ValueBuffer& v = *in.values;
  int64_t total = v.offsets.back();
  // The array's offsets are 32-bit while the source's are wider, so the total is checked before
  // the loop below narrows them.
  if (total > INT32_MAX)
    return fail("a batch of column '" + in.leaf->dotted_path +
                "' holds more than 2 GiB of data; read fewer rows at a time");
  std::vector<int32_t> offsets(static_cast<size_t>(in.slots) + 1);
  int64_t k = 0;
  offsets[0] = 0;
  for (int64_t i = 0; i < in.slots; ++i) {
    // A null slot repeats the previous offset and so has length zero. Source offsets 0,2,3 with
    // valid = 1,0,1 become 0,2,2,3.
    if (!in.valid || in.valid[i]) ++k;
    offsets[static_cast<size_t>(i) + 1] = static_cast<int32_t>(v.offsets[static_cast<size_t>(k)]);
  }
  // in.movable may be the same object as in.values, so the bytes are taken after the last use of
  // v.
  auto data = in.movable ? std::make_shared<std::vector<uint8_t>>(std::move(in.movable->bytes))
                         : std::make_shared<std::vector<uint8_t>>(v.bytes);
  if (in.movable) in.movable->bytes = {};
  auto buf = std::make_shared<col::Buffer>();
  buf->data = data->data();
  buf->size = static_cast<int64_t>(data->size());
  // The buffer holds a raw pointer into the vector. Sharing ownership here keeps the vector alive
  // as long as the buffer.
  buf->owner = data;
  return col::make_array(in.type, in.slots, {validity_of(in), col::make_typed_buffer(std::move(offsets)), buf},
                         in.null_count);
}

// Reads big-endian decimals from fixed-width or variable-length values and writes them out_width
// bytes wide. As in scatter, k counts stored values, and null slots stay zero.
Result<ArrayPtr> decimal_from_bytes(const LeafInput& in, int out_width) {
  std::vector<uint8_t> out(static_cast<size_t>(in.slots) * static_cast<size_t>(out_width), 0);
  const ValueBuffer& v = *in.values;
  bool fixed = in.leaf->type == PhysicalType::FIXED_LEN_BYTE_ARRAY;
  int64_t k = 0;
  for (int64_t i = 0; i < in.slots; ++i) {
    if (in.valid && !in.valid[i]) continue;
    const uint8_t* p;
    size_t n;
    if (fixed) {
      p = v.fixed.data() + k * v.width;
      n = static_cast<size_t>(v.width);
    } else {
      std::string_view s = v.bytes_at(k);
      p = reinterpret_cast<const uint8_t*>(s.data());
      n = s.size();
    }
    // An empty value skips the conversion and leaves the zeroed slot, so it reads as the decimal
    // 0.
    if (n > 0 && !col::decimal_from_big_endian(p, n, out.data() + i * out_width, out_width))
      return fail("a decimal of column '" + in.leaf->dotted_path + "' is wider than its precision allows");
    ++k;
  }
  return col::make_array(in.type, in.slots, {validity_of(in), col::make_buffer(std::move(out))}, in.null_count);
}

// Works in two passes over the type: the first tries to hand over the value buffer as it is, the
// second converts value by value for whatever was declined. The physical type matters where one
// logical type has several encodings, as with timestamps and decimals.
Result<ArrayPtr> convert_leaf(const LeafInput& in) {
  const col::DataType& t = *in.type;
  PhysicalType pt = in.leaf->type;
  auto copy = [](int n) {
    return [n](const uint8_t* s, uint8_t* d) {
      std::memcpy(d, s, static_cast<size_t>(n));
      return true;
    };
  };
  // Types whose physical values are their Arrow values.
  switch (t.id) {
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::Float32:
      if (auto a = take_over(in, 4)) return *a;
      break;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Time64:
    case TypeId::Float64:
      if (auto a = take_over(in, 8)) return *a;
      break;
    case TypeId::Timestamp:
      // An INT96 value is 12 bytes of day and time that must be computed into a 64-bit instant, so
      // its buffer cannot become the array's.
      if (pt != PhysicalType::INT96)
        if (auto a = take_over(in, 8)) return *a;
      break;
    case TypeId::FixedSizeBinary:
      if (auto a = take_over(in, t.byte_width)) return *a;
      break;
    default:
      break;
  }
  switch (t.id) {
    case TypeId::Null:
      return col::make_null_array(in.type, in.slots);
    // Values arrive as one byte each and leave as one bit per slot, so this type always needs a
    // conversion.
    case TypeId::Boolean: {
      std::vector<uint8_t> bits(static_cast<size_t>(col::bits::bytes_for(in.slots)), 0);
      int64_t k = 0;
      for (int64_t i = 0; i < in.slots; ++i) {
        if (in.valid && !in.valid[i]) continue;
        // k advances for each valid slot, true or false; moving the increment past the test would
        // shift all later values.
        if (in.values->fixed[static_cast<size_t>(k++)]) col::bits::set(bits.data(), i);
      }
      return col::make_array(in.type, in.slots, {validity_of(in), col::make_buffer(std::move(bits))}, in.null_count);
    }
    case TypeId::Int8:
    case TypeId::UInt8:
      // Keeps the first byte of each stored value. scatter steps through the source by its own
      // width, so a 4-byte 05 00 00 00 becomes the single byte 05.
      return scatter(in, 1, [](const uint8_t* s, uint8_t* d) {
        *d = *s;
        return true;
      });
    case TypeId::Int16:
    case TypeId::UInt16:
      return scatter(in, 2, copy(2));
    // Reached when take_over declined, for instance because nulls leave gaps over which the dense
    // values must be spread.
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::Float32:
      return scatter(in, 4, copy(4));
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Time64:
    case TypeId::Float64:
      return scatter(in, 8, copy(8));
    case TypeId::Timestamp:
      if (pt == PhysicalType::INT96) {
        const int64_t per = 1000000000 / col::units_per_second(t.unit);  // nanoseconds a unit
        // Whole units as other readers compute them: the day count times the
        // day's length plus the truncated time of day, in wrapping 64-bit
        // arithmetic, so a day far outside the range still reads (as the
        // same wrapped instant they show) instead of making the file unusable.
        return scatter(in, 8, [per](const uint8_t* s, uint8_t* d) {
          // The first 8 bytes are the nanoseconds within the day and the last 4 the Julian day
          // number.
          int64_t nanos;
          uint32_t julian;
          std::memcpy(&nanos, s, 8);
          std::memcpy(&julian, s + 8, 4);
          // A day before 1970 is negative and wraps when made unsigned; the modular arithmetic
          // below still ends in the right two's complement bits. Day 2440587 stands for -1.
          const uint64_t days = static_cast<uint64_t>(static_cast<int64_t>(julian) - 2440588);  // from 1970-01-01
          // Units in a day. For microseconds per is 1000 and this is 86400000000, so Julian day
          // 2440589 with 5000 nanoseconds gives 86400000005.
          const uint64_t per_day = static_cast<uint64_t>(86400 * (1000000000 / per));
          const uint64_t out = days * per_day + static_cast<uint64_t>(nanos / per);
          std::memcpy(d, &out, 8);
          return true;
        });
      }
      return scatter(in, 8, copy(8));
    case TypeId::Float16:
      return scatter(in, 2, copy(2));
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      int w = t.id == TypeId::Decimal128 ? 16 : 32;
      if (pt == PhysicalType::INT32) {
        return scatter(in, w, [w](const uint8_t* s, uint8_t* d) {
          int32_t x;
          std::memcpy(&x, s, 4);
          // Sign extension in two steps: to 64 bits here, then the remaining 8 or 24 bytes are
          // filled with 0xff for a negative number and 0 otherwise. Without the fill, -5 would
          // read as a large positive decimal.
          int64_t y = x;
          std::memcpy(d, &y, 8);
          std::memset(d + 8, y < 0 ? 0xff : 0, static_cast<size_t>(w - 8));
          return true;
        });
      }
      if (pt == PhysicalType::INT64) {
        return scatter(in, w, [w](const uint8_t* s, uint8_t* d) {
          int64_t y;
          std::memcpy(&y, s, 8);
          std::memcpy(d, &y, 8);
          // The same sign fill as for INT32, with the stored value already 64 bits wide.
          std::memset(d + 8, y < 0 ? 0xff : 0, static_cast<size_t>(w - 8));
          return true;
        });
      }
      return decimal_from_bytes(in, w);
    }
    case TypeId::Interval:
      // The stored interval is three 32-bit numbers in 12 bytes; the array's is 16 bytes, with the
      // milliseconds turned into 64-bit nanoseconds.
      return scatter(in, 16, [](const uint8_t* s, uint8_t* d) {
        uint32_t months, days, millis;
        std::memcpy(&months, s, 4);
        std::memcpy(&days, s + 4, 4);
        std::memcpy(&millis, s + 8, 4);
        // Widened before multiplying: 1500 ms gives 1500000000, and even the largest 32-bit count
        // stays near 4.3e15, well within 64 bits.
        int64_t nanos = static_cast<int64_t>(millis) * 1000000;
        std::memcpy(d, &months, 4);
        std::memcpy(d + 4, &days, 4);
        std::memcpy(d + 8, &nanos, 8);
        return true;
      });
    case TypeId::Utf8:
    case TypeId::Binary:
      return bytes_array(in);
    case TypeId::FixedSizeBinary:
      return scatter(in, t.byte_width, copy(t.byte_width));
    default:
      break;
  }
  return fail("the column '" + in.leaf->dotted_path + "' has a type that cannot be read");
}

// ---- assembly ----------------------------------------------------------------------

struct Levels {
  LeafData* data;
  int16_t max_def;
  // An empty level vector means that all entries have the same level: the maximum for definition,
  // 0 for repetition.
  int16_t def(int64_t i) const { return data->def.empty() ? max_def : data->def[static_cast<size_t>(i)]; }
  int16_t rep(int64_t i) const { return data->rep.empty() ? 0 : data->rep[static_cast<size_t>(i)]; }
};

// Rebuilds nested arrays by recursion over the field plan. Each parent passes its slot count down
// as the expected length, and leaves, lists and structs with levels fail when their own levels
// give another count. A negative expected length turns that check off.
struct Assembler {
  const SchemaDescriptor& schema;
  const std::vector<LeafData*>& leaf_data;

  Result<Levels> levels(int leaf) const {
    // leaf_data is indexed by the schema's leaf number and holds null for leaves that were not
    // read.
    if (leaf < 0 || static_cast<size_t>(leaf) >= leaf_data.size() || !leaf_data[static_cast<size_t>(leaf)])
      return fail("internal error: a needed column was not read");
    return Levels{leaf_data[static_cast<size_t>(leaf)], schema.leaves()[static_cast<size_t>(leaf)].max_def};
  }

  Result<ArrayPtr> build(const FieldPlan& p, int64_t expected) const {
    switch (p.kind) {
      case FieldPlan::Kind::Leaf:
        return build_leaf(p, expected);
      case FieldPlan::Kind::Struct:
        return build_struct(p, expected);
      case FieldPlan::Kind::List:
      case FieldPlan::Kind::Map:
        return build_list(p, expected);
    }
    return fail("internal error");
  }

  Result<ArrayPtr> build_leaf(const FieldPlan& p, int64_t expected) const {
    FW_TRY(Levels lv, levels(p.leaf));
    const LeafColumn& leaf = schema.leaves()[static_cast<size_t>(p.leaf)];
    const SchemaNode& node = schema.nodes()[static_cast<size_t>(leaf.node)];
    // The leaf's buffer is passed both as values and as movable, so the conversion may empty it. A
    // leaf can therefore be built once per batch.
    LeafInput in{node.element, &leaf, p.field->type, &lv.data->values, nullptr, 0, 0, &lv.data->values};
    std::vector<uint8_t> valid;
    int64_t n = lv.data->entries;
    if (p.slot_def == 0 && leaf.max_rep == 0) {
      // Flat: one slot per entry.
      in.slots = n;
      // Without definition levels valid stays empty, in.valid stays null and the null count stays
      // 0, which is what lets take_over hand the buffer on.
      if (!lv.data->def.empty()) {
        valid.resize(static_cast<size_t>(n));
        int64_t nulls = 0;
        for (int64_t i = 0; i < n; ++i) {
          bool v = lv.data->def[static_cast<size_t>(i)] >= p.valid_def;
          valid[static_cast<size_t>(i)] = v;
          nulls += !v;
        }
        in.null_count = nulls;
      }
    } else {
      valid.reserve(static_cast<size_t>(n));
      int64_t nulls = 0;
      for (int64_t i = 0; i < n; ++i) {
        int16_t d = lv.def(i);
        // An entry below slot_def belongs to an absent or empty ancestor, and one above slot_rep
        // continues something deeper; neither makes a slot. With slot_def 2 and valid_def 3,
        // definition levels 1, 2 and 3 give no slot, a null slot and a value.
        if (d < p.slot_def || lv.rep(i) > p.slot_rep) continue;
        bool v = d >= p.valid_def;
        valid.push_back(v);
        nulls += !v;
      }
      in.slots = static_cast<int64_t>(valid.size());
      in.null_count = nulls;
    }
    // The pointer is taken after the vector has stopped growing, since a reallocation would leave
    // it dangling. It is borrowed until convert_leaf returns.
    if (!valid.empty()) in.valid = valid.data();
    // The conversions index the dense values without checking bounds, so this equality must hold
    // before convert_leaf runs.
    if (in.slots - in.null_count != lv.data->values.count)
      return fail("the column '" + leaf.dotted_path + "' has levels and values that do not agree");
    if (expected >= 0 && in.slots != expected)
      return fail("the column '" + leaf.dotted_path + "' has levels that do not agree with its neighbours");
    return convert_leaf(in);
  }

  // Takes the struct's slots and nulls from the levels of one leaf below it, then builds the
  // children against that slot count.
  Result<ArrayPtr> build_struct(const FieldPlan& p, int64_t expected) const {
    int64_t slots = 0, nulls = 0;
    std::vector<uint8_t> valid;
    // With no leaf there are no levels to count, so the length comes from the parent and no slot
    // is null.
    if (p.first_leaf < 0) {
      slots = expected < 0 ? 0 : expected;
    } else {
      FW_TRY(Levels lv, levels(p.first_leaf));
      int64_t n = lv.data->entries;
      valid.reserve(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) {
        int16_t d = lv.def(i);
        if (d < p.slot_def || lv.rep(i) > p.slot_rep) continue;
        bool v = d >= p.valid_def;
        valid.push_back(v);
        nulls += !v;
      }
      slots = static_cast<int64_t>(valid.size());
      if (expected >= 0 && slots != expected)
        return fail("a struct column has levels that do not agree with its neighbours");
    }
    std::vector<ArrayPtr> children;
    for (const auto& c : p.children) {
      // Passing slots down makes a child with a different length an error, instead of an array
      // whose columns are out of step.
      FW_TRY(auto a, build(c, slots));
      children.push_back(std::move(a));
    }
    col::BufferPtr validity;
    if (nulls) {
      int64_t nc = 0;
      // nulls already holds the count; nc just receives the one the helper reports.
      validity = col::validity_from_bytes(valid.data(), slots, &nc);
    }
    return col::make_array(p.field->type, slots, {validity}, nulls, std::move(children));
  }

  // Finds list boundaries in one pass over the levels of a single leaf. With slot_rep 0, elem_rep
  // 1, slot_def 0, valid_def 1 and elem_def 2, the lists [a,b], [], null, [c] have rep 0,1,0,0,0
  // and def 3,3,1,0,3. The offsets become 0,2,2,2,3, with the third slot null and 3 elements for
  // the child.
  Result<ArrayPtr> build_list(const FieldPlan& p, int64_t expected) const {
    FW_TRY(Levels lv, levels(p.first_leaf));
    int64_t n = lv.data->entries;
    std::vector<int32_t> offsets;
    std::vector<uint8_t> valid;
    offsets.reserve(static_cast<size_t>(n) + 1);
    offsets.push_back(0);
    int64_t elems = 0, nulls = 0;
    bool open = false;
    for (int64_t i = 0; i < n; ++i) {
      int16_t d = lv.def(i), r = lv.rep(i);
      if (r <= p.slot_rep) {
        // A list's end is known when the next one starts, so its closing offset is written here,
        // or after the loop for the last one. That keeps offsets one longer than valid.
        if (open) offsets.push_back(static_cast<int32_t>(elems));
        open = false;
        // The entry stands for an absent ancestor and makes no slot. open stays false, so an entry
        // that tries to continue it is an error.
        if (d < p.slot_def) continue;
        open = true;
        bool v = d >= p.valid_def;
        valid.push_back(v);
        nulls += !v;
        // An empty or null list still has one entry in the levels, but that entry is below
        // elem_def and adds no element.
        if (d >= p.elem_def) ++elems;
      } else {
        if (!open) return fail("a list column has levels that continue a list that was never started");
        // A repetition level above elem_rep continues a list inside the current element, so it
        // must not be counted as a new element here.
        if (r <= p.elem_rep && d >= p.elem_def) ++elems;
      }
      // Checked for each entry, before elems is narrowed into an offset on a later turn or after
      // the loop.
      if (elems > INT32_MAX) return fail("a list column holds too many elements for one batch");
    }
    if (open) offsets.push_back(static_cast<int32_t>(elems));
    int64_t slots = static_cast<int64_t>(valid.size());
    if (expected >= 0 && slots != expected)
      return fail("a list column has levels that do not agree with its neighbours");
    // The element count becomes the child's expected length, so the last offset and the child
    // array cannot disagree.
    FW_TRY(auto child, build(p.children[0], elems));
    col::BufferPtr validity;
    if (nulls) {
      int64_t nc = 0;
      validity = col::validity_from_bytes(valid.data(), slots, &nc);
    }
    return col::make_array(p.field->type, slots, {validity, col::make_typed_buffer(std::move(offsets))}, nulls,
                           {std::move(child)});
  }
};

}  // namespace

Result<ArrayPtr> leaf_values_to_array(const SchemaDescriptor& schema, int leaf, const columnar::TypePtr& type,
                                      const ValueBuffer& values, const std::vector<uint8_t>& valid) {
  const LeafColumn& lc = schema.leaves()[static_cast<size_t>(leaf)];
  // movable keeps its null default, so the values are copied and the caller's buffer stays whole.
  // valid must have one byte per slot.
  LeafInput in{schema.nodes()[static_cast<size_t>(lc.node)].element,
               &lc,
               type,
               &values,
               valid.data(),
               static_cast<int64_t>(valid.size()),
               0};
  for (uint8_t v : valid) in.null_count += v ? 0 : 1;
  // Guards the unchecked indexing in the conversions, as build_leaf does for its own input.
  if (in.slots - in.null_count != values.count) return fail("values do not fit their validity");
  return convert_leaf(in);
}

// leaf_data must have null, or a leaf's data, at each leaf number the plan uses. Value buffers may
// be moved out of it, so the data should not be assembled a second time.
Result<ArrayPtr> assemble_field(const SchemaDescriptor& schema, const FieldPlan& plan,
                                const std::vector<LeafData*>& leaf_data, int64_t length) {
  Assembler a{schema, leaf_data};
  return a.build(plan, length);
}

Result<ArrayPtr> timestamps_as_int96(const ArrayPtr& timestamps) {
  const col::DataType& t = *timestamps->type;
  if (t.id != TypeId::Timestamp) return fail("a " + t.to_string() + " value cannot be stored as an INT96 timestamp");
  const int64_t per = 1000000000 / col::units_per_second(t.unit);  // nanoseconds a unit
  col::ArrayBuilder b(col::fixed_size_binary(12));
  for (int64_t i = 0; i < timestamps->length; ++i) {
    if (timestamps->is_null(i)) {
      b.append_null();
      continue;
    }
    uint8_t bytes[12];
    // The product needs 128 bits: in seconds, per is 1000000000, and a count above about 9.2e9
    // would already overflow 64 bits. The range check is left to int96_from_nanos.
    if (!int96_from_nanos(static_cast<__int128>(timestamps->values<int64_t>()[i]) * per, bytes))
      return fail("that timestamp is outside the range an INT96 column can hold");
    b.append_bytes(bytes, 12);
  }
  return b.finish();
}

// ---- batch reader ------------------------------------------------------------------

namespace {

// The plan with every INT96 leaf typed FixedSizeBinary(12), and the types
// of the nodes above rebuilt around the new children.
FieldPlan int96_as_bytes(const SchemaDescriptor& schema, const FieldPlan& p) {
  FieldPlan out = p;
  const col::Field& f = *p.field;
  if (p.kind == FieldPlan::Kind::Leaf) {
    if (schema.leaves()[static_cast<size_t>(p.leaf)].type == PhysicalType::INT96)
      out.field = col::field(f.name, col::fixed_size_binary(12), f.nullable, f.metadata);
    return out;
  }
  bool changed = false;
  std::vector<col::FieldPtr> children;
  for (auto& c : out.children) {
    FieldPlan retyped = int96_as_bytes(schema, c);
    // Compares pointers, not types: an untouched subtree keeps sharing its field, so a different
    // pointer means a retyped leaf below. This must come before c is overwritten.
    changed = changed || retyped.field != c.field;
    c = std::move(retyped);
    children.push_back(c.field);
  }
  if (!changed) return out;
  // The type is shared with the schema's own plan, so a copy is changed and the original keeps its
  // children.
  auto type = std::make_shared<col::DataType>(*f.type);
  type->children = std::move(children);
  out.field = col::field(f.name, std::move(type), f.nullable, f.metadata);
  return out;
}

}  // namespace

Result<std::unique_ptr<BatchReader>> BatchReader::make(std::shared_ptr<ByteSource> source, MetadataPtr meta,
                                                       ReadOptions options) {
  auto r = std::unique_ptr<BatchReader>(new BatchReader);
  const auto& fields = meta->schema->fields();
  int num_groups = static_cast<int>(meta->file.row_groups.size());
  // An empty list selects all row groups. A given list keeps its order and its repeats, so a group
  // named twice is read twice.
  if (options.row_groups.empty()) {
    for (int g = 0; g < num_groups; ++g) options.row_groups.push_back(g);
  }
  for (int g : options.row_groups)
    if (g < 0 || g >= num_groups) return fail("the file has no row group " + std::to_string(g));
  std::vector<int> cols = options.columns;
  if (cols.empty()) {
    for (int f = 0; f < static_cast<int>(fields.size()); ++f) cols.push_back(f);
  }
  // Output columns come in file order, once each, whatever the request looked like: 3,1,3 becomes
  // 1,3.
  std::sort(cols.begin(), cols.end());
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  auto schema = std::make_shared<col::Schema>();
  for (int c : cols) {
    if (c < 0 || c >= static_cast<int>(fields.size())) return fail("the file has no column " + std::to_string(c));
    const FieldPlan& plan = fields[static_cast<size_t>(c)];
    r->plans_.push_back(options.int96_as_bytes ? int96_as_bytes(*meta->schema, plan) : plan);
    const FieldPlan& p = r->plans_.back();
    bool dict = false;
    // Dictionary output needs a single row group, because one dictionary is kept per column and a
    // second one is refused. It also needs a flat leaf, since dictionary_field writes one index
    // per row.
    if (options.as_dictionary && options.row_groups.size() == 1 && p.kind == FieldPlan::Kind::Leaf) {
      const LeafColumn& lc = meta->schema->leaves()[static_cast<size_t>(p.leaf)];
      dict = lc.max_rep == 0 && lc.type != PhysicalType::BOOLEAN && p.field->type->id != TypeId::Dictionary;
    }
    r->as_dictionary_.push_back(dict);
    if (dict)
      schema->fields.push_back(
          col::field(p.field->name, col::dictionary(col::int32(), p.field->type), p.field->nullable));
    else
      schema->fields.push_back(p.field);
    for (int leaf : fields[static_cast<size_t>(c)].leaves) r->leaves_.push_back(leaf);
  }
  // dictionary_field finds a leaf's buffer by binary search, so this order is required.
  std::sort(r->leaves_.begin(), r->leaves_.end());
  if (options.batch_size < 1) options.batch_size = 1;
  if (options.offset < 0) options.offset = 0;
  if (options.selection) {
    for (const auto& run : *options.selection)
      if (run.count < 0) return fail("a row selection has a negative run");
  }
  r->fields_ = std::move(cols);
  r->schema_ = schema;
  r->source_ = std::move(source);
  r->meta_ = std::move(meta);
  r->offset_left_ = options.offset;
  // INT64_MAX stands for no limit. A negative limit becomes 0, which ends the reading at the first
  // next call.
  r->limit_left_ = options.limit ? std::max<int64_t>(*options.limit, 0) : INT64_MAX;
  r->opts_ = std::move(options);
  r->data_.resize(r->leaves_.size());
  r->dictionaries_.resize(r->plans_.size());
  // Version 0 marks a column whose dictionary has not been taken yet.
  r->dictionary_versions_.assign(r->plans_.size(), 0);
  if (r->opts_.selection) r->run_left_ = r->opts_.selection->empty() ? 0 : (*r->opts_.selection)[0].count;
  return r;
}

// Forecasts which rows of the open row group will be read, as half-open ranges counted from its
// start. No value means no narrowing, while an empty list means that no row is wanted. It works on
// copies of the run counters, because next still has to walk the same runs.
std::optional<std::vector<std::pair<int64_t, int64_t>>> BatchReader::wanted_rows() const {
  std::vector<std::pair<int64_t, int64_t>> out;
  if (opts_.selection) {
    // A selection combined with an outstanding offset is not worked out; whole chunks are fetched
    // instead.
    if (offset_left_ > 0) return std::nullopt;
    const RowSelection& sel = *opts_.selection;
    size_t r = run_;
    int64_t left = run_left_;
    int64_t pos = 0;
    while (pos < rows_left_) {
      while (r < sel.size() && left == 0) {
        ++r;
        if (r < sel.size()) left = sel[r].count;
      }
      if (r >= sel.size() || left < 0) break;
      const int64_t k = std::min(left, rows_left_ - pos);
      // With runs skip 10 and read 5 in a group of 100 rows, the result is the range 10 to 15. The
      // limit is not applied here, so the ranges may cover more than next goes on to read.
      if (!sel[r].skip) out.emplace_back(pos, pos + k);
      pos += k;
      left -= k;
    }
    return out;
  }
  if (offset_left_ == 0 && limit_left_ == INT64_MAX) return std::nullopt;
  const int64_t lo = std::min(offset_left_, rows_left_);
  // Comparing against the rows that remain avoids overflow in lo + limit_left_ when the limit is
  // huge. With 100 rows, offset 20 and limit 50, the range is 20 to 70.
  const int64_t hi = limit_left_ >= rows_left_ - lo ? rows_left_ : lo + limit_left_;
  if (lo < hi) out.emplace_back(lo, hi);
  return out;
}

void BatchReader::add_wanted_ranges(const ColumnChunkReader& reader, int g, int leaf,
                                    const std::optional<std::vector<std::pair<int64_t, int64_t>>>& wanted,
                                    std::vector<ByteRange>& out) const {
  const ByteRange chunk = reader.byte_range();
  const auto* index = meta_->offset_index(static_cast<size_t>(g), static_cast<size_t>(leaf));
  // Without a forecast or a page index the pages cannot be told apart, so the whole chunk is
  // requested.
  if (!wanted || !index) {
    out.push_back(chunk);
    return;
  }
  // Only the pages that hold wanted rows, and the dictionary before them.
  const auto& locs = (*index)->page_locations;
  const uint64_t first = static_cast<uint64_t>(locs.front().offset);
  if (chunk.first < first) out.emplace_back(chunk.first, std::min(first, chunk.second));
  for (size_t p = 0; p < locs.size(); ++p) {
    const int64_t lo = locs[p].first_row_index;
    // A page ends where the next one starts; the last has no successor, so it is taken as
    // open-ended.
    const int64_t hi = p + 1 < locs.size() ? locs[p + 1].first_row_index : INT64_MAX;
    // Two half-open ranges overlap when each starts before the other ends. With pages starting at
    // rows 0, 100 and 200, the wanted range 150 to 160 matches just the second.
    const bool needed =
        std::any_of(wanted->begin(), wanted->end(), [&](const auto& w) { return w.first < hi && lo < w.second; });
    if (!needed) continue;
    const uint64_t start = static_cast<uint64_t>(locs[p].offset);
    out.emplace_back(start, start + static_cast<uint64_t>(locs[p].compressed_page_size));
  }
}

Status BatchReader::open_row_group() {
  int g = opts_.row_groups[rg_pos_];
  readers_.clear();
  int64_t rows = meta_->file.row_groups[static_cast<size_t>(g)].num_rows;
  rows_left_ = rows < 0 ? 0 : rows;
  rg_open_ = true;
  // An empty group opens no readers; next sees no rows left and moves on to the following group.
  if (rows_left_ == 0) return {};
  std::vector<ByteRange> ranges;
  // Must come after rows_left_ is set, since the forecast is cut to that count.
  const auto wanted = wanted_rows();
  for (int leaf : leaves_) {
    FW_TRY(auto reader, ColumnChunkReader::open(source_, meta_, g, leaf));
    // Requested before the first read, so that the reader hands out indices from the start of the
    // chunk.
    for (size_t p = 0; p < plans_.size(); ++p)
      if (as_dictionary_[p] && plans_[p].leaf == leaf) reader->keep_dictionary_indices();
    add_wanted_ranges(*reader, g, leaf, wanted, ranges);
    readers_.push_back(std::move(reader));
  }
  return source_->prefetch(ranges);
}

// Fills one batch by repeating a small step: find the current row group and run, choose a count k,
// and read or skip k rows in all readers. A batch can span several row groups, and an empty result
// marks the end.
Result<std::optional<col::RecordBatch>> BatchReader::next() {
  if (done_) return std::optional<col::RecordBatch>();
  for (auto& d : data_) d.clear();
  int64_t produced = 0;
  const RowSelection* sel = opts_.selection ? &*opts_.selection : nullptr;
  while (produced < opts_.batch_size) {
    if (limit_left_ == 0) {
      done_ = true;
      break;
    }
    if (!rg_open_) {
      if (rg_pos_ >= opts_.row_groups.size()) {
        done_ = true;
        break;
      }
      FW_TRY_STATUS(open_row_group());
    }
    if (rows_left_ == 0) {
      rg_open_ = false;
      readers_.clear();
      ++rg_pos_;
      continue;
    }
    bool skip_run = false;
    int64_t run_avail = INT64_MAX;
    if (sel) {
      // Moves past finished runs and runs of length zero, so that k below is not 0.
      while (run_ < sel->size() && run_left_ == 0) {
        ++run_;
        if (run_ < sel->size()) run_left_ = (*sel)[run_].count;
      }
      if (run_ >= sel->size()) {
        done_ = true;
        break;
      }
      skip_run = (*sel)[run_].skip;
      run_avail = run_left_;
    }
    int64_t k = std::min(run_avail, rows_left_);
    bool discard = skip_run || offset_left_ > 0;
    // The offset counts rows of read runs only; rows in a skipped run do not use it up. Ending the
    // step where the offset ends lets the next one start reading.
    if (!skip_run && offset_left_ > 0) k = std::min(k, offset_left_);
    // Rows that are kept must also fit the batch and the limit. With a run of 500, 300 rows left,
    // 900 of 1000 produced and a limit of 50, k is 50. Discarded rows take no room, so these
    // bounds do not apply to them.
    if (!discard) k = std::min({k, opts_.batch_size - produced, limit_left_});
    for (size_t i = 0; i < readers_.size(); ++i) {
      auto got = discard ? readers_[i]->skip(k) : readers_[i]->read(k, data_[i]);
      if (!got) {
        // Records that the failure involved a plain page, before the error is returned.
        if (readers_[i]->met_plain_page()) dictionary_fallback_ = true;
        return got.take_error();
      }
      // All readers must advance by the same k, or rows of different columns would be paired
      // wrongly from here on.
      if (*got != k)
        return fail("the column '" + readers_[i]->leaf().dotted_path + "' has fewer rows than its row group announces");
      if (!discard) FW_TRY_STATUS(take_dictionary(i));
    }
    rows_left_ -= k;
    if (sel) run_left_ -= k;
    if (discard) {
      if (!skip_run) offset_left_ -= k;
      continue;
    }
    produced += k;
    // The no-limit marker must stay unchanged, because wanted_rows and this test recognise it by
    // its exact value.
    if (limit_left_ != INT64_MAX) limit_left_ -= k;
  }
  // A partly filled batch is still returned when the input runs out; the end is reported once
  // nothing was produced.
  if (produced == 0) {
    done_ = true;
    return std::optional<col::RecordBatch>();
  }
  std::vector<LeafData*> by_leaf(meta_->schema->leaves().size(), nullptr);
  // The assembler looks leaves up by their number in the file, while data_ has entries just for
  // the leaves being read.
  for (size_t i = 0; i < leaves_.size(); ++i) by_leaf[static_cast<size_t>(leaves_[i])] = &data_[i];
  col::RecordBatch batch;
  batch.schema = schema_;
  batch.num_rows = produced;
  for (size_t p = 0; p < plans_.size(); ++p) {
    if (as_dictionary_[p]) {
      FW_TRY(auto array, dictionary_field(p, produced));
      batch.columns.push_back(std::move(array));
      continue;
    }
    FW_TRY(auto array, assemble_field(*meta_->schema, plans_[p], by_leaf, produced));
    batch.columns.push_back(std::move(array));
  }
  return std::optional<col::RecordBatch>(std::move(batch));
}

// Keeps the dictionary of leaf i's chunk as an array when the reader has
// loaded it. A chunk holds one dictionary, before its data pages; a second
// one is read as a fallback.
Status BatchReader::take_dictionary(size_t i) {
  const ColumnChunkReader& reader = *readers_[i];
  for (size_t p = 0; p < plans_.size(); ++p) {
    if (!as_dictionary_[p] || plans_[p].leaf != leaves_[i]) continue;
    // The dictionary is converted once and reused until the reader reports another version.
    if (dictionary_versions_[p] == reader.dictionary_version()) continue;
    if (dictionary_versions_[p] != 0) {
      dictionary_fallback_ = true;
      return fail("the column '" + reader.leaf().dotted_path + "' has more than one dictionary");
    }
    // Dictionary entries are never null, so all slots are marked valid. The reader's buffer is
    // copied, because it is passed as a const reference.
    std::vector<uint8_t> all_valid(static_cast<size_t>(reader.dictionary().count), 1);
    FW_TRY(dictionaries_[p],
           leaf_values_to_array(*meta_->schema, plans_[p].leaf, plans_[p].field->type, reader.dictionary(), all_valid));
    dictionary_versions_[p] = reader.dictionary_version();
  }
  return {};
}

// A flat leaf read as dictionary indices: one index per row (0 under a
// null), over the chunk's dictionary converted once.
Result<ArrayPtr> BatchReader::dictionary_field(size_t p, int64_t length) {
  const FieldPlan& plan = plans_[p];
  // The position in the sorted leaf list is also the position in data_.
  const size_t at = static_cast<size_t>(std::lower_bound(leaves_.begin(), leaves_.end(), plan.leaf) - leaves_.begin());
  const LeafData& d = data_[at];
  if (!dictionaries_[p]) return fail("the column '" + plan.field->name + "' has dictionary indices but no dictionary");
  if (d.rows != length || (!d.def.empty() && static_cast<int64_t>(d.def.size()) != length))
    return fail("the column '" + plan.field->name + "' has fewer rows than its row group announces");
  const auto* idx = reinterpret_cast<const uint32_t*>(d.values.fixed.data());
  std::vector<int32_t> keys(static_cast<size_t>(length), 0);
  std::vector<uint8_t> valid;
  int64_t v = 0;
  // Without definition levels no row can be null, so there must be exactly one index per row.
  if (d.def.empty()) {
    if (d.values.count != length) return fail("values do not fit their validity");
    for (int64_t i = 0; i < length; ++i) keys[static_cast<size_t>(i)] = static_cast<int32_t>(idx[i]);
  } else {
    valid.resize(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i) {
      const bool present = d.def[static_cast<size_t>(i)] >= plan.valid_def;
      valid[static_cast<size_t>(i)] = present;
      if (!present) continue;
      if (v >= d.values.count) return fail("values do not fit their validity");
      // v counts the stored indices and i the rows. Levels 1,0,1 with valid_def 1 and indices 7,3
      // give keys 7,0,3.
      keys[static_cast<size_t>(i)] = static_cast<int32_t>(idx[v++]);
    }
    // Indices left over mean that levels and values disagree, just as running short does above.
    if (v != d.values.count) return fail("values do not fit their validity");
  }
  int64_t nulls = 0;
  // validity_from_bytes also fills nulls. Without definition levels it is not called, and the
  // count stays 0.
  col::BufferPtr validity = valid.empty() ? nullptr : col::validity_from_bytes(valid.data(), length, &nulls);
  // Batches share the converted dictionary; each brings just its own keys and validity.
  return col::make_array(col::dictionary(col::int32(), plan.field->type), length,
                         {validity, col::make_typed_buffer(std::move(keys))}, nulls, {}, dictionaries_[p]);
}

}  // namespace fw::parquet
