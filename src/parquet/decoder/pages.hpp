#pragma once
// What every page of a column chunk is checked against before its body is read.
#include <string>

#include "app/result.hpp"
#include "parquet/format.hpp"

namespace fw::parquet::decoder {

// A declared uncompressed size is believed only within bounds: no page
// above kMaxPageSize, and beyond kFreePageExpansion no more than
// kMaxPageExpansion times its compressed size.
Status check_page_sizes(const PageHeader& h, const std::string& column);

}  // namespace fw::parquet::decoder
