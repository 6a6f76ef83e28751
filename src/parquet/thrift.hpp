#pragma once
// The Thrift compact protocol, as Parquet footers, page headers and page
// indexes use it. The reader is bounded: every length and element count is
// checked against the bytes that remain before anything is allocated, and
// nesting is capped, so a malformed footer gives an error, never a crash or
// a huge allocation.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fw::parquet::thrift {

enum class CType : uint8_t {
  Stop = 0,
  True = 1,
  False = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

// Thrown inside the decoders; caught at their public boundary.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The data ended before the structure did: more bytes may complete it.
struct OutOfData : DecodeError {
  using DecodeError::DecodeError;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), begin_(data), end_(data + size) {}

  // The next field of the current struct; false at its end (Stop).
  bool next_field(int16_t* id, CType* type);
  void begin_struct();
  void end_struct();

  bool read_bool(CType type) const { return type == CType::True; }
  int8_t read_byte();
  int16_t read_i16() { return static_cast<int16_t>(read_zigzag()); }
  int32_t read_i32();
  int64_t read_i64() { return read_zigzag(); }
  double read_double();
  std::string read_string();
  std::string_view read_binary_view();
  // List header; the count is bounded by the bytes that remain.
  uint32_t read_list(CType* element);
  // An element of a bool list.
  bool read_list_bool() { return read_byte() == 1; }
  void skip(CType type);

  size_t position() const { return static_cast<size_t>(p_ - begin_); }

 private:
  uint64_t read_varint();
  int64_t read_zigzag();
  void need(size_t n) const {
    if (static_cast<size_t>(end_ - p_) < n) throw OutOfData("unexpected end of Thrift data");
  }

  const uint8_t* p_;
  const uint8_t* begin_;
  const uint8_t* end_;
  int depth_ = 0;
  // Structures decoded so far: each takes far more memory than its one
  // byte of input, so their number is capped.
  uint64_t structs_ = 0;
  std::vector<int16_t> last_ids_;
  int16_t last_id_ = 0;
};

class Writer {
 public:
  void begin_struct();
  void end_struct();  // writes Stop
  void field_i32(int16_t id, int32_t v);
  void field_i64(int16_t id, int64_t v);
  void field_bool(int16_t id, bool v);
  void field_string(int16_t id, std::string_view v);
  void field_double(int16_t id, double v);
  void field_byte(int16_t id, int8_t v);
  void field_i16(int16_t id, int16_t v);
  // A struct field: call begin_field_struct, write fields, end_struct.
  void begin_field_struct(int16_t id);
  void begin_field_list(int16_t id, CType element, uint32_t count);
  // List elements.
  void list_i32(int32_t v) { write_zigzag(v); }
  void list_i64(int64_t v) { write_zigzag(v); }
  void list_string(std::string_view v);
  void list_bool(bool v) { out_.push_back(v ? 1 : 2); }
  void list_struct_begin() { begin_struct(); }

  std::string& bytes() { return out_; }

 private:
  void field_header(int16_t id, CType type);
  void write_varint(uint64_t v);
  void write_zigzag(int64_t v) { write_varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }

  std::string out_;
  std::vector<int16_t> last_ids_;
  int16_t last_id_ = 0;
};

}  // namespace fw::parquet::thrift
