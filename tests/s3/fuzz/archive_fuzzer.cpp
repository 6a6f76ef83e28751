// libFuzzer target over the archive listings and readers of the storage
// explorer. The first byte picks the reader: ZIP listing, 7z listing, tar
// (twice, as it was once read plain and gzipped; the bytes now tell its
// compression), gzip stream, or one ZIP entry (with or without a password).
#include <string>
#include <string_view>

#include "s3/s3_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace s3 = fw::s3;
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr uint64_t kLimit = 1u << 20;
  switch (data[0] % 7) {
    case 0:
      (void)s3::list_zip(bytes, 1000, uint64_t{1} << 40);
      break;
    case 1:
      (void)s3::list_7z_blocking(bytes, 1000);
      break;
    case 2:
      (void)s3::list_tar(bytes, 1000);
      break;
    case 3:
      (void)s3::list_tar(bytes, 1000);
      break;
    case 4:
      (void)s3::gunzip_blocking(bytes, "fuzz.gz", kLimit);
      (void)s3::gzip_uncompressed_size(bytes);
      break;
    case 5:
      (void)s3::read_zip_entry(bytes, "a.txt", std::nullopt, kLimit);
      break;
    case 6:
      (void)s3::read_zip_entry(bytes, "a.txt", std::string("pw"), kLimit);
      break;
  }
  return 0;
}
