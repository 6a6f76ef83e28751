/*
 * Turns page bodies into their plain bytes and back, one codec per switch case. Decompression is
 * given the exact output size, which the page header announced, and the helpers for GZIP and the
 * two framed LZ4 forms compare what they produced with it. Compression works the other way round:
 * it first grows the caller's buffer to the codec's worst case, then writes at its front and
 * returns the length used. The ZSTD contexts are kept per thread, so threads do not share codec
 * state.
 */
#include "parquet/codec.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace fw::parquet {

namespace {

// Inflates one or more gzip members into a buffer of known size. The loop ends at the end of the
// input, when the output is full, or on an error.
Status inflate_all(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  z_stream zs{};
  // 15 is the largest window; adding 32 makes zlib detect a gzip or a zlib header by itself.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return fail("cannot start GZIP decompression");
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(in_size);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(out_size);
  for (;;) {
    int rc = inflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) {
      // Concatenated gzip members continue after the first one ends.
      if (zs.avail_in > 0 && zs.avail_out > 0) {
        // The reset leaves the input and output positions alone, so the next member is appended
        // directly after the previous one.
        if (inflateReset(&zs) != Z_OK) break;
        continue;
      }
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) break;
    if (rc != Z_OK) {
      inflateEnd(&zs);
      return fail("GZIP data is corrupt");
    }
  }
  // Derived from the space left rather than from total_out, which inflateReset sets back to zero
  // for each member.
  size_t produced = out_size - zs.avail_out;
  inflateEnd(&zs);
  if (produced != out_size) return fail("GZIP data is shorter than the page announces");
  return {};
}

// Reads a sequence of blocks, each led by two big-endian 32-bit sizes: the plain size, then the
// compressed size. The bytes 00 00 03 e8 00 00 01 2c announce 300 compressed bytes that expand to
// 1000.
Status lz4_hadoop(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  size_t produced = 0;
  while (in_size > 0) {
    if (in_size < 8) return fail("bad Hadoop LZ4 frame");
    uint32_t raw = (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
    uint32_t comp = (uint32_t(in[4]) << 24) | (uint32_t(in[5]) << 16) | (uint32_t(in[6]) << 8) | in[7];
    in += 8;
    in_size -= 8;
    // Both sizes come from the data, so they are held against what is left of the input and the
    // output before LZ4 sees them.
    if (comp > in_size || raw > out_size - produced) return fail("bad Hadoop LZ4 frame");
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out + produced),
                                static_cast<int>(comp), static_cast<int>(raw));
    if (n < 0 || static_cast<uint32_t>(n) != raw) return fail("bad Hadoop LZ4 frame");
    produced += raw;
    in += comp;
    in_size -= comp;
  }
  if (produced != out_size) return fail("bad Hadoop LZ4 frame");
  return {};
}

// Decodes a single LZ4 frame in as many steps as the library wants. The context is freed on the
// one path out of the loop, so errors inside it set st and break instead of returning.
Status lz4_frame(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) return fail("cannot start LZ4");
  size_t produced = 0, consumed = 0;
  Status st;
  while (consumed < in_size) {
    size_t dst = out_size - produced, src = in_size - consumed;
    // dst and src go in as the room and the input available and come back as the bytes written and
    // consumed.
    size_t rc = LZ4F_decompress(ctx, out + produced, &dst, in + consumed, &src, nullptr);
    if (LZ4F_isError(rc)) {
      st = fail("LZ4 data is corrupt");
      break;
    }
    produced += dst;
    consumed += src;
    // Zero means that the frame is complete; bytes after it are not looked at.
    if (rc == 0) break;
    // A step that neither reads nor writes would repeat forever, for instance when the output is
    // full but the frame goes on.
    if (src == 0 && dst == 0) {
      st = fail("LZ4 data is corrupt");
      break;
    }
  }
  LZ4F_freeDecompressionContext(ctx);
  if (!st) return st;
  if (produced != out_size) return fail("LZ4 data is shorter than the page announces");
  return {};
}

}  // namespace

// LZO is a known codec but lands in the default branch, so ColumnChunkReader::open() can refuse
// such a column before it reads a page.
bool codec_supported(Codec c) {
  switch (c) {
    case Codec::UNCOMPRESSED:
    case Codec::SNAPPY:
    case Codec::GZIP:
    case Codec::BROTLI:
    case Codec::LZ4:
    case Codec::ZSTD:
    case Codec::LZ4_RAW:
      return true;
    default:
      return false;
  }
}

Status decompress(Codec codec, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  switch (codec) {
    case Codec::UNCOMPRESSED:
      if (in_size != out_size) return fail("an uncompressed page has inconsistent sizes");
      if (in_size) std::memcpy(out, in, in_size);
      return {};
    case Codec::SNAPPY: {
      size_t len = 0;
      // RawUncompress is given no output capacity and writes as many bytes as the data's own
      // length prefix says. That prefix must therefore equal out_size before the call.
      if (!snappy::GetUncompressedLength(reinterpret_cast<const char*>(in), in_size, &len) || len != out_size)
        return fail("SNAPPY data does not match the page size");
      if (!snappy::RawUncompress(reinterpret_cast<const char*>(in), in_size, reinterpret_cast<char*>(out)))
        return fail("SNAPPY data is corrupt");
      return {};
    }
    case Codec::GZIP:
      return inflate_all(in, in_size, out, out_size);
    case Codec::BROTLI: {
      size_t len = out_size;
      // len goes in as the capacity and comes back as the bytes written, so a short result is
      // caught as well.
      if (BrotliDecoderDecompress(in_size, in, &len, out) != BROTLI_DECODER_RESULT_SUCCESS || len != out_size)
        return fail("BROTLI data is corrupt");
      return {};
    }
    case Codec::ZSTD: {
      // One context per thread: making one per page costs more than a small page's decoding.
      thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
      if (!dctx) return fail("cannot start ZSTD decompression");
      size_t n = ZSTD_decompressDCtx(dctx.get(), out, out_size, in, in_size);
      if (ZSTD_isError(n)) return fail(std::string("ZSTD data is corrupt: ") + ZSTD_getErrorName(n));
      if (n != out_size) return fail("ZSTD data is shorter than the page announces");
      return {};
    }
    case Codec::LZ4_RAW: {
      // The LZ4 functions take int sizes; larger values would not survive the casts below.
      if (in_size > INT32_MAX || out_size > INT32_MAX) return fail("LZ4 page too large");
      int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                  static_cast<int>(in_size), static_cast<int>(out_size));
      if (n < 0 || static_cast<size_t>(n) != out_size) return fail("LZ4_RAW data is corrupt");
      return {};
    }
    case Codec::LZ4: {
      if (in_size > INT32_MAX || out_size > INT32_MAX) return fail("LZ4 page too large");
      // Three layouts share this codec number, so they are tried in turn. The Hadoop form goes
      // first because its sizes have to add up exactly; a failed try may leave bytes in out, which
      // the next one overwrites from the start.
      if (lz4_hadoop(in, in_size, out, out_size)) return {};
      // These four bytes open an LZ4 frame. Read as a Hadoop size they would announce 69356824
      // plain bytes, which a page of ordinary size rejects.
      if (in_size >= 4 && in[0] == 0x04 && in[1] == 0x22 && in[2] == 0x4d && in[3] == 0x18)
        return lz4_frame(in, in_size, out, out_size);
      int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                  static_cast<int>(in_size), static_cast<int>(out_size));
      if (n < 0 || static_cast<size_t>(n) != out_size) return fail("LZ4 data is corrupt");
      return {};
    }
    case Codec::LZO:
      return fail("LZO compression is not supported");
  }
  // Reached by numbers outside the cases above, since the enum value is taken from the file and
  // the switch has no default.
  return fail("unknown compression codec " + std::to_string(static_cast<int32_t>(codec)));
}

// The returned size is the only mark of where the result ends: out may be longer and hold bytes of
// an earlier page behind it. SNAPPY and both LZ4 codecs ignore level.
Result<size_t> compress_into(Codec codec, std::string_view in, int level, std::string& out) {
  auto room = [&out](size_t bound) {
    if (out.size() < bound) out.resize(bound);
  };
  switch (codec) {
    case Codec::UNCOMPRESSED:
      room(in.size());
      if (!in.empty()) std::memcpy(out.data(), in.data(), in.size());
      return in.size();
    case Codec::SNAPPY: {
      room(snappy::MaxCompressedLength(in.size()));
      size_t n = 0;
      snappy::RawCompress(in.data(), in.size(), out.data(), &n);
      return n;
    }
    case Codec::GZIP: {
      z_stream zs{};
      // Adding 16 to the window bits writes a gzip header and trailer instead of the zlib ones.
      if (deflateInit2(&zs, level > 0 ? level : 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("cannot start GZIP compression");
      room(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs.avail_in = static_cast<uInt>(in.size());
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      // A single call is enough because deflateBound() made room for the whole result; any code
      // but Z_STREAM_END counts as a failure.
      int rc = deflate(&zs, Z_FINISH);
      size_t n = out.size() - zs.avail_out;
      deflateEnd(&zs);
      if (rc != Z_STREAM_END) return fail("GZIP compression failed");
      return n;
    }
    case Codec::BROTLI: {
      size_t n = BrotliEncoderMaxCompressedSize(in.size());
      // Brotli answers 0 when the bound does not fit a size_t, so a guess stands in for it.
      if (n == 0) n = in.size() + 1024;
      room(n);
      // The whole buffer is offered as capacity, which may exceed the bound if an earlier page
      // made it grow.
      n = out.size();
      if (!BrotliEncoderCompress(level > 0 ? level : 1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                 reinterpret_cast<const uint8_t*>(in.data()), &n,
                                 reinterpret_cast<uint8_t*>(out.data())))
        return fail("BROTLI compression failed");
      return n;
    }
    case Codec::ZSTD: {
      // One context per thread, kept: making one for every page costs more
      // than compressing a small page. The bytes are those of a fresh one.
      thread_local std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
      if (!cctx) return fail("cannot start ZSTD compression");
      room(ZSTD_compressBound(in.size()));
      size_t n = ZSTD_compressCCtx(cctx.get(), out.data(), out.size(), in.data(), in.size(), level > 0 ? level : 1);
      if (ZSTD_isError(n)) return fail(std::string("ZSTD compression failed: ") + ZSTD_getErrorName(n));
      return n;
    }
    case Codec::LZ4_RAW:
    case Codec::LZ4: {
      if (in.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return fail("page too large for LZ4");
      // LZ4 is written as one Hadoop block whose eight size bytes precede the data; LZ4_RAW has no
      // prefix.
      size_t header = codec == Codec::LZ4 ? 8 : 0;
      room(header + static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
      int n = LZ4_compress_default(in.data(), out.data() + header, static_cast<int>(in.size()),
                                   static_cast<int>(std::min<size_t>(out.size() - header, INT32_MAX)));
      if (n <= 0) return fail("LZ4 compression failed");
      if (codec == Codec::LZ4) {
        uint32_t raw = static_cast<uint32_t>(in.size()), comp = static_cast<uint32_t>(n);
        for (int k = 0; k < 4; ++k) {
          // Stored from the most significant byte down, the order in which lz4_hadoop() reads
          // them: k = 0 shifts by 24, k = 3 by 0.
          out[static_cast<size_t>(k)] = static_cast<char>(raw >> (24 - 8 * k));
          out[static_cast<size_t>(4 + k)] = static_cast<char>(comp >> (24 - 8 * k));
        }
      }
      return header + static_cast<size_t>(n);
    }
    default:
      return fail("compression with " + codec_text(codec) + " is not supported");
  }
}

}  // namespace fw::parquet
