/*
 * Decodes and encodes the Thrift compact protocol, reading from a byte range and appending to a
 * string. Field headers store an id as its distance from the previous one, so both directions
 * track the last id of the open struct and stack those of the enclosing ones; begin_struct and
 * end_struct must therefore pair up. The reader compares lengths and counts with the bytes that
 * remain and reports trouble by throwing: OutOfData when the input ends early, plain DecodeError
 * when more bytes would not help.
 */
#include "parquet/thrift.hpp"

#include <cstring>

namespace fw::parquet::thrift {

namespace {
constexpr int kMaxDepth = 64;
// Counted over the life of a Reader and not lowered by end_struct, so many shallow structs hit it
// too.
constexpr uint64_t kMaxStructs = 4u << 20;
}  // namespace

uint64_t Reader::read_varint() {
  uint64_t result = 0;
  // Seven bits per byte, lowest first; a set high bit means more follow. 0xAC 0x02 gives 44 + (2
  // << 7) = 300. Ten bytes cover 64 bits.
  for (int shift = 0; shift < 70; shift += 7) {
    need(1);
    uint8_t b = *p_++;
    result |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return result;
  }
  throw DecodeError("Thrift varint too long");
}

int64_t Reader::read_zigzag() {
  uint64_t v = read_varint();
  // Undoes the sign folding: 0, 1, 2, 3 stand for 0, -1, 1, -2.
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

int8_t Reader::read_byte() {
  need(1);
  return static_cast<int8_t>(*p_++);
}

int32_t Reader::read_i32() {
  int64_t v = read_zigzag();
  if (v < INT32_MIN || v > INT32_MAX) throw DecodeError("Thrift i32 out of range");
  return static_cast<int32_t>(v);
}

double Reader::read_double() {
  need(8);
  double d;
  std::memcpy(&d, p_, 8);
  p_ += 8;
  return d;
}

std::string_view Reader::read_binary_view() {
  uint64_t n = read_varint();
  // Comparing with the remaining size, not advancing first, keeps a huge length from overflowing
  // the pointer. The view points into the input and lives only as long as it.
  if (n > static_cast<uint64_t>(end_ - p_)) throw OutOfData("Thrift string longer than its data");
  std::string_view v(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
  p_ += n;
  return v;
}

std::string Reader::read_string() { return std::string(read_binary_view()); }

uint32_t Reader::read_list(CType* element) {
  need(1);
  uint8_t h = *p_++;
  uint64_t size = h >> 4;
  *element = static_cast<CType>(h & 0x0f);
  // Sizes up to 14 sit in the header's high half; 15 means a varint follows.
  if (size == 15) size = read_varint();
  // Every element takes at least one byte, except bools packed in a set
  // header, which we do not meet in Parquet.
  if (size > static_cast<uint64_t>(end_ - p_)) throw OutOfData("Thrift list longer than its data");
  return static_cast<uint32_t>(size);
}

void Reader::begin_struct() {
  if (++depth_ > kMaxDepth) throw DecodeError("Thrift structures nested too deeply");
  if (++structs_ > kMaxStructs) throw DecodeError("the metadata holds too many entries");
  // The outer id is saved so that its deltas go on correctly after end_struct.
  last_ids_.push_back(last_id_);
  last_id_ = 0;
}

void Reader::end_struct() {
  --depth_;
  last_id_ = last_ids_.back();
  last_ids_.pop_back();
}

bool Reader::next_field(int16_t* id, CType* type) {
  need(1);
  uint8_t h = *p_++;
  if (h == 0) return false;
  *type = static_cast<CType>(h & 0x0f);
  int delta = h >> 4;
  // Header 0x26 after id 3 means id 5 with type I64. A zero delta means the full id follows.
  if (delta == 0)
    *id = read_i16();
  else
    *id = static_cast<int16_t>(last_id_ + delta);
  last_id_ = *id;
  if (static_cast<uint8_t>(*type) > 12) throw DecodeError("unknown Thrift field type");
  return true;
}

void Reader::skip(CType type) {
  switch (type) {
    case CType::True:
    case CType::False:
      // A bool field has its value in the type, so there are no bytes to pass. Bools inside lists
      // and maps take one byte each and are read below.
      return;
    case CType::Byte:
      need(1), ++p_;
      return;
    case CType::I16:
    case CType::I32:
    case CType::I64:
      read_varint();
      return;
    case CType::Double:
      need(8), p_ += 8;
      return;
    case CType::Binary:
      read_binary_view();
      return;
    case CType::List:
    case CType::Set: {
      CType e;
      uint32_t n = read_list(&e);
      // Nested lists recurse without begin_struct, so the nesting cap is applied here as well.
      if (++depth_ > kMaxDepth) throw DecodeError("Thrift structures nested too deeply");
      for (uint32_t i = 0; i < n; ++i) {
        if (e == CType::True || e == CType::False)
          read_byte();
        else
          skip(e);
      }
      --depth_;
      return;
    }
    case CType::Map: {
      uint64_t n = read_varint();
      // An empty map is the zero count alone, without the byte of key and value types.
      if (n == 0) return;
      if (n > static_cast<uint64_t>(end_ - p_)) throw OutOfData("Thrift map longer than its data");
      need(1);
      uint8_t kv = *p_++;
      CType k = static_cast<CType>(kv >> 4), v = static_cast<CType>(kv & 0x0f);
      if (++depth_ > kMaxDepth) throw DecodeError("Thrift structures nested too deeply");
      for (uint64_t i = 0; i < n; ++i) {
        if (k == CType::True || k == CType::False)
          read_byte();
        else
          skip(k);
        if (v == CType::True || v == CType::False)
          read_byte();
        else
          skip(v);
      }
      --depth_;
      return;
    }
    case CType::Struct: {
      begin_struct();
      int16_t id;
      CType t;
      while (next_field(&id, &t)) skip(t);
      end_struct();
      return;
    }
    default:
      throw DecodeError("unknown Thrift type");
  }
}

// ---- writer ------------------------------------------------------------------

void Writer::write_varint(uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

void Writer::field_header(int16_t id, CType type) {
  int delta = id - last_id_;
  // Only a step of 1 to 15 fits the high half; a larger or backward one writes the id in full.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_.push_back(static_cast<char>(type));
    write_zigzag(id);
  }
  last_id_ = id;
}

void Writer::begin_struct() {
  last_ids_.push_back(last_id_);
  last_id_ = 0;
}

void Writer::end_struct() {
  // The zero byte is what makes next_field return false.
  out_.push_back(0);
  last_id_ = last_ids_.back();
  last_ids_.pop_back();
}

void Writer::field_i32(int16_t id, int32_t v) {
  field_header(id, CType::I32);
  write_zigzag(v);
}
void Writer::field_i64(int16_t id, int64_t v) {
  field_header(id, CType::I64);
  write_zigzag(v);
}
void Writer::field_i16(int16_t id, int16_t v) {
  field_header(id, CType::I16);
  write_zigzag(v);
}
void Writer::field_byte(int16_t id, int8_t v) {
  field_header(id, CType::Byte);
  out_.push_back(static_cast<char>(v));
}
void Writer::field_bool(int16_t id, bool v) { field_header(id, v ? CType::True : CType::False); }
void Writer::field_string(int16_t id, std::string_view v) {
  field_header(id, CType::Binary);
  write_varint(v.size());
  out_.append(v);
}
void Writer::field_double(int16_t id, double v) {
  field_header(id, CType::Double);
  char b[8];
  std::memcpy(b, &v, 8);
  out_.append(b, 8);
}
void Writer::begin_field_struct(int16_t id) {
  field_header(id, CType::Struct);
  begin_struct();
}
void Writer::begin_field_list(int16_t id, CType element, uint32_t count) {
  field_header(id, CType::List);
  // Three structs give the single byte 0x3C; twenty give 0xFC and then the count. Exactly `count`
  // elements must follow, since a list has no end mark.
  if (count < 15) {
    out_.push_back(static_cast<char>((count << 4) | static_cast<int>(element)));
  } else {
    out_.push_back(static_cast<char>(0xf0 | static_cast<int>(element)));
    write_varint(count);
  }
}
void Writer::list_string(std::string_view v) {
  write_varint(v.size());
  out_.append(v);
}

}  // namespace fw::parquet::thrift
