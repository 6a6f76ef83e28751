#pragma once
// Page compression codecs: SNAPPY, GZIP, BROTLI, ZSTD, LZ4_RAW and the
// Hadoop-framed LZ4 (with the older raw and frame forms some writers used).
#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "parquet/format.hpp"

namespace fw::parquet {

// Decompresses into exactly `out_size` bytes; any other outcome fails.
Status decompress(Codec codec, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

// Compresses with the codec at `level` (0: the codec's default) into the
// front of `out` and answers the compressed size. `out` grows as needed and
// is never shrunk, so one buffer serves page after page.
Result<size_t> compress_into(Codec codec, std::string_view in, int level, std::string& out);

bool codec_supported(Codec codec);

}  // namespace fw::parquet
