#pragma once
// Reading whole Parquet files with our reader, for the tests.
#include <string>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "parquet/arrow_reader.hpp"

namespace fw::test {

// Every row of the file as one batch (all columns, or the given ones).
Result<columnar::RecordBatch> read_parquet_file(const std::string& path, parquet::ReadOptions options = {});

}  // namespace fw::test
