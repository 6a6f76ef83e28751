#pragma once
// Arrays and record batches in the Arrow memory layout: a validity bitmap and
// value buffers per array, children for nested types. Arrays are immutable
// once built and shared through shared pointers; slicing shares buffers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/types.hpp"

namespace fw::columnar {

// A run of immutable bytes kept alive by `owner` (a vector, an imported
// Arrow array, …).
struct Buffer {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  std::shared_ptr<const void> owner;

  template <class T>
  const T* as() const {
    return reinterpret_cast<const T*>(data);
  }
};
using BufferPtr = std::shared_ptr<const Buffer>;

// Takes over the bytes of the vector.
BufferPtr make_buffer(std::vector<uint8_t>&& bytes);
template <class T>
BufferPtr make_typed_buffer(std::vector<T>&& values) {
  auto holder = std::make_shared<std::vector<T>>(std::move(values));
  auto b = std::make_shared<Buffer>();
  b->data = reinterpret_cast<const uint8_t*>(holder->data());
  b->size = static_cast<int64_t>(holder->size() * sizeof(T));
  b->owner = std::move(holder);
  return b;
}

namespace bits {
inline bool get(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void set(uint8_t* bits, int64_t i) { bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7)); }
inline void clear(uint8_t* bits, int64_t i) { bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7))); }
inline void put(uint8_t* bits, int64_t i, bool v) { v ? set(bits, i) : clear(bits, i); }
inline int64_t bytes_for(int64_t n) { return (n + 7) / 8; }
int64_t count_set(const uint8_t* bits, int64_t offset, int64_t length);
}  // namespace bits

struct ArrayData;
using ArrayPtr = std::shared_ptr<const ArrayData>;

// One array. Buffers by type:
//   Null: none; Boolean and fixed-width: [validity, values];
//   Utf8/Binary: [validity, int32 offsets, bytes] (Large*: int64 offsets);
//   FixedSizeBinary: [validity, bytes]; List/Map: [validity, offsets] + child;
//   FixedSizeList, Struct: [validity] + children; Dictionary: [validity,
//   indices] + `dictionary`.
// `offset` is the logical start inside the buffers; for Struct and
// FixedSizeList it also shifts into the children, as in Arrow.
struct ArrayData {
  TypePtr type;
  int64_t length = 0;
  int64_t null_count = 0;
  int64_t offset = 0;
  std::vector<BufferPtr> buffers;
  std::vector<ArrayPtr> children;
  ArrayPtr dictionary;

  bool is_valid(int64_t i) const {
    if (type->id == TypeId::Null) return false;
    if (null_count == 0 || buffers.empty() || !buffers[0]) return true;
    return bits::get(buffers[0]->data, offset + i);
  }
  bool is_null(int64_t i) const { return !is_valid(i); }

  // Fixed-width values from the logical start.
  template <class T>
  const T* values() const {
    return buffers[1]->as<T>() + offset;
  }
  bool bool_value(int64_t i) const { return bits::get(buffers[1]->data, offset + i); }
  // Utf8/Binary (and Large*) value i.
  std::string_view view(int64_t i) const;
  // FixedSizeBinary value i.
  std::string_view fixed_view(int64_t i) const;
  // List/LargeList/Map child range of slot i.
  std::pair<int64_t, int64_t> list_range(int64_t i) const;
};

// The dictionary key of slot i of a Dictionary array, whatever the width
// and signedness of its index type. Inline: the kernels call it per value.
inline int64_t dictionary_key(const ArrayData& a, int64_t i) {
  switch (a.type->index_type->id) {
    case TypeId::Int8:
      return a.values<int8_t>()[i];
    case TypeId::UInt8:
      return a.values<uint8_t>()[i];
    case TypeId::Int16:
      return a.values<int16_t>()[i];
    case TypeId::UInt16:
      return a.values<uint16_t>()[i];
    case TypeId::Int32:
      return a.values<int32_t>()[i];
    case TypeId::UInt32:
      return a.values<uint32_t>()[i];
    default:
      return a.values<int64_t>()[i];
  }
}

ArrayPtr make_array(TypePtr type, int64_t length, std::vector<BufferPtr> buffers, int64_t null_count = 0,
                    std::vector<ArrayPtr> children = {}, ArrayPtr dictionary = nullptr);
// A validity bitmap from one byte per value (1 valid); null when all valid.
BufferPtr validity_from_bytes(const uint8_t* valid, int64_t n, int64_t* null_count);
ArrayPtr slice(const ArrayPtr& array, int64_t offset, int64_t length);
// Child i of a struct with the struct's offset and length applied.
ArrayPtr struct_field(const ArrayPtr& array, size_t i);
ArrayPtr make_null_array(TypePtr type, int64_t length);
// The bytes the array's buffers hold (shared buffers counted once per use).
int64_t array_byte_size(const ArrayData& array);

// Builds a bitmap of validity or boolean values one value at a time.
class BitmapBuilder {
 public:
  void reserve(int64_t n) { bytes_.reserve(bits::bytes_for(n)); }
  void append(bool v) {
    if ((length_ & 7) == 0) bytes_.push_back(0);
    if (v)
      bytes_.back() |= static_cast<uint8_t>(1u << (length_ & 7));
    else
      ++false_count_;
    ++length_;
  }
  void append_n(int64_t n, bool v) {
    for (int64_t i = 0; i < n; ++i) append(v);
  }
  int64_t length() const { return length_; }
  int64_t false_count() const { return false_count_; }
  BufferPtr finish() { return make_buffer(std::move(bytes_)); }

 private:
  std::vector<uint8_t> bytes_;
  int64_t length_ = 0;
  int64_t false_count_ = 0;
};

// Builds an array of any type by appending values, nulls or elements copied
// from another array of the same type. Used by the kernels (take, filter,
// concatenate, casts); hot readers build their buffers directly.
class ArrayBuilder {
 public:
  explicit ArrayBuilder(TypePtr type);
  ~ArrayBuilder();
  ArrayBuilder(const ArrayBuilder&) = delete;
  ArrayBuilder& operator=(const ArrayBuilder&) = delete;

  const TypePtr& type() const { return type_; }
  int64_t length() const { return length_; }
  void reserve(int64_t n);

  void append_null();
  // Element i of `src`, whose type must equal this builder's.
  void append_from(const ArrayData& src, int64_t i);
  void append_range(const ArrayData& src, int64_t offset, int64_t length);

  // Typed appends (the builder's type must match).
  void append_bool(bool v);
  void append_bytes(const void* data, size_t size);  // fixed width: exactly the width
  template <class T>
  void append_value(T v) {
    append_bytes(&v, sizeof(T));
  }
  void append_string(std::string_view s);  // Utf8/Binary/FixedSizeBinary
  // Nested values: begin_list, append the elements to child(0), end_list;
  // for a struct, append_struct_valid then one value to every child.
  void begin_list();
  void end_list();
  void append_struct_valid();
  ArrayBuilder& child(size_t i);

  ArrayPtr finish();

 private:
  void mark(bool valid);
  void copy_element(const ArrayData& src, int64_t i);

  TypePtr type_;
  int64_t length_ = 0;
  BitmapBuilder validity_;
  std::vector<uint8_t> values_;  // fixed-width values or bytes
  BitmapBuilder bool_values_;
  std::vector<int64_t> offsets_;  // var-length and list offsets
  std::vector<std::unique_ptr<ArrayBuilder>> children_;
  int64_t width_ = 0;  // bytes per fixed-width value
};

struct RecordBatch {
  SchemaPtr schema;
  int64_t num_rows = 0;
  std::vector<ArrayPtr> columns;

  RecordBatch slice(int64_t offset, int64_t length) const;
};
using RecordBatchPtr = std::shared_ptr<const RecordBatch>;

}  // namespace fw::columnar
