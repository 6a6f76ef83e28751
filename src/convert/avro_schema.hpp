#pragma once
// An Avro writer's schema, parsed from the container's JSON, with the Arrow
// type of each node and a decoder that appends one value of the binary
// encoding to an array builder of that type.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "columnar/types.hpp"
#include "convert/orc_avro_common.hpp"

namespace fw::convert::avro {

// The most a batch's arrays may grow to, whatever its input: small input
// can stand for much (an enum symbol per byte, empty items per count).
inline constexpr uint64_t kMaxBatchOutput = uint64_t{1} << 30;

// The bytes of a block being decoded, and what decoding has produced since
// the last `reset_produced`: every value is charged its size plus 8 bytes.
class Input : public detail::ByteReader {
 public:
  using ByteReader::ByteReader;
  Status charge(uint64_t bytes) {
    produced_ += bytes + 8;
    if (produced_ > kMaxBatchOutput) return fail("a batch of records grows past 1024 MB");
    return {};
  }
  uint64_t produced() const { return produced_; }
  void reset_produced() { produced_ = 0; }
  // New bytes to read; what was produced is kept.
  void refill(std::string_view bytes) { static_cast<ByteReader&>(*this) = ByteReader(bytes); }

 private:
  uint64_t produced_ = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual Status decode(Input& in, columnar::ArrayBuilder& out) const = 0;
};

struct Column {
  columnar::FieldPtr field;
  std::unique_ptr<Decoder> decoder;
};

struct Plan {
  // One column per field of the top-level record (one column "value" when
  // the top level is not a record).
  std::vector<Column> columns;
  // The fewest bytes one record takes (0 when a record may take none).
  uint64_t min_record_bytes = 0;
  // The parsed schema the decoders point into.
  std::shared_ptr<const void> schema_nodes;
};

// The sentence tells what is wrong with the schema.
Result<Plan> plan_schema(std::string_view json);

}  // namespace fw::convert::avro
