/*
 * Reads, slices and builds arrays made of shared buffers, offsets and child arrays. Readers add
 * the array's own offset to the slot they are asked for, so a slice is a shallow copy with a new
 * offset and a new null count. A builder keeps validity, values and offsets in step as slots are
 * appended, passes nested values on to one child builder per child type, and moves the result into
 * buffers in finish. Elements copied from a dictionary array are looked up first, so a builder
 * gathers values and not keys.
 */
#include "columnar/array.hpp"

#include <bit>

namespace fw::columnar {

BufferPtr make_buffer(std::vector<uint8_t>&& bytes) { return make_typed_buffer<uint8_t>(std::move(bytes)); }

// Single bits up to a byte boundary, then 64 at a time, then the rest singly. With offset 5 and
// length 70, bits 5 to 7 go singly, bits 8 to 71 as one word, and 72 to 74 singly.
int64_t bits::count_set(const uint8_t* data, int64_t offset, int64_t length) {
  int64_t count = 0;
  int64_t i = offset;
  int64_t end = offset + length;
  while (i < end && (i & 7)) count += get(data, i++);
  while (i + 64 <= end) {
    uint64_t word;
    // Copied rather than read through a cast pointer, since the address is aligned to a byte only.
    // Byte order does not matter to a count of bits.
    std::memcpy(&word, data + (i >> 3), 8);
    count += std::popcount(word);
    i += 64;
  }
  while (i < end) count += get(data, i++);
  return count;
}

// Reads two neighbouring offsets, so the offsets buffer needs one entry more than there are slots.
// Validity is not looked at: the caller asks is_valid first.
std::string_view ArrayData::view(int64_t i) const {
  const uint8_t* bytes = buffers[2] ? buffers[2]->data : nullptr;
  if (type->id == TypeId::LargeUtf8 || type->id == TypeId::LargeBinary) {
    const int64_t* o = buffers[1]->as<int64_t>() + offset + i;
    return {reinterpret_cast<const char*>(bytes) + o[0], static_cast<size_t>(o[1] - o[0])};
  }
  const int32_t* o = buffers[1]->as<int32_t>() + offset + i;
  return {reinterpret_cast<const char*>(bytes) + o[0], static_cast<size_t>(o[1] - o[0])};
}

std::string_view ArrayData::fixed_view(int64_t i) const {
  int64_t w = type->byte_width;
  return {reinterpret_cast<const char*>(buffers[1]->data) + (offset + i) * w, static_cast<size_t>(w)};
}

std::pair<int64_t, int64_t> ArrayData::list_range(int64_t i) const {
  if (type->id == TypeId::LargeList) {
    const int64_t* o = buffers[1]->as<int64_t>() + offset + i;
    return {o[0], o[1]};
  }
  // There is no offsets buffer here, so the range follows from the position: with offset 2 and
  // lists of 3, slot 1 covers child elements 9 to 12, the end excluded.
  if (type->id == TypeId::FixedSizeList) {
    int64_t n = type->list_size;
    return {(offset + i) * n, (offset + i + 1) * n};
  }
  const int32_t* o = buffers[1]->as<int32_t>() + offset + i;
  return {o[0], o[1]};
}

// The null count is taken as given and has to match the bitmap: with a count of 0, is_valid
// answers true for every slot without reading the bitmap.
ArrayPtr make_array(TypePtr type, int64_t length, std::vector<BufferPtr> buffers, int64_t null_count,
                    std::vector<ArrayPtr> children, ArrayPtr dictionary) {
  auto a = std::make_shared<ArrayData>();
  a->type = std::move(type);
  a->length = length;
  a->null_count = null_count;
  a->buffers = std::move(buffers);
  a->children = std::move(children);
  a->dictionary = std::move(dictionary);
  return a;
}

BufferPtr validity_from_bytes(const uint8_t* valid, int64_t n, int64_t* null_count) {
  std::vector<uint8_t> out(bits::bytes_for(n), 0);
  int64_t nulls = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (valid[i])
      bits::set(out.data(), i);
    else
      ++nulls;
  }
  *null_count = nulls;
  if (nulls == 0) return nullptr;
  return make_buffer(std::move(out));
}

// Offsets add up: slicing at 3 an array that starts at 10 gives one that starts at 13. Children
// stay unsliced, so a reader of a struct applies the offset itself or goes through struct_field.
// The range is not checked against the array's length.
ArrayPtr slice(const ArrayPtr& array, int64_t offset, int64_t length) {
  if (offset == 0 && length == array->length) return array;
  auto a = std::make_shared<ArrayData>(*array);
  a->offset = array->offset + offset;
  a->length = length;
  // Tested first because a Null array has no bitmap and would otherwise come out with no nulls.
  if (array->type->id == TypeId::Null)
    a->null_count = length;
  else if (array->null_count == 0 || array->buffers.empty() || !array->buffers[0])
    a->null_count = 0;
  else
    a->null_count = length - bits::count_set(array->buffers[0]->data, a->offset, length);
  return a;
}

// The struct's own nulls are not merged into the child: a slot can be null in the struct and valid
// here.
ArrayPtr struct_field(const ArrayPtr& array, size_t i) {
  const ArrayPtr& child = array->children[i];
  return slice(child, array->offset, array->length);
}

ArrayPtr make_null_array(TypePtr type, int64_t length) {
  ArrayBuilder b(std::move(type));
  b.reserve(length);
  for (int64_t i = 0; i < length; ++i) b.append_null();
  return b.finish();
}

// Counts whole buffers, so a short slice weighs as much as the array it was cut from.
int64_t array_byte_size(const ArrayData& a) {
  int64_t n = 0;
  for (const auto& b : a.buffers)
    if (b) n += b->size;
  for (const auto& c : a.children) n += array_byte_size(*c);
  if (a.dictionary) n += array_byte_size(*a.dictionary);
  return n;
}

RecordBatch RecordBatch::slice(int64_t off, int64_t len) const {
  RecordBatch out;
  out.schema = schema;
  out.num_rows = len;
  out.columns.reserve(columns.size());
  // Qualified because the member function of the same name hides the free one.
  for (const auto& c : columns) out.columns.push_back(columnar::slice(c, off, len));
  return out;
}

// ---- ArrayBuilder ----------------------------------------------------------

namespace {
// Follows dictionaries of dictionaries down to the first type that is not one. The reference
// points into `t` or what it holds, so the constructor copies it while its argument is alive.
const TypePtr& storage_type(const TypePtr& t) {
  const TypePtr* p = &t;
  while ((*p)->id == TypeId::Dictionary) p = &(*p)->value_type;
  return *p;
}
}  // namespace

ArrayBuilder::ArrayBuilder(TypePtr type) : type_(storage_type(type)) {
  switch (type_->id) {
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map:
      // The leading 0 is the start of the first value, giving n + 1 offsets for n slots. Later
      // methods also take a non-empty offsets_ as the sign of a type with offsets.
      offsets_.push_back(0);
      break;
    case TypeId::FixedSizeBinary:
      width_ = type_->byte_width;
      break;
    default:
      width_ = bit_width(*type_) / 8;
      break;
  }
  for (const auto& c : type_->children) children_.push_back(std::make_unique<ArrayBuilder>(c->type));
}

ArrayBuilder::~ArrayBuilder() = default;

void ArrayBuilder::reserve(int64_t n) {
  validity_.reserve(n);
  if (width_ > 0) values_.reserve(static_cast<size_t>(n * width_));
  if (!offsets_.empty()) offsets_.reserve(static_cast<size_t>(n + 1));
}

// Called once for each slot, so that the bitmap and length_ agree; only the fast path of
// append_range updates the two itself.
void ArrayBuilder::mark(bool valid) {
  validity_.append(valid);
  ++length_;
}

void ArrayBuilder::append_null() {
  mark(false);
  switch (type_->id) {
    case TypeId::Null:
      break;
    case TypeId::Boolean:
      bool_values_.append(false);
      break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      // Repeating the last offset makes the null slot empty.
      offsets_.push_back(static_cast<int64_t>(values_.size()));
      break;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map:
      offsets_.push_back(children_[0]->length());
      break;
    case TypeId::FixedSizeList:
      // Slots are found by multiplication, so a null one must still fill its place: a null list of
      // 3 takes three child nulls.
      for (int32_t k = 0; k < type_->list_size; ++k) children_[0]->append_null();
      break;
    case TypeId::Struct:
      for (auto& c : children_) c->append_null();
      break;
    default:
      values_.insert(values_.end(), static_cast<size_t>(width_), 0);
      break;
  }
}

void ArrayBuilder::append_bool(bool v) {
  mark(true);
  bool_values_.append(v);
}

void ArrayBuilder::append_bytes(const void* data, size_t size) {
  mark(true);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  values_.insert(values_.end(), p, p + size);
}

void ArrayBuilder::append_string(std::string_view s) {
  mark(true);
  values_.insert(values_.end(), s.begin(), s.end());
  if (!offsets_.empty()) offsets_.push_back(static_cast<int64_t>(values_.size()));
}

void ArrayBuilder::begin_list() { mark(true); }

// The start needs no record, being the previous list's end. A FixedSizeList has no offsets, and
// its caller must have appended exactly list_size elements.
void ArrayBuilder::end_list() {
  if (!offsets_.empty()) offsets_.push_back(children_[0]->length());
}

void ArrayBuilder::append_struct_valid() { mark(true); }

ArrayBuilder& ArrayBuilder::child(size_t i) { return *children_[i]; }

void ArrayBuilder::copy_element(const ArrayData& src, int64_t i) {
  if (src.type->id == TypeId::Dictionary) {
    // Through append_from, since a valid key can point at a null dictionary entry.
    append_from(*src.dictionary, dictionary_key(src, i));
    return;
  }
  switch (type_->id) {
    case TypeId::Null:
      mark(false);
      break;
    case TypeId::Boolean:
      append_bool(src.bool_value(i));
      break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      append_string(src.view(i));
      break;
    case TypeId::FixedSizeBinary:
      append_bytes(src.fixed_view(i).data(), static_cast<size_t>(width_));
      break;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map: {
      mark(true);
      auto [b, e] = src.list_range(i);
      children_[0]->append_range(*src.children[0], b, e - b);
      // The offset comes from this builder's child, not from the source: source elements 10 to 13
      // copied behind 4 present ones end at 7.
      offsets_.push_back(children_[0]->length());
      break;
    }
    case TypeId::FixedSizeList: {
      mark(true);
      auto [b, e] = src.list_range(i);
      children_[0]->append_range(*src.children[0], b, e - b);
      break;
    }
    case TypeId::Struct:
      mark(true);
      // A struct's children do not carry its offset, so it is added here; list_range has already
      // done so for lists.
      for (size_t c = 0; c < children_.size(); ++c) children_[c]->append_from(*src.children[c], src.offset + i);
      break;
    default:
      append_bytes(src.buffers[1]->data + (src.offset + i) * width_, static_cast<size_t>(width_));
      break;
  }
}

void ArrayBuilder::append_from(const ArrayData& src, int64_t i) {
  if (!src.is_valid(i)) {
    append_null();
    return;
  }
  copy_element(src, i);
}

void ArrayBuilder::append_range(const ArrayData& src, int64_t offset, int64_t length) {
  // Dictionary sources are kept out because their buffer holds keys, and types with offsets
  // because their width_ is 0.
  if (src.type->id != TypeId::Dictionary && width_ > 0 && type_->id != TypeId::Boolean &&
      type_->id != TypeId::FixedSizeList && type_->id != TypeId::Struct) {
    // Fixed-width fast path: one copy of the values, validity bit by bit.
    const uint8_t* p = src.buffers[1]->data + (src.offset + offset) * width_;
    values_.insert(values_.end(), p, p + length * width_);
    for (int64_t k = 0; k < length; ++k) validity_.append(src.is_valid(offset + k));
    length_ += length;
    return;
  }
  for (int64_t k = 0; k < length; ++k) append_from(src, offset + k);
}

// For one use only: the gathered values are moved out and length_ is not reset.
ArrayPtr ArrayBuilder::finish() {
  int64_t nulls = validity_.false_count();
  BufferPtr validity = nulls ? validity_.finish() : nullptr;
  std::vector<ArrayPtr> kids;
  for (auto& c : children_) kids.push_back(c->finish());
  int64_t n = length_;
  switch (type_->id) {
    case TypeId::Null:
      return make_array(type_, n, {}, n);
    case TypeId::Boolean:
      return make_array(type_, n, {validity, bool_values_.finish()}, nulls);
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::List:
    case TypeId::Map: {
      // Offsets are gathered as 64-bit for every type and narrowed here, as these types store
      // 32-bit ones.
      std::vector<int32_t> o(offsets_.begin(), offsets_.end());
      if (type_->id == TypeId::List || type_->id == TypeId::Map)
        return make_array(type_, n, {validity, make_typed_buffer(std::move(o))}, nulls, std::move(kids));
      return make_array(type_, n, {validity, make_typed_buffer(std::move(o)), make_buffer(std::move(values_))}, nulls);
    }
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      return make_array(type_, n, {validity, make_typed_buffer(std::move(offsets_)), make_buffer(std::move(values_))},
                        nulls);
    case TypeId::LargeList:
      return make_array(type_, n, {validity, make_typed_buffer(std::move(offsets_))}, nulls, std::move(kids));
    case TypeId::FixedSizeList:
    case TypeId::Struct:
      return make_array(type_, n, {validity}, nulls, std::move(kids));
    default:
      return make_array(type_, n, {validity, make_buffer(std::move(values_))}, nulls);
  }
}

}  // namespace fw::columnar
