#pragma once
// A streaming source of record batches for the table conversion: the ORC and
// Avro readers both yield batches of at most kConvertBatchRows rows that all
// share one schema, so the conversion writes them one at a time and never
// holds more than one batch in memory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "columnar/types.hpp"

namespace fw::convert {

inline constexpr int64_t kConvertBatchRows = 8192;

class BatchSource {
 public:
  virtual ~BatchSource() = default;
  // The schema every batch carries, with the source's own key-value metadata.
  virtual const columnar::SchemaPtr& schema() const = 0;
  // The next batch, or nothing at the end of the file. A read or decoding
  // failure answers its sentence ("ORC: …", "Avro: …").
  virtual Result<std::optional<columnar::RecordBatchPtr>> next() = 0;
};

// Open failures answer the system's error text alone when the file cannot be
// opened, else "Not a readable ORC file: …" / "Not a readable Avro file: …".
Result<std::unique_ptr<BatchSource>> open_orc(const std::filesystem::path& path);
Result<std::unique_ptr<BatchSource>> open_avro(const std::filesystem::path& path);

}  // namespace fw::convert
