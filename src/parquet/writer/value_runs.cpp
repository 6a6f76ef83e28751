// Runs of flat values: a top-level leaf column's rows copied in one pass.
#include <algorithm>
#include <cstring>

#include "parquet/writer/internal.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using col::ArrayData;
using col::TypeId;
using col::units_per_second;
using detail::rescale;

namespace {

// The run loop shared by every type: levels for each row, `put(row)` for
// each present value, the schema's refusal of a null where none may be.
template <class Put>
Status run_rows(ParquetWriter::LeafWriter& w, const FieldPlan& p, const ArrayData& a, int64_t begin, int64_t n,
                Put put) {
  // A zero null count, or a missing validity buffer, means every row is present, so the per-row
  // bit test can be skipped for the whole run.
  const bool all_valid = a.null_count == 0 || a.buffers.empty() || !a.buffers[0];
  const int16_t max_def = w.column.max_def;
  // Levels are appended after those of earlier runs, so level0 is both where this run starts
  // writing and where a failed run is cut back to. The pointer is taken only after the resize,
  // which may move the storage; `put` must therefore leave w.def alone.
  size_t level0 = w.def.size();
  if (max_def > 0) w.def.resize(level0 + static_cast<size_t>(n));
  int16_t* def = max_def > 0 ? w.def.data() + level0 : nullptr;
  if (all_valid) {
    if (def) std::fill(def, def + n, max_def);
    for (int64_t r = begin; r < begin + n; ++r) put(r);
    w.entries += n;
    return {};
  }
  // Example with max_def and valid_def both 1: the rows 7, null, 9 add the levels 1, 0, 1 and only
  // the values 7 and 9, while entries grows by 3 because nulls count as entries.
  const uint8_t* validity = a.buffers[0]->data;
  for (int64_t k = 0; k < n; ++k) {
    int64_t r = begin + k;
    // Validity bits are numbered from the start of the buffer, so a sliced array's own offset has
    // to be added to the row.
    if (!col::bits::get(validity, a.offset + r)) {
      // A null is refused only if the field is not nullable and valid_def equals slot_def, that
      // is, when no definition level lies between the two to express it.
      if (!p.field->nullable && p.valid_def == p.slot_def) {
        // Drops the levels reserved for this row and those after it, so levels and entries cover
        // just the k rows accepted before the null. The callers trim their values to match.
        if (def) w.def.resize(level0 + static_cast<size_t>(k));
        w.entries += k;
        return fail("the column '" + w.column.dotted_path + "' holds a null where its schema allows none");
      }
      // One level below valid_def marks the null; no value is stored for it.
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
  // Room is made for n values up front and cut to those written afterwards: three int32 rows with
  // one null reserve 12 bytes and keep 8. As nothing resizes the buffer in between, `out` stays
  // valid throughout the run.
  v.fixed.resize(start + static_cast<size_t>(n) * sizeof(D));
  uint8_t* out = v.fixed.data() + start;
  int64_t written = 0;
  Status st = run_rows(w, p, a, begin, n, [&](int64_t r) {
    D d = convert(r);
    // Copied bytewise, since the byte buffer promises no alignment for D.
    std::memcpy(out + written * static_cast<int64_t>(sizeof(D)), &d, sizeof(D));
    ++written;
  });
  // Runs on failure too, so the buffer and count hold exactly the values that were put before the
  // refused null.
  v.fixed.resize(start + static_cast<size_t>(written) * sizeof(D));
  v.count += written;
  return st;
}

// Variable-length values: their bytes are joined in v.bytes and the end of each is pushed to
// v.offsets as 64 bits, whichever width the array's Offset has.
template <class Offset>
Status run_bytes(ParquetWriter::LeafWriter& w, const FieldPlan& p, const ArrayData& a, int64_t begin, int64_t n) {
  ValueBuffer& v = w.values;
  const Offset* o = a.buffers[1]->as<Offset>() + a.offset;
  const uint8_t* data = a.buffers[2] ? a.buffers[2]->data : nullptr;
  size_t start = v.bytes.size();
  size_t need = v.offsets.size() + static_cast<size_t>(n);
  // Growing at least twofold keeps many short runs from reallocating the offsets each time.
  if (v.offsets.capacity() < need) v.offsets.reserve(std::max(need, v.offsets.capacity() * 2));
  if (a.null_count == 0 || a.buffers.empty() || !a.buffers[0]) {
    // Every row holds a value: the values' bytes are one piece of the
    // array's, copied at once, and their offsets shift by one amount.
    Status st = run_rows(w, p, a, begin, n, [](int64_t) {});
    if (!st) return st;
    // Without a data buffer there is nothing to copy, and the offsets alone describe the values.
    if (n > 0 && data) v.bytes.insert(v.bytes.end(), data + o[begin], data + o[begin + n]);
    // Example: with 100 bytes already held and o[begin] = 40, the shift is 60, so source ends 43
    // and 50 become 103 and 110.
    const int64_t shift = static_cast<int64_t>(start) - static_cast<int64_t>(o[begin]);
    for (int64_t r = begin; r < begin + n; ++r) v.offsets.push_back(static_cast<int64_t>(o[r + 1]) + shift);
    v.count += n;
    return {};
  }
  // Null slots may own bytes too, so this bounds what is copied.
  v.bytes.resize(start + static_cast<size_t>(o[begin + n] - o[begin]));
  size_t at = start;
  Status st = run_rows(w, p, a, begin, n, [&](int64_t r) {
    size_t len = static_cast<size_t>(o[r + 1] - o[r]);
    // The length test keeps memcpy from being handed a null `data`, which is not allowed even for
    // zero bytes.
    if (len) std::memcpy(v.bytes.data() + at, data + o[r], len);
    at += len;
    v.offsets.push_back(static_cast<int64_t>(at));
    ++v.count;
  });
  // Cuts off the room that null slots or a refused run left unused.
  v.bytes.resize(at);
  return st;
}

}  // namespace

// Returns false when the run is not handled here; nothing has been appended then and `status` is
// untouched. True means the run was taken, and `status` says whether it succeeded.
bool ParquetWriter::LeafWriter::append_run(const FieldPlan& p, const ArrayData& a, int64_t begin, int64_t n,
                                           Status& status) {
  // Repeated columns are turned away because the run loop writes definition levels but no
  // repetition levels.
  if (p.kind != FieldPlan::Kind::Leaf || column.max_rep > 0 || n <= 0) return false;
  const PhysicalType pt = column.type;
  const TypeId id = a.type->id;
  // The tag's value is ignored; its type alone selects how the source is read. Going through
  // int64_t, a uint32_t of 4294967295 ends up as the int32_t -1, the same 32 bits.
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
      // For a physical type other than these two, the && yields false without calling as_int64, so
      // the run is declined.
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
      if (pt != PhysicalType::INT32 && pt != PhysicalType::INT64) return false;
      // A time_per_second of 0 means no unit was set for the column, so the array's own is kept. A
      // millisecond array going into a microsecond column has from = 1000 and to = 1000000.
      const int64_t from = units_per_second(a.type->unit), to = time_per_second ? time_per_second : from;
      const int64_t* src = a.values<int64_t>();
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
      // Each boolean takes a whole byte, 0 or 1, in the value buffer.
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
      return false;
  }
}

}  // namespace fw::parquet
