/*
 * Drives the Parquet reading code with arbitrary bytes and drops what it returns. The input alone
 * picks the path: its leading bytes choose between a whole-file read and one decoder, and the
 * value and level helpers take their settings from the bytes that follow. Fixed loop limits bound
 * the number of calls per input.
 */
#include "fuzz_entry.hpp"

#include <cstring>
#include <string>

#include "columnar/display.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet/byte_source.hpp"
#include "parquet/encoding.hpp"
#include "parquet/metadata.hpp"

namespace fw::parquet {

namespace {

void read_whole_file(const uint8_t* data, size_t size) {
  auto source = std::make_shared<MemorySource>(std::string(reinterpret_cast<const char*>(data), size));
  auto meta = read_metadata(*source);
  if (!meta) return;
  ReadOptions opts;
  opts.batch_size = 1024;
  auto reader = BatchReader::make(source, *meta, opts);
  if (!reader) return;
  for (int i = 0; i < 64; ++i) {
    auto batch = (*reader)->next();
    // An error and the end of the data both end the read.
    if (!batch || !*batch) return;
    for (const auto& column : (*batch)->columns) {
      auto f = columnar::ValueFormatter::make(column);
      if (!f) continue;
      // Only the first 16 rows of a column are formatted, and nulls are skipped.
      for (int64_t r = 0; r < column->length && r < 16; ++r)
        if (column->is_valid(r)) (void)f->text(r);
    }
  }
}

void decode_values(const uint8_t* data, size_t size) {
  if (size < 2) return;
  static const Encoding encodings[] = {Encoding::PLAIN,
                                       Encoding::RLE_DICTIONARY,
                                       Encoding::RLE,
                                       Encoding::DELTA_BINARY_PACKED,
                                       Encoding::DELTA_LENGTH_BYTE_ARRAY,
                                       Encoding::DELTA_BYTE_ARRAY,
                                       Encoding::BYTE_STREAM_SPLIT};
  static const PhysicalType types[] = {
      PhysicalType::BOOLEAN, PhysicalType::INT32,  PhysicalType::INT64,      PhysicalType::INT96,
      PhysicalType::FLOAT,   PhysicalType::DOUBLE, PhysicalType::BYTE_ARRAY, PhysicalType::FIXED_LEN_BYTE_ARRAY};
  // One byte picks both: 42 gives 42 % 7 = 0, PLAIN, and (42 >> 3) % 8 = 5, DOUBLE. The moduli
  // must match the array sizes.
  Encoding enc = encodings[data[0] % 7];
  PhysicalType type = types[(data[0] >> 3) % 8];
  int32_t length = 1 + data[1] % 20;
  ValueBuffer dict;
  dict.width = physical_width(type, length);
  // Five entries: fixed-width entry i is filled with the byte i, the others are "", "a", "ab",
  // "abc" and "abcd".
  for (int i = 0; i < 5; ++i) {
    if (dict.width > 0)
      dict.fixed.insert(dict.fixed.end(), static_cast<size_t>(dict.width), static_cast<uint8_t>(i)), ++dict.count;
    else
      dict.append_bytes(reinterpret_cast<const uint8_t*>("abcde"), static_cast<size_t>(i));
  }
  auto dec = make_value_decoder(enc, type, length, data + 2, size - 2, &dict);
  if (!dec) return;
  ValueBuffer out;
  out.width = dict.width;
  // The second byte sets the count as well as the length: 25 gives length 6 and 149 values per
  // call.
  for (int i = 0; i < 8; ++i)
    if (!(*dec)->decode(1 + (data[1] % 7) * 37, out)) break;
}

void decode_levels(const uint8_t* data, size_t size) {
  if (size < 1) return;
  // Bit widths run from 0 to 32.
  RleDecoder rle(data + 1, size - 1, data[0] % 33);
  uint32_t out[512];
  for (int i = 0; i < 16; ++i)
    if (rle.get(out, 512) < 512) break;
}

}  // namespace

void fuzz_one(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "PAR1", 4) == 0) {
    read_whole_file(data, size);
    return;
  }
  // Other inputs spend their first byte on the choice, so a single byte runs a decoder on an empty
  // range.
  if (size < 1) return;
  const uint8_t* rest = data + 1;
  size_t n = size - 1;
  switch (data[0] % 6) {
    case 0: {
      auto m = decode_file_metadata(rest, n);
      if (m) (void)finish_metadata(std::move(*m), 1u << 20);
      break;
    }
    case 1: {
      size_t used;
      (void)decode_page_header(rest, n, &used);
      break;
    }
    case 2:
      (void)decode_offset_index(rest, n);
      break;
    case 3:
      (void)decode_column_index(rest, n);
      break;
    case 4:
      decode_values(rest, n);
      break;
    case 5:
      decode_levels(rest, n);
      break;
  }
}

}  // namespace fw::parquet
