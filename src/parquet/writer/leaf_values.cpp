// One value of an Arrow array as the stored value of its leaf column.
#include <cstring>

#include "columnar/compute.hpp"
#include "columnar/decimal.hpp"
#include "parquet/writer/internal.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using col::ArrayData;
using col::TypeId;
using col::units_per_second;
using detail::put_fixed;
using detail::rescale;

// Converts slot `i` of an Arrow array to the leaf's physical type and appends it to `values`.
// Integer and most temporal types first become one 64-bit integer, stored as INT32 or INT64; a
// second switch handles the other types, each with its own checks. Dictionary arrays are resolved
// to the value behind the key and run through the same path. Levels are not touched and validity
// is not looked at, so the caller must deal with nulls and emit the levels. A failure returns
// before anything is appended.
Status ParquetWriter::LeafWriter::append_value(const ArrayData& a, int64_t i) {
  if (a.type->id == TypeId::Dictionary) return append_value(*a.dictionary, col::dictionary_key(a, i));
  PhysicalType pt = column.type;
  TypeId id = a.type->id;
  auto mismatch = [&]() {
    return fail("a value of type " + a.type->to_string() + " cannot be written into the Parquet column '" +
                column.dotted_path + "' (" + physical_type_name(pt) + ")");
  };
  // Stays empty for types without an integer form, which sends them on to the second switch; a
  // stored 0 still counts as set.
  std::optional<int64_t> integer;
  switch (id) {
    case TypeId::Int8:
      integer = a.values<int8_t>()[i];
      break;
    case TypeId::Int16:
      integer = a.values<int16_t>()[i];
      break;
    case TypeId::Int32:
      integer = a.values<int32_t>()[i];
      break;
    case TypeId::Int64:
    case TypeId::Duration:
      integer = a.values<int64_t>()[i];
      break;
    case TypeId::UInt8:
      integer = a.values<uint8_t>()[i];
      break;
    case TypeId::UInt16:
      integer = a.values<uint16_t>()[i];
      break;
    case TypeId::UInt32:
      integer = a.values<uint32_t>()[i];
      break;
    case TypeId::UInt64:
      // The bits are kept: 2^64 - 1 passes through as -1 and is stored as the same 8 bytes.
      integer = static_cast<int64_t>(a.values<uint64_t>()[i]);
      break;
    case TypeId::Date32:
      integer = a.values<int32_t>()[i];
      break;
    case TypeId::Date64:
      integer = rescale(a.values<int64_t>()[i], 1000, 1) / 86400;
      break;
    case TypeId::Time32:
      // A `time_per_second` of 0 means no target unit, so the array's own unit is kept. With a
      // target of 1000, 5 seconds become 5000.
      integer = rescale(a.values<int32_t>()[i], units_per_second(a.type->unit),
                        time_per_second ? time_per_second : units_per_second(a.type->unit));
      break;
    case TypeId::Time64:
    case TypeId::Timestamp:
      if (pt == PhysicalType::INT96) {
        // 128 bits because seconds times 10^9 leave the 64-bit range for dates after the year
        // 2262.
        const __int128 ns =
            static_cast<__int128>(a.values<int64_t>()[i]) * (1000000000 / units_per_second(a.type->unit));
        uint8_t b[12];
        if (!int96_from_nanos(ns, b))
          return fail("a timestamp is outside the range the INT96 column '" + column.dotted_path + "' can hold");
        put_fixed(values, b, 12);
        return {};
      }
      // Going to a coarser unit rounds down, also before 1970: -1500 ns become -2 µs, not -1.
      integer = rescale(a.values<int64_t>()[i], units_per_second(a.type->unit),
                        time_per_second ? time_per_second : units_per_second(a.type->unit));
      break;
    default:
      break;
  }
  if (integer) {
    if (pt == PhysicalType::INT32) {
      // The low 32 bits are stored, so a UInt32 of 4294967295 gets the same four bytes as -1.
      int32_t v = static_cast<int32_t>(*integer);
      put_fixed(values, &v, 4);
      return {};
    }
    if (pt == PhysicalType::INT64) {
      put_fixed(values, &*integer, 8);
      return {};
    }
    return mismatch();
  }
  switch (id) {
    case TypeId::Boolean: {
      if (pt != PhysicalType::BOOLEAN) return mismatch();
      // A boolean takes a whole byte in `values`, as 0 or 1.
      uint8_t v = a.bool_value(i) ? 1 : 0;
      put_fixed(values, &v, 1);
      return {};
    }
    case TypeId::Float16:
      if (pt != PhysicalType::FIXED_LEN_BYTE_ARRAY || column.type_length != 2) return mismatch();
      put_fixed(values, a.values<uint16_t>() + i, 2);
      return {};
    case TypeId::Float32:
      // The comma runs the append and then returns an empty, successful Status.
      if (pt == PhysicalType::FLOAT) return put_fixed(values, a.values<float>() + i, 4), Status{};
      if (pt == PhysicalType::DOUBLE) {
        double d = a.values<float>()[i];
        put_fixed(values, &d, 8);
        return {};
      }
      return mismatch();
    case TypeId::Float64:
      if (pt == PhysicalType::DOUBLE) return put_fixed(values, a.values<double>() + i, 8), Status{};
      if (pt == PhysicalType::FLOAT) {
        // Narrowing rounds: 0.1 is stored as the nearest float. The widening case above is exact.
        float f = static_cast<float>(a.values<double>()[i]);
        put_fixed(values, &f, 4);
        return {};
      }
      return mismatch();
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      int w = col::bit_width(*a.type) / 8;
      // The raw buffer knows nothing of the array's slice, so the offset is added by hand.
      const uint8_t* le = a.buffers[1]->data + (a.offset + i) * w;
      uint8_t wide[32];
      std::memcpy(wide, le, static_cast<size_t>(w));
      // Sign extension to 32 bytes gives all four decimal widths one form, so the checks below
      // need no case per width.
      std::memset(wide + w, (le[w - 1] & 0x80) ? 0xff : 0, static_cast<size_t>(32 - w));
      if (pt == PhysicalType::INT32 || pt == PhysicalType::INT64) {
        int n = pt == PhysicalType::INT32 ? 4 : 8;
        // The value fits when every byte above the kept ones repeats the sign of the top kept
        // byte. 3000000000 is 0xB2D05E00: as INT32 its top bit asks for 0xff above, but byte 4 is
        // 0, so it is refused.
        uint8_t fill = (wide[n - 1] & 0x80) ? 0xff : 0;
        for (int k = n; k < 32; ++k)
          if (wide[k] != fill)
            return fail("a decimal value does not fit the Parquet column '" + column.dotted_path + "'");
        put_fixed(values, wide, static_cast<size_t>(n));
        return {};
      }
      if (pt == PhysicalType::FIXED_LEN_BYTE_ARRAY || pt == PhysicalType::BYTE_ARRAY) {
        size_t n = pt == PhysicalType::FIXED_LEN_BYTE_ARRAY ? static_cast<size_t>(column.type_length) : 0;
        if (n == 0) {
          // Minimal two's complement length.
          n = 32;
          while (n > 1) {
            // A top byte can go only if the next one still shows the same sign. 127 takes one
            // byte, 128 needs two (00 80), and -128 is back to one.
            uint8_t top = wide[n - 1], next = wide[n - 2];
            if ((top == 0 && !(next & 0x80)) || (top == 0xff && (next & 0x80)))
              --n;
            else
              break;
          }
        }
        uint8_t be[32];
        // Must come before the conversion, as `be` has room for 32 bytes.
        if (n > 32) return mismatch();
        col::decimal_to_big_endian(wide, 32, be, n);
        // Reading the bytes back shows a column too narrow for the value: 300 put into one byte
        // cannot come back as 300.
        uint8_t back[32];
        if (!col::decimal_from_big_endian(be, n, back, 32) || std::memcmp(back, wide, 32) != 0)
          return fail("a decimal value does not fit the Parquet column '" + column.dotted_path + "'");
        if (pt == PhysicalType::BYTE_ARRAY)
          values.append_bytes(be, n);
        else
          put_fixed(values, be, n);
        return {};
      }
      return mismatch();
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary: {
      std::string_view s = id == TypeId::FixedSizeBinary ? a.fixed_view(i) : a.view(i);
      if (pt == PhysicalType::BYTE_ARRAY) {
        values.append_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        return {};
      }
      // INT96 values read as their 12 stored bytes go back unchanged.
      if (pt == PhysicalType::INT96 && id == TypeId::FixedSizeBinary && s.size() == 12) {
        put_fixed(values, s.data(), 12);
        return {};
      }
      if (pt == PhysicalType::FIXED_LEN_BYTE_ARRAY) {
        // Fixed-length values carry no length of their own, so one shorter or longer value would
        // shift all that follow it in the buffer.
        if (static_cast<int32_t>(s.size()) != column.type_length)
          return fail("a value of " + std::to_string(s.size()) +
                      " bytes does not fit the fixed-length Parquet column '" + column.dotted_path + "' of " +
                      std::to_string(column.type_length) + " bytes");
        put_fixed(values, s.data(), s.size());
        return {};
      }
      return mismatch();
    }
    case TypeId::Interval: {
      if (pt != PhysicalType::FIXED_LEN_BYTE_ARRAY || column.type_length != 12) return mismatch();
      // Parts that the array's interval unit lacks stay 0.
      int32_t months = 0, days = 0;
      int64_t nanos = 0;
      const uint8_t* p = a.buffers[1]->data;
      // One slot is 16 bytes here (months, days, nanoseconds), 8 for DayTime (days, milliseconds)
      // and 4 for the remaining unit (months).
      if (a.type->interval == col::IntervalUnit::MonthDayNano) {
        std::memcpy(&months, p + (a.offset + i) * 16, 4);
        std::memcpy(&days, p + (a.offset + i) * 16 + 4, 4);
        std::memcpy(&nanos, p + (a.offset + i) * 16 + 8, 8);
      } else if (a.type->interval == col::IntervalUnit::DayTime) {
        int32_t ms;
        std::memcpy(&days, p + (a.offset + i) * 8, 4);
        std::memcpy(&ms, p + (a.offset + i) * 8 + 4, 4);
        // Widened before multiplying, since 32 bits would overflow from 2148 ms on. A negative
        // count is refused by the check below.
        nanos = static_cast<int64_t>(ms) * 1000000;
      } else {
        std::memcpy(&months, p + (a.offset + i) * 4, 4);
      }
      // The Parquet interval keeps whole milliseconds from 0 to 2^32 - 1:
      // anything else would be stored as another value.
      if (nanos < 0 || nanos % 1000000 != 0 || nanos / 1000000 > int64_t{UINT32_MAX})
        return fail("the interval column '" + column.dotted_path +
                    "' keeps whole milliseconds from 0 to 4294967295 only, so a value with " + std::to_string(nanos) +
                    " nanoseconds cannot be written without changing it");
      // The Parquet order is months, days, milliseconds, four bytes each. 2000000 ns are written
      // as 2, while 1500000 ns were refused above.
      uint32_t out[3] = {static_cast<uint32_t>(months), static_cast<uint32_t>(days),
                         static_cast<uint32_t>(nanos / 1000000)};
      put_fixed(values, out, 12);
      return {};
    }
    default:
      return mismatch();
  }
}

}  // namespace fw::parquet
