#pragma once
// Value equality across two readers of the same data: integers of any
// width, floats of either precision, decimals, instants at the coarser of
// two time units, bytes, UUIDs as bytes or text, and nested values.
#include <string>

#include "columnar/array.hpp"

namespace fw::test {

bool same_value(const columnar::ArrayPtr& a, int64_t i, const columnar::ArrayPtr& b, int64_t j, std::string* why);
// The first difference as a sentence, or "" when the batches hold the same values.
std::string first_difference(const columnar::RecordBatch& ours, const columnar::RecordBatch& theirs);

}  // namespace fw::test
