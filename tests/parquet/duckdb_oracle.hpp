#pragma once
// DuckDB as the reference reader and fixture writer of the Parquet tests:
// queries run in an in-memory database and their results come back through
// the Arrow C Data Interface as our own record batches.
#include <string>
#include <vector>

#include "app/result.hpp"
#include "columnar/array.hpp"

namespace fw::test {

class Duck {
 public:
  Duck();
  ~Duck();
  Duck(const Duck&) = delete;
  Duck& operator=(const Duck&) = delete;

  Status exec(const std::string& sql);
  // The whole result, one batch per DuckDB chunk.
  Result<std::vector<columnar::RecordBatch>> query(const std::string& sql);
  // The result as one batch (concatenated).
  Result<columnar::RecordBatch> query_one(const std::string& sql);

 private:
  struct Impl;
  Impl* impl_;
};

std::string sql_quote(const std::string& text);

}  // namespace fw::test
