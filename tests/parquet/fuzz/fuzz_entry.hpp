#pragma once
// One fuzz input through the Parquet decoders. An input that starts with
// the Parquet magic is read as a whole file (footer, page indexes, every
// page of every column, value display); any other input drives one decoder
// (footer, page header, page indexes, a value encoding, levels) chosen by
// its first byte. Malformed input must end in an error result.
#include <cstddef>
#include <cstdint>

namespace fw::parquet {

void fuzz_one(const uint8_t* data, size_t size);

}  // namespace fw::parquet
