/*
 * Opens a file, reads its metadata and drains a batch reader into one batch, returning the first
 * error met on the way.
 */
#include "parquet_test_util.hpp"

#include "columnar/compute.hpp"

namespace fw::test {

Result<columnar::RecordBatch> read_parquet_file(const std::string& path, parquet::ReadOptions options) {
  FW_TRY(auto source, parquet::LocalFileSource::open(path));
  FW_TRY(auto meta, parquet::read_metadata(*source));
  FW_TRY(auto reader, parquet::BatchReader::make(source, meta, std::move(options)));
  std::vector<columnar::RecordBatch> batches;
  for (;;) {
    FW_TRY(auto batch, reader->next());
    if (!batch) break;
    batches.push_back(std::move(*batch));
  }
  // A file that yields no batches still gives the reader's schema with zero-length columns, so
  // types can be compared.
  if (batches.empty()) {
    columnar::RecordBatch empty;
    empty.schema = reader->schema();
    for (const auto& f : reader->schema()->fields) empty.columns.push_back(columnar::make_null_array(f->type, 0));
    return empty;
  }
  return columnar::concatenate_batches(batches);
}

}  // namespace fw::test
