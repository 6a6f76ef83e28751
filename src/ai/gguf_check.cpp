/*
 * Walks a GGUF header from front to back and then checks each tensor's byte range against the size
 * of the file. check_gguf_file owns the descriptor and drives the walk, while Reader holds the
 * position that read_value and read_tensor move forward. The header has no index, so every entry
 * must be consumed to its exact length or the next one is read from the wrong place. Tensor
 * offsets count from the aligned end of the header, so they are judged only after the whole table
 * has been read.
 */
#include "ai/gguf_check.hpp"

#include <fcntl.h>
#include <ggml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::ai {

namespace {

// The numbers are the type codes stored in the file, counted up from 0, so kString is 8 and kArray
// is 9. Reordering the names would misread every header.
enum : uint32_t { kU8 = 0, kI8, kU16, kI16, kU32, kI32, kF32, kBool, kString, kArray, kU64, kI64, kF64, kTypeCount };
constexpr size_t kMaxDims = 4;

// Reads forward through the file in buffered pieces; every read is checked
// against the file's size first, so no declared length can make it read
// or allocate past the end.
class Reader {
 public:
  // The descriptor is borrowed: the Fd in check_gguf_file must outlive the reader and closes it.
  Reader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  uint64_t position() const { return pos_; }
  // Cannot wrap below zero, because bytes() refuses a read larger than this before it moves pos_.
  uint64_t remaining() const { return size_ - pos_; }

  // Copies n bytes across as many buffer refills as it takes. A null out only moves forward, which
  // is how skip works.
  Status bytes(void* out, uint64_t n) {
    if (n > remaining()) return fail("the file ends inside its header");
    auto* dst = static_cast<char*>(out);
    while (n > 0) {
      if (buf_pos_ == buf_.size()) FW_TRY_STATUS(fill());
      size_t take = std::min<uint64_t>(n, buf_.size() - buf_pos_);
      if (dst) std::memcpy(dst, buf_.data() + buf_pos_, take), dst += take;
      buf_pos_ += take;
      pos_ += take;
      n -= take;
    }
    return {};
  }
  Status skip(uint64_t n) { return bytes(nullptr, n); }

  template <class T>
  Result<T> value() {
    T v{};
    FW_TRY_STATUS(bytes(&v, sizeof v));
    return v;
  }

  // A key or tensor name, read into memory (at most 64 KiB).
  Result<std::string> string() {
    FW_TRY(uint64_t n, value<uint64_t>());
    // Both limits come before the string is allocated, so a false length costs no memory.
    if (n > remaining()) return fail("the file ends inside its header");
    if (n > 65536) return fail("a name in the header is implausibly long");
    std::string s(n, '\0');
    FW_TRY_STATUS(bytes(s.data(), n));
    return s;
  }
  // A string value, passed over without holding it.
  Status skip_string() {
    FW_TRY(uint64_t n, value<uint64_t>());
    return skip(n);
  }

 private:
  Status fill() {
    // The last piece shrinks the buffer to what was read, so it is grown to full size again first.
    // fill runs only when the buffer is used up, which is when pos_ equals the file offset of the
    // next unread byte.
    buf_.resize(64 * 1024);
    for (;;) {
      ssize_t got = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(pos_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(errno_text());
      // The size said there was more, so the file has become shorter since it was measured.
      if (got == 0) return fail("the file ends inside its header");
      buf_.resize(static_cast<size_t>(got));
      buf_pos_ = 0;
      return {};
    }
  }

  int fd_;
  uint64_t size_;
  uint64_t pos_ = 0;
  std::vector<char> buf_;
  size_t buf_pos_ = 0;
};

uint64_t scalar_size(uint32_t type) {
  switch (type) {
    case kU8:
    case kI8:
    case kBool:
      return 1;
    case kU16:
    case kI16:
      return 2;
    case kU32:
    case kI32:
    case kF32:
      return 4;
    case kU64:
    case kI64:
    case kF64:
      return 8;
    default:
      // Zero means there is no fixed size. Strings and arrays land here too, so an array of arrays
      // is refused as an unknown type.
      return 0;
  }
}

// Reads one metadata value; answers the alignment when this is that key.
Status read_value(Reader& in, uint32_t type, const std::string& key, uint64_t& alignment) {
  if (type == kString) return in.skip_string();
  if (type == kArray) {
    FW_TRY(uint32_t element, in.value<uint32_t>());
    FW_TRY(uint64_t count, in.value<uint64_t>());
    if (element == kString) {
      // Each string takes at least its 8-byte length: with 80 bytes left, a count of 11 is refused
      // before the loop starts.
      if (count > in.remaining() / 8) return fail("the file ends inside its header");
      for (uint64_t i = 0; i < count; ++i) FW_TRY_STATUS(in.skip_string());
      return {};
    }
    uint64_t size = scalar_size(element);
    if (size == 0) return fail("metadata " + key + " has an array of an unknown type");
    // Dividing avoids a product that wraps: 2^61 elements of 8 bytes would multiply to 0 and pass.
    if (count > in.remaining() / size) return fail("the file ends inside its header");
    return in.skip(count * size);
  }
  uint64_t size = scalar_size(type);
  if (size == 0) return fail("metadata " + key + " has an unknown type");
  if (key == "general.alignment") {
    if (type != kU32) return fail("the alignment is not a 32-bit number");
    FW_TRY(uint32_t a, in.value<uint32_t>());
    // A power of two shares no bit with the number below it: 32 & 31 is 0, but 48 & 47 is 32. Zero
    // must go as well, since check_gguf_file divides by the alignment.
    if (a == 0 || (a & (a - 1)) != 0) return fail("the alignment is not a power of two");
    alignment = a;
    return {};
  }
  return in.skip(size);
}

struct TensorInfo {
  std::string name;
  uint64_t bytes = 0;
  uint64_t offset = 0;
};

Result<TensorInfo> read_tensor(Reader& in) {
  TensorInfo t;
  FW_TRY(t.name, in.string());
  FW_TRY(uint32_t dims, in.value<uint32_t>());
  if (dims == 0 || dims > kMaxDims) return fail("tensor " + t.name + " has " + std::to_string(dims) + " dimensions");
  // Dimensions the file leaves out stay 1, so the product below can run over all four.
  uint64_t ne[kMaxDims] = {1, 1, 1, 1};
  for (uint32_t d = 0; d < dims; ++d) {
    FW_TRY(ne[d], in.value<uint64_t>());
    if (ne[d] > static_cast<uint64_t>(INT64_MAX)) return fail("tensor " + t.name + " has an impossible size");
  }
  FW_TRY(uint32_t type, in.value<uint32_t>());
  FW_TRY(t.offset, in.value<uint64_t>());
  // Must come before the ggml calls, which look the type up in a table by its number.
  if (type >= GGML_TYPE_COUNT) return fail("tensor " + t.name + " has an unknown type");
  auto block = static_cast<uint64_t>(ggml_blck_size(static_cast<ggml_type>(type)));
  uint64_t block_bytes = ggml_type_size(static_cast<ggml_type>(type));
  if (block == 0 || block_bytes == 0) return fail("tensor " + t.name + " has an unknown type");
  // A row is stored in whole blocks: with blocks of 32, a row of 100 leaves 4 over and is refused.
  if (ne[0] % block != 0) return fail("tensor " + t.name + " does not fill whole blocks");
  // Row bytes times the other dimensions, refusing any product that overflows.
  unsigned __int128 bytes = static_cast<unsigned __int128>(ne[0] / block) * block_bytes;
  // The running product fits 64 bits after each pass and a dimension is below 2^63, so the next
  // product fits 128 bits.
  for (size_t d = 1; d < kMaxDims; ++d) {
    bytes *= ne[d];
    if (bytes > UINT64_MAX) return fail("tensor " + t.name + " has an impossible size");
  }
  t.bytes = static_cast<uint64_t>(bytes);
  return t;
}

}  // namespace

Status check_gguf_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  const auto size = static_cast<uint64_t>(st.st_size);

  Reader in(fd.get(), size);
  char magic[4];
  if (!in.bytes(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0) return fail("it does not start with GGUF");
  FW_TRY(uint32_t version, in.value<uint32_t>());
  if (version < 2 || version > 3) return fail("GGUF version " + std::to_string(version) + " is not supported");
  FW_TRY(uint64_t tensors, in.value<uint64_t>());
  FW_TRY(uint64_t kvs, in.value<uint64_t>());
  // Each entry takes at least a length, a type and a value.
  if (kvs > in.remaining() / 13 || tensors > in.remaining() / 24) return fail("the file ends inside its header");

  // The alignment that holds when the metadata names none.
  uint64_t alignment = 32;
  for (uint64_t i = 0; i < kvs; ++i) {
    FW_TRY(std::string key, in.string());
    FW_TRY(uint32_t type, in.value<uint32_t>());
    FW_TRY_STATUS(read_value(in, type, key, alignment));
  }
  std::vector<TensorInfo> infos;
  infos.reserve(static_cast<size_t>(tensors));
  for (uint64_t i = 0; i < tensors; ++i) {
    FW_TRY(auto info, read_tensor(in));
    infos.push_back(std::move(info));
  }
  if (infos.empty()) return {};
  // Rounds up to the next multiple: position 1000 with alignment 32 gives 1031 / 32 = 32, so the
  // data starts at 1024.
  uint64_t data_start = (in.position() + alignment - 1) / alignment * alignment;
  if (data_start > size) return fail("the file ends before its tensor data");
  const uint64_t data_size = size - data_start;
  for (const auto& t : infos) {
    if (t.offset % alignment != 0) return fail("tensor " + t.name + " is not aligned");
    // The offset is tested first so that the subtraction cannot wrap. With 1000 data bytes, offset
    // 960 leaves 40, so a tensor of 64 bytes is refused.
    if (t.offset > data_size || t.bytes > data_size - t.offset)
      return fail("tensor " + t.name + " lies past the end of the file");
  }
  return {};
}

}  // namespace fw::ai
