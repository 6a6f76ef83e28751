#pragma once
// How far a rewrite decodes ahead; the ordered worker itself lives in
// app/ordered_work.hpp.
#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "app/ordered_work.hpp"
#include "parquet/format.hpp"

namespace fw::parquet {

// How many whole row groups a rewrite decodes ahead: one per core, fewer
// where the largest row group is big, so that what is held stays near
// 512 MiB.
inline size_t decoded_row_groups_ahead(const std::vector<RowGroup>& groups) {
  int64_t largest = 1;
  for (const auto& g : groups) largest = g.total_byte_size > largest ? g.total_byte_size : largest;
  const int64_t n = (int64_t{512} << 20) / largest;
  const int64_t cores = std::max<int64_t>(1, std::thread::hardware_concurrency());
  return static_cast<size_t>(n < 1 ? 1 : (n > cores ? cores : n));
}

}  // namespace fw::parquet
