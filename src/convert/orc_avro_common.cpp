/*
 * Supplies the low-level pieces for reading binary data files: range reads from a file, a cursor
 * over bytes in memory, and one entry point to several decompressors. decompress() picks the
 * decoder by codec and hands it the output cap. The stream decoders grow their output step by
 * step, while Snappy, LZ4 and LZO fill a buffer sized beforehand. Failures come back as error
 * results, and the stream decoders free their library state before they return.
 */
#include "convert/orc_avro_common.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <lz4.h>
#include <lzma.h>
#include <lzo/lzo1x.h>
#include <snappy.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

namespace fw::convert::detail {

Result<std::unique_ptr<InputFile>> InputFile::open(const std::filesystem::path& path) {
  // Without blocking, so that a named pipe cannot hold the open; reads of a
  // regular file ignore the flag.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(errno_text());
  struct stat st {};
  // Examines the open descriptor, not the path, so the type check and later reads concern the same
  // file even if the path is replaced. The size taken here bounds the reads.
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "Not a regular file");
  return std::unique_ptr<InputFile>(new InputFile(std::move(fd), static_cast<uint64_t>(st.st_size)));
}

// Returns exactly `length` bytes or an error. pread() leaves the file position alone, so reads may
// come in any order.
Result<std::string> InputFile::read(uint64_t offset, uint64_t length) const {
  // Written as a subtraction because offset + length could wrap. With size 100 and offset 90, a
  // length of 20 exceeds the 10 left and fails before anything is allocated.
  if (offset > size_ || length > size_ - offset) return fail("a section lies past the end of the file");
  std::string out(length, '\0');
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_.get(), out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    // Happens when the file shrank after it was opened; without this check the loop would not end.
    if (n == 0) return fail("the file ends early");
    done += static_cast<uint64_t>(n);
  }
  return out;
}

namespace {
Error ends_early() { return fail("the data ends early"); }
}  // namespace

Result<uint8_t> ByteReader::byte() {
  if (p_ >= end_) return ends_early();
  return static_cast<uint8_t>(*p_++);
}

// The view points into the reader's own bytes and is valid only as long as they are. A failed call
// does not move the cursor.
Result<std::string_view> ByteReader::take(uint64_t n) {
  if (n > remaining()) return ends_early();
  std::string_view out(p_, n);
  p_ += n;
  return out;
}

// Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives 44
// + (2 << 7) = 300. At most ten bytes are read, and a failure leaves the cursor past those already
// consumed.
Result<uint64_t> ByteReader::uvarint() {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p_ >= end_) return ends_early();
    uint8_t b = static_cast<uint8_t>(*p_++);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  return fail("a number is longer than 64 bits");
}

Result<int64_t> ByteReader::svarint() {
  FW_TRY(uint64_t v, uvarint());
  // Undoes zigzag coding, where the lowest bit carries the sign: 4 gives 2, and 3 gives 1 XOR all
  // ones, which is -2. The mask is built in unsigned arithmetic, where wrapping is defined.
  return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

// Rounds down: 262144 gives "256 KB" and 1572864 gives "1 MB".
std::string megabytes(uint64_t bytes) {
  if (bytes < (1u << 20)) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes >> 20) + " MB";
}

namespace {

Error too_big(uint64_t cap) { return fail("a block decompresses to more than " + megabytes(cap)); }

Result<std::string> inflate_raw(std::string_view in, uint64_t cap) {
  z_stream z{};
  // Negative window bits select raw deflate, so no zlib header or checksum is expected.
  if (inflateInit2(&z, -15) != Z_OK) return fail("could not start the deflate decoder");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() >= cap) {
      inflateEnd(&z);
      return too_big(cap);
    }
    size_t old = out.size();
    // Starts with 64 KB and then doubles, but never beyond what the cap leaves, so a small input
    // cannot force a large allocation at once.
    size_t grow = std::min<uint64_t>(cap - old, std::max<size_t>(old, 64 * 1024));
    out.resize(old + grow);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    z.avail_out = static_cast<uInt>(grow);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(old + grow - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input used up without an end marker
    // Z_BUF_ERROR only says that no progress was possible with the room given, so another round
    // with more output space follows.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      inflateEnd(&z);
      return fail("damaged deflate data");
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END && z.avail_in != 0) return fail("damaged deflate data");
  return out;
}

Result<std::string> unzstd(std::string_view in, uint64_t cap) {
  ZSTD_DStream* z = ZSTD_createDStream();
  if (!z) return fail("could not start the zstd decoder");
  std::string out;
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  // Nonzero so that empty input enters the loop and is reported as an incomplete frame; with 0 it
  // would pass as empty output.
  size_t rc = 1;
  // rc is 0 once a frame is complete. Input left after that starts another frame, and a nonzero rc
  // keeps the loop going to flush output still held by the decoder.
  while (ib.pos < ib.size || rc != 0) {
    if (out.size() >= cap) {
      ZSTD_freeDStream(z);
      return too_big(cap);
    }
    size_t old = out.size();
    size_t grow = std::min<uint64_t>(cap - old, std::max<size_t>(old, 64 * 1024));
    out.resize(old + grow);
    ZSTD_outBuffer ob{out.data() + old, grow, 0};
    size_t before = ib.pos;
    rc = ZSTD_decompressStream(z, &ob, &ib);
    out.resize(old + ob.pos);
    if (ZSTD_isError(rc)) {
      ZSTD_freeDStream(z);
      return fail(std::string("damaged zstd data: ") + ZSTD_getErrorName(rc));
    }
    // With no input left and nothing produced, further rounds would repeat forever.
    if (ib.pos == ib.size && ob.pos == 0 && before == ib.pos) break;
  }
  ZSTD_freeDStream(z);
  if (rc != 0) return fail("damaged zstd data: the frame ends early");
  return out;
}

Result<std::string> unxz(std::string_view in, uint64_t cap) {
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return fail("could not start the xz decoder");
  std::string out;
  z.next_in = reinterpret_cast<const uint8_t*>(in.data());
  z.avail_in = in.size();
  lzma_ret rc = LZMA_OK;
  while (rc != LZMA_STREAM_END) {
    if (out.size() >= cap) {
      lzma_end(&z);
      return too_big(cap);
    }
    size_t old = out.size();
    size_t grow = std::min<uint64_t>(cap - old, std::max<size_t>(old, 64 * 1024));
    out.resize(old + grow);
    z.next_out = reinterpret_cast<uint8_t*>(out.data() + old);
    z.avail_out = grow;
    // With LZMA_CONCATENATED the decoder reports the end only under LZMA_FINISH, since another
    // stream could follow until then. Truncated input stops making progress and ends as an error.
    rc = lzma_code(&z, z.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    out.resize(old + grow - z.avail_out);
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
      lzma_end(&z);
      return fail("damaged xz data");
    }
  }
  lzma_end(&z);
  return out;
}

Result<std::string> unbzip2(std::string_view in, uint64_t cap) {
  bz_stream z{};
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return fail("could not start the bzip2 decoder");
  std::string out;
  z.next_in = const_cast<char*>(in.data());
  z.avail_in = static_cast<unsigned>(in.size());
  int rc = BZ_OK;
  while (rc != BZ_STREAM_END) {
    if (out.size() >= cap) {
      BZ2_bzDecompressEnd(&z);
      return too_big(cap);
    }
    size_t old = out.size();
    size_t grow = std::min<uint64_t>(cap - old, std::max<size_t>(old, 64 * 1024));
    out.resize(old + grow);
    z.next_out = out.data() + old;
    z.avail_out = static_cast<unsigned>(grow);
    rc = BZ2_bzDecompress(&z);
    out.resize(old + grow - z.avail_out);
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&z);
      return fail("damaged bzip2 data");
    }
    // bzip2 returns BZ_OK even when starved of input, so truncation has to be detected here. A
    // full output buffer is excluded because more data may still be waiting inside the decoder.
    if (rc == BZ_OK && z.avail_in == 0 && z.avail_out != 0) {
      BZ2_bzDecompressEnd(&z);
      return fail("damaged bzip2 data: the stream ends early");
    }
  }
  BZ2_bzDecompressEnd(&z);
  return out;
}

}  // namespace

Result<std::string> decompress(Codec codec, std::string_view in, uint64_t cap) {
  switch (codec) {
    case Codec::None:
      return std::string(in);
    case Codec::Deflate: {
      FW_TRY(auto out, inflate_raw(in, cap));
      return out;
    }
    case Codec::Zstd:
      return unzstd(in, cap);
    case Codec::Xz:
      return unxz(in, cap);
    case Codec::Bzip2:
      return unbzip2(in, cap);
    case Codec::Snappy: {
      size_t n = 0;
      if (!snappy::GetUncompressedLength(in.data(), in.size(), &n)) return fail("damaged snappy data");
      // The length stored in the data is held to the cap before the buffer is allocated.
      if (n > cap) return too_big(cap);
      std::string out(n, '\0');
      if (!snappy::RawUncompress(in.data(), in.size(), out.data())) return fail("damaged snappy data");
      return out;
    }
    case Codec::Lz4Block: {
      std::string out(cap, '\0');
      if (in.size() > static_cast<size_t>(INT32_MAX) || cap > static_cast<uint64_t>(INT32_MAX))
        return fail("damaged LZ4 data");
      // A raw LZ4 block does not state its decompressed size, so the buffer is cap bytes long and
      // trimmed afterwards. Output that would not fit is reported as damaged data, not as too big.
      int n = LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(cap));
      if (n < 0) return fail("damaged LZ4 data");
      out.resize(static_cast<size_t>(n));
      return out;
    }
    case Codec::Lzo: {
      // Initialised once per process, on first use; a failure is remembered and not retried.
      static const bool ready = lzo_init() == LZO_E_OK;
      if (!ready) return fail("could not start the LZO decoder");
      std::string out(cap, '\0');
      // Goes in as the room available and comes back as the bytes written.
      lzo_uint n = cap;
      int rc = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                                     reinterpret_cast<unsigned char*>(out.data()), &n, nullptr);
      // Bytes left over after the end of the compressed data are tolerated.
      if (rc != LZO_E_OK && rc != LZO_E_INPUT_NOT_CONSUMED) return fail("damaged LZO data");
      out.resize(n);
      return out;
    }
  }
  return fail("unknown compression");
}

}  // namespace fw::convert::detail
