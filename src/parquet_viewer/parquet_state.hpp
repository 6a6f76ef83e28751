#pragma once
#include "app/state.hpp"

namespace fw::parquet {
class Handle;
// Open Parquet files by id.
struct ParquetHandles : Registry<Handle> {};
}  // namespace fw::parquet
