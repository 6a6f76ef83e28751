#pragma once
// The decoders of each value encoding, made by make_value_decoder
// (values.cpp).
#include <memory>

#include "parquet/encoding.hpp"

namespace fw::parquet::decoder {

// PLAIN_DICTIONARY / RLE_DICTIONARY: the values the indices stand for.
std::unique_ptr<ValueDecoder> make_dictionary_decoder(const ValueBuffer* dictionary, const uint8_t* data, size_t size);
// DELTA_BINARY_PACKED of INT32 (`width32`) or INT64 values.
Result<std::unique_ptr<ValueDecoder>> make_delta_int_decoder(bool width32, const uint8_t* data, size_t size);
// DELTA_LENGTH_BYTE_ARRAY.
Result<std::unique_ptr<ValueDecoder>> make_delta_length_decoder(const uint8_t* data, size_t size);
// DELTA_BYTE_ARRAY; `fixed_width` is the width of a FIXED_LEN_BYTE_ARRAY, 0 for BYTE_ARRAY.
Result<std::unique_ptr<ValueDecoder>> make_delta_byte_array_decoder(int fixed_width, const uint8_t* data, size_t size);

}  // namespace fw::parquet::decoder
