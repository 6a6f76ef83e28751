// The Avro reader of the table conversion: the object-container header
// (read through a small buffer), then one block at a time, each checked
// against its sync marker, decompressed and decoded into record batches of
// at most kConvertBatchRows rows.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "convert/avro_schema.hpp"
#include "convert/batch_source.hpp"
#include "convert/orc_avro_common.hpp"

namespace fw::convert {
namespace avro {
namespace {

namespace col = fw::columnar;
using detail::InputFile;

constexpr uint64_t kMaxHeaderValue = 16ull << 20;  // one metadata value, the schema among them
// Bounds the stored size of a block and is also passed to the decompressor as its limit, so a
// small block cannot ask for unbounded output.
constexpr uint64_t kMaxBlockBytes = 256ull << 20;
// A batch closes early once its arrays grew to this many bytes.
constexpr uint64_t kBatchBytes = 64ull << 20;
// Records of a block whose records may take no bytes at all.
constexpr int64_t kMaxEmptyRecords = int64_t{1} << 24;

// Sequential reads of the file through an 8192-byte buffer.
class Cursor {
 public:
  explicit Cursor(const InputFile& file) : file_(file) {}

  // The logical position, which may lie ahead of or behind what the buffer holds.
  uint64_t position() const { return pos_; }
  bool at_end() const { return pos_ >= file_.size(); }

  Result<uint8_t> byte() {
    // The buffer covers buf_start_ up to buf_start_ + buf_.size(). It starts empty, so the first
    // call fills it, and a take() that moved past it causes a refill here.
    if (pos_ >= buf_start_ + buf_.size() || pos_ < buf_start_) {
      if (pos_ >= file_.size()) return fail("the file ends early");
      uint64_t n = std::min<uint64_t>(8192, file_.size() - pos_);
      FW_TRY(buf_, file_.read(pos_, n));
      buf_start_ = pos_;
    }
    return static_cast<uint8_t>(buf_[pos_++ - buf_start_]);
  }

  // Reads a zigzag varint: seven bits per byte, lowest group first, with the high bit set while
  // more follow. The lowest bit of the result carries the sign: byte 0x03 gives v = 3, and 1 ^
  // (all ones) = -2. At most ten bytes are read.
  Result<int64_t> varlong() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      FW_TRY(uint8_t b, byte());
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
    }
    return fail("a number is longer than 64 bits");
  }

  // `n` bytes, refused before allocating when they are not in the file.
  Result<std::string> take(uint64_t n) {
    // Comparing with what is left avoids pos_ + n, which could wrap for a huge n. The subtraction
    // is sound because pos_ never passes the file size.
    if (n > file_.size() - pos_) return fail("the file ends early");
    std::string out;
    out.reserve(n);
    // Buffered bytes are used first and the remainder is read straight from the file, so a large
    // block does not pass through the 8192-byte buffer.
    while (out.size() < n && pos_ < buf_start_ + buf_.size() && pos_ >= buf_start_) {
      uint64_t k = std::min<uint64_t>(n - out.size(), buf_start_ + buf_.size() - pos_);
      out.append(buf_, pos_ - buf_start_, k);
      pos_ += k;
    }
    if (out.size() < n) {
      FW_TRY(auto rest, file_.read(pos_, n - out.size()));
      pos_ += rest.size();
      out += rest;
    }
    return out;
  }

 private:
  const InputFile& file_;
  uint64_t pos_ = 0;
  std::string buf_;
  uint64_t buf_start_ = 0;
};

class AvroSource final : public BatchSource {
 public:
  static Result<std::unique_ptr<BatchSource>> open(const std::filesystem::path& path) {
    FW_TRY(auto file, InputFile::open(path));
    // The constructor is private, so std::make_unique could not call it.
    auto src = std::unique_ptr<AvroSource>(new AvroSource(std::move(file)));
    auto st = src->read_header();
    if (!st.ok()) return fail("Not a readable Avro file: " + st.message());
    return std::unique_ptr<BatchSource>(std::move(src));
  }

  const col::SchemaPtr& schema() const override { return schema_; }

  Result<std::optional<col::RecordBatchPtr>> next() override {
    auto r = next_batch();
    if (!r.ok()) return fail("Avro: " + r.message());
    return r;
  }

 private:
  // cursor_ keeps a reference to *file_, so file_ must stay declared before cursor_: members are
  // initialized in declaration order, whatever the order written here.
  explicit AvroSource(std::unique_ptr<InputFile> file) : file_(std::move(file)), cursor_(*file_) {}

  // Leaves the cursor at the first block, with sync_, codec_, plan_ and schema_ set; next()
  // depends on all four.
  Status read_header() {
    if (file_->size() < 4) return fail("the file is too short");
    FW_TRY(auto head, cursor_.take(4));
    if (head != std::string("Obj\x01", 4)) return fail("the file does not start with the Avro mark");
    std::string schema_json, codec = "null";
    col::KeyValueList metadata;
    for (;;) {
      FW_TRY(int64_t count, cursor_.varlong());
      if (count == 0) break;
      // A negative count means that a byte size follows: -3 stands for three entries, and the size
      // is read merely to step over it. INT64_MIN is refused first because it has no positive
      // counterpart.
      if (count < 0) {
        if (count == INT64_MIN) return fail("the header is malformed");
        count = -count;
        FW_TRY(int64_t bytes, cursor_.varlong());
        (void)bytes;
      }
      // Each entry takes at least two bytes.
      if (static_cast<uint64_t>(count) > (file_->size() - cursor_.position()) / 2)
        return fail("the header declares more entries than the file holds");
      for (int64_t i = 0; i < count; ++i) {
        FW_TRY(auto key, read_value());
        FW_TRY(auto value, read_value());
        // With a repeated key the last value takes effect, while the metadata keeps each
        // occurrence. These comparisons must come before the moves below empty key and value.
        if (key == "avro.schema") schema_json = value;
        if (key == "avro.codec") codec = value;
        metadata.emplace_back(std::move(key), std::move(value));
      }
    }
    FW_TRY(sync_, cursor_.take(16));
    if (schema_json.empty()) return fail("the header has no schema");
    if (codec == "null")
      codec_ = detail::Codec::None;
    else if (codec == "deflate")
      codec_ = detail::Codec::Deflate;
    else if (codec == "snappy")
      codec_ = detail::Codec::Snappy;
    else if (codec == "zstandard")
      codec_ = detail::Codec::Zstd;
    else if (codec == "bzip2")
      codec_ = detail::Codec::Bzip2;
    else if (codec == "xz")
      codec_ = detail::Codec::Xz;
    else
      return fail("the codec " + codec + " is not supported");
    // Schema fields follow the order of the plan's columns, and next_batch creates its builders in
    // that same order, so one index fits all three.
    FW_TRY(plan_, plan_schema(schema_json));
    auto schema = std::make_shared<col::Schema>();
    for (const auto& c : plan_.columns) schema->fields.push_back(c.field);
    schema->metadata = std::move(metadata);
    schema_ = std::move(schema);
    return {};
  }

  Result<std::string> read_value() {
    FW_TRY(int64_t n, cursor_.varlong());
    if (n < 0 || static_cast<uint64_t>(n) > kMaxHeaderValue) return fail("a header entry has a bad length");
    return cursor_.take(static_cast<uint64_t>(n));
  }

  // Reads the next block; false at the end of the file.
  Result<bool> load_block() {
    // The end of the file is accepted only here, between blocks; once a block has begun, running
    // out of bytes is an error.
    if (cursor_.at_end()) return false;
    auto count = cursor_.varlong();
    if (!count.ok()) return fail("the file ends inside a block");
    auto size = cursor_.varlong();
    if (!size.ok()) return fail("the file ends inside a block");
    if (*count < 0 || *size < 0) return fail("a block declares a negative count or size");
    const uint64_t left = file_->size() - cursor_.position();
    if (static_cast<uint64_t>(*size) > kMaxBlockBytes)
      return fail("a block is larger than " + detail::megabytes(kMaxBlockBytes));
    // The first test protects the subtraction in the second from wrapping. The 16 bytes are the
    // sync marker: with 100 bytes left, a block of 90 leaves 10 and is refused.
    if (static_cast<uint64_t>(*size) > left || left - static_cast<uint64_t>(*size) < 16)
      return fail("the file ends inside a block");
    FW_TRY(auto raw, cursor_.take(static_cast<uint64_t>(*size)));
    FW_TRY(auto sync, cursor_.take(16));
    if (sync != sync_) return fail("a block's sync marker does not match the header's");
    if (codec_ == detail::Codec::Snappy) {
      // Snappy blocks end with the big-endian CRC-32 of the plain bytes.
      if (raw.size() < 4) return fail("a snappy block is too short");
      // Reads the bytes as unsigned so that values above 127 are not sign-extended before the
      // shifts; 00 00 01 02 gives 258.
      const auto* c = reinterpret_cast<const uint8_t*>(raw.data() + raw.size() - 4);
      uint32_t expected = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
      FW_TRY(block_, detail::decompress(codec_, std::string_view(raw).substr(0, raw.size() - 4), kMaxBlockBytes));
      uint32_t actual = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(block_.data()), static_cast<uInt>(block_.size())));
      if (actual != expected) return fail("a snappy block fails its checksum");
    } else if (codec_ == detail::Codec::None) {
      block_ = std::move(raw);
    } else {
      FW_TRY(block_, detail::decompress(codec_, raw, kMaxBlockBytes));
    }
    const uint64_t records = static_cast<uint64_t>(*count);
    // Caps the record count before decoding starts: a plain block of 100 bytes with records of at
    // least 3 holds at most 33. A minimum of 0 would divide by zero and sets no bound, hence the
    // fixed cap.
    if (plan_.min_record_bytes > 0 ? records > block_.size() / plan_.min_record_bytes
                                   : records > static_cast<uint64_t>(kMaxEmptyRecords))
      return fail("a block declares more records than it holds");
    in_.refill(block_);
    records_left_ = static_cast<int64_t>(records);
    return true;
  }

  // Decodes row by row into one builder per column. A batch may span several blocks, and a block
  // may be split over batches, because in_ and records_left_ persist between calls. An error
  // discards the rows gathered in this call.
  Result<std::optional<col::RecordBatchPtr>> next_batch() {
    std::vector<std::unique_ptr<col::ArrayBuilder>> builders;
    for (const auto& c : plan_.columns) builders.push_back(std::make_unique<col::ArrayBuilder>(c.field->type));
    int64_t rows = 0;
    in_.reset_produced();
    // The byte limit applies once there is a row, so a batch always makes progress; an empty one
    // would be taken for the end of the data.
    while (rows < kConvertBatchRows && !(rows > 0 && in_.produced() >= kBatchBytes)) {
      if (records_left_ == 0) {
        // With no records left, the input must be used up before the next block replaces it. A
        // block of zero records simply brings the loop back here.
        if (!in_.at_end()) return fail("a block holds bytes after its last record");
        FW_TRY(bool more, load_block());
        if (!more) break;
        continue;
      }
      // Columns share one input and consume it in turn, so each decoder must read exactly its own
      // bytes or the following columns go out of step.
      for (size_t i = 0; i < plan_.columns.size(); ++i) {
        auto st = plan_.columns[i].decoder->decode(in_, *builders[i]);
        if (!st.ok()) return fail("a record of a block cannot be decoded: " + st.message());
      }
      --records_left_;
      ++rows;
    }
    // No rows means that the file is exhausted. The cursor stays at the end, so further calls give
    // the same empty result.
    if (rows == 0) return std::optional<col::RecordBatchPtr>{};
    auto batch = std::make_shared<col::RecordBatch>();
    batch->schema = schema_;
    batch->num_rows = rows;
    for (auto& b : builders) batch->columns.push_back(b->finish());
    return std::optional<col::RecordBatchPtr>(std::move(batch));
  }

  std::unique_ptr<InputFile> file_;
  Cursor cursor_;
  std::string sync_;
  detail::Codec codec_ = detail::Codec::None;
  Plan plan_;
  col::SchemaPtr schema_;
  std::string block_;
  Input in_;
  int64_t records_left_ = 0;
};

}  // namespace
}  // namespace avro

Result<std::unique_ptr<BatchSource>> open_avro(const std::filesystem::path& path) {
  return avro::AvroSource::open(path);
}

}  // namespace fw::convert
