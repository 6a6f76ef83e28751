/*
 * Turns the serialized messages of an ORC file's tail and stripe footers into the plain structs
 * the reader works with. Each public parser gives its bytes and a callback to each_field, which
 * walks the fields with a Wire cursor; the callback stores a field it knows or leaves it untouched
 * to be skipped. Nested messages go through the same loop with a cursor over their own bytes.
 * Fields may come in any order, and an absent one keeps its struct's default. Text is copied into
 * strings, so a parsed struct does not depend on the input buffer.
 */
#include "convert/orc_proto.hpp"

#include <type_traits>

namespace fw::convert::orc {
namespace {

// One protobuf message being read field by field.
class Wire {
 public:
  explicit Wire(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool done() const { return p_ >= end_; }

  // Adds seven bits per byte, lowest group first, until a byte has its high bit clear: AC 02 gives
  // 44 + (2 << 7) = 300. The loop allows ten bytes, with shifts 0 to 63, so no shift reaches the
  // width of the result.
  Result<uint64_t> varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ >= end_) return fail("a footer field ends early");
      uint8_t b = static_cast<uint8_t>(*p_++);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    return fail("a footer number is too long");
  }

  Result<std::string_view> bytes() {
    FW_TRY(uint64_t n, varint());
    // Comparing with the bytes left before p_ moves keeps a huge length from carrying the pointer
    // past the end. The view returned points into the message, so callers copy what must outlive
    // it.
    if (n > static_cast<uint64_t>(end_ - p_)) return fail("a footer field is longer than its message");
    std::string_view out(p_, n);
    p_ += n;
    return out;
  }

  Status skip(uint32_t wire_type) {
    switch (wire_type) {
      case 0: {
        FW_TRY(uint64_t ignored, varint());
        (void)ignored;
        return {};
      }
      case 1:
        return advance(8);
      case 2: {
        FW_TRY(auto ignored, bytes());
        (void)ignored;
        return {};
      }
      case 5:
        return advance(4);
      // Protobuf's groups (3 and 4) end here too, as they carry no length to step over.
      default:
        return fail("a footer field has an unknown wire type");
    }
  }

 private:
  Status advance(size_t n) {
    if (n > static_cast<size_t>(end_ - p_)) return fail("a footer field ends early");
    p_ += n;
    return {};
  }

  const char* p_;
  const char* end_;
};

// Reads a repeated uint32 field, packed or not, into `out`.
Status read_u32s(Wire& w, uint32_t wire_type, std::vector<uint32_t>& out) {
  // An unpacked list repeats the field once per number, so one call adds one entry; a packed list
  // holds its numbers in one byte string, and an empty one adds nothing. Any other wire type fails
  // here instead of being skipped.
  if (wire_type == 0) {
    FW_TRY(uint64_t v, w.varint());
    out.push_back(static_cast<uint32_t>(v));
    return {};
  }
  if (wire_type != 2) return fail("a footer list has the wrong wire type");
  FW_TRY(auto packed, w.bytes());
  Wire inner(packed);
  while (!inner.done()) {
    FW_TRY(uint64_t v, inner.varint());
    out.push_back(static_cast<uint32_t>(v));
  }
  return {};
}

// Calls `on_field(number, wire_type, wire)` for each field of the message;
// the callback reads the field or returns false to have it skipped.
template <class F>
Status each_field(std::string_view bytes, F&& on_field) {
  Wire w(bytes);
  while (!w.done()) {
    // The key packs both parts: 26 is field 3 with wire type 2, since 26 >> 3 is 3 and 26 & 7 is
    // 2.
    FW_TRY(uint64_t key, w.varint());
    uint32_t number = static_cast<uint32_t>(key >> 3);
    uint32_t wire_type = static_cast<uint32_t>(key & 7);
    // A callback that returns false must not have read from w, because skip() starts at the value
    // itself. One that returns true must have read the whole value, or the next key would be taken
    // from its middle.
    FW_TRY(bool taken, on_field(number, wire_type, w));
    if (!taken) FW_TRY_STATUS(w.skip(wire_type));
  }
  return {};
}

#define FW_ORC_VARINT(target) FW_ORC_VARINT_FROM(wt, w, target)
// Both paths return from the enclosing callback, so a case that ends in this macro needs no break
// and does not run into the next case. A wire type other than varint returns false before anything
// is read, which leaves the field to skip().
#define FW_ORC_VARINT_FROM(wire_type, wire, target)                         \
  do {                                                                      \
    if (wire_type != 0) return false;                                       \
    FW_TRY(uint64_t fw_v_, wire.varint());                                  \
    target = static_cast<std::remove_reference_t<decltype(target)>>(fw_v_); \
    return true;                                                            \
  } while (0)

#define FW_ORC_BYTES(target)       \
  do {                             \
    if (wt != 2) return false;     \
    FW_TRY(auto fw_b_, w.bytes()); \
    target = std::string(fw_b_);   \
    return true;                   \
  } while (0)

Result<Type> parse_type(std::string_view bytes) {
  Type t;
  FW_TRY_STATUS(each_field(bytes, [&](uint32_t n, uint32_t wt, Wire& w) -> Result<bool> {
    switch (n) {
      case 1:
        FW_ORC_VARINT(t.kind);
      case 2:
        FW_TRY_STATUS(read_u32s(w, wt, t.subtypes));
        return true;
      case 3: {
        if (wt != 2) return false;
        FW_TRY(auto name, w.bytes());
        t.field_names.emplace_back(name);
        return true;
      }
      case 5:
        // Set even when the number that follows is zero or gets skipped, so Schema::arrow_type
        // also tests that the precision is above zero.
        t.has_precision = true;
        FW_ORC_VARINT(t.precision);
      case 6:
        FW_ORC_VARINT(t.scale);
      default:
        return false;
    }
  }));
  return t;
}

Result<StripeInformation> parse_stripe_information(std::string_view bytes) {
  StripeInformation s;
  FW_TRY_STATUS(each_field(bytes, [&](uint32_t n, uint32_t wt, Wire& w) -> Result<bool> {
    switch (n) {
      case 1:
        FW_ORC_VARINT(s.offset);
      case 2:
        FW_ORC_VARINT(s.index_length);
      case 3:
        FW_ORC_VARINT(s.data_length);
      case 4:
        FW_ORC_VARINT(s.footer_length);
      case 5:
        FW_ORC_VARINT(s.number_of_rows);
      default:
        return false;
    }
  }));
  return s;
}

}  // namespace

Result<PostScript> parse_postscript(std::string_view bytes) {
  PostScript ps;
  FW_TRY_STATUS(each_field(bytes, [&](uint32_t n, uint32_t wt, Wire& w) -> Result<bool> {
    switch (n) {
      case 1:
        FW_ORC_VARINT(ps.footer_length);
      case 2:
        FW_ORC_VARINT(ps.compression);
      case 3:
        FW_ORC_VARINT(ps.compression_block_size);
      case 4:
        FW_TRY_STATUS(read_u32s(w, wt, ps.version));
        return true;
      case 5:
        FW_ORC_VARINT(ps.metadata_length);
      case 8000:
        FW_ORC_BYTES(ps.magic);
      default:
        return false;
    }
  }));
  return ps;
}

Result<Footer> parse_footer(std::string_view bytes) {
  Footer f;
  FW_TRY_STATUS(each_field(bytes, [&](uint32_t n, uint32_t wt, Wire& w) -> Result<bool> {
    switch (n) {
      case 3: {
        if (wt != 2) return false;
        FW_TRY(auto sub, w.bytes());
        FW_TRY(auto s, parse_stripe_information(sub));
        f.stripes.push_back(s);
        return true;
      }
      case 4: {
        if (wt != 2) return false;
        FW_TRY(auto sub, w.bytes());
        FW_TRY(auto t, parse_type(sub));
        f.types.push_back(std::move(t));
        return true;
      }
      case 5: {
        if (wt != 2) return false;
        FW_TRY(auto sub, w.bytes());
        std::pair<std::string, std::string> item;
        FW_TRY_STATUS(each_field(sub, [&](uint32_t m, uint32_t wt2, Wire& w2) -> Result<bool> {
          if (wt2 != 2 || (m != 1 && m != 2)) return false;
          FW_TRY(auto b, w2.bytes());
          (m == 1 ? item.first : item.second) = std::string(b);
          return true;
        }));
        f.metadata.push_back(std::move(item));
        return true;
      }
      case 6:
        FW_ORC_VARINT(f.number_of_rows);
      case 11:
        FW_ORC_VARINT(f.calendar);
      default:
        return false;
    }
  }));
  return f;
}

Result<StripeFooter> parse_stripe_footer(std::string_view bytes) {
  StripeFooter sf;
  FW_TRY_STATUS(each_field(bytes, [&](uint32_t n, uint32_t wt, Wire& w) -> Result<bool> {
    switch (n) {
      case 1: {
        if (wt != 2) return false;
        FW_TRY(auto sub, w.bytes());
        Stream s;
        FW_TRY_STATUS(each_field(sub, [&](uint32_t m, uint32_t wt2, Wire& w2) -> Result<bool> {
          switch (m) {
            case 1:
              FW_ORC_VARINT_FROM(wt2, w2, s.kind);
            case 2:
              FW_ORC_VARINT_FROM(wt2, w2, s.column);
            case 3:
              FW_ORC_VARINT_FROM(wt2, w2, s.length);
            default:
              return false;
          }
        }));
        // Streams are kept whatever their kind, because the reader finds a stream's place in the
        // file by adding up the lengths listed before it.
        sf.streams.push_back(s);
        return true;
      }
      case 2: {
        if (wt != 2) return false;
        FW_TRY(auto sub, w.bytes());
        ColumnEncoding e;
        FW_TRY_STATUS(each_field(sub, [&](uint32_t m, uint32_t wt2, Wire& w2) -> Result<bool> {
          switch (m) {
            case 1:
              FW_ORC_VARINT_FROM(wt2, w2, e.kind);
            case 2:
              FW_ORC_VARINT_FROM(wt2, w2, e.dictionary_size);
            default:
              return false;
          }
        }));
        // The position in this list is the column's number, by which the reader looks the encoding
        // up.
        sf.columns.push_back(e);
        return true;
      }
      case 3:
        FW_ORC_BYTES(sf.writer_timezone);
      default:
        return false;
    }
  }));
  return sf;
}

}  // namespace fw::convert::orc
