#pragma once
// The ORC file tail and stripe footers, decoded from the protobuf wire format
// by hand: only the fields the reader uses are kept, every other field is
// skipped by its wire type. Repeated fields are bounded by the message size.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"

namespace fw::convert::orc {

enum class Compression : uint32_t { None = 0, Zlib = 1, Snappy = 2, Lzo = 3, Lz4 = 4, Zstd = 5 };

struct PostScript {
  uint64_t footer_length = 0;
  uint32_t compression = 0;
  uint64_t compression_block_size = 256 * 1024;
  std::vector<uint32_t> version;
  uint64_t metadata_length = 0;
  std::string magic;
};

enum class Kind : uint32_t {
  Boolean = 0,
  Byte = 1,
  Short = 2,
  Int = 3,
  Long = 4,
  Float = 5,
  Double = 6,
  String = 7,
  Binary = 8,
  Timestamp = 9,
  List = 10,
  Map = 11,
  Struct = 12,
  Union = 13,
  Decimal = 14,
  Date = 15,
  Varchar = 16,
  Char = 17,
  TimestampInstant = 18,
};

struct Type {
  uint32_t kind = 0;
  std::vector<uint32_t> subtypes;
  std::vector<std::string> field_names;
  uint32_t precision = 0;
  uint32_t scale = 0;
  bool has_precision = false;
};

struct StripeInformation {
  uint64_t offset = 0;
  uint64_t index_length = 0;
  uint64_t data_length = 0;
  uint64_t footer_length = 0;
  uint64_t number_of_rows = 0;
};

struct Footer {
  uint64_t number_of_rows = 0;
  std::vector<StripeInformation> stripes;
  std::vector<Type> types;
  std::vector<std::pair<std::string, std::string>> metadata;
  uint32_t calendar = 0;  // the Calendar the writer counted dates in
};

// How a writer counted dates and times before 1582-10-15.
enum class Calendar : uint32_t { Unknown = 0, JulianGregorian = 1, ProlepticGregorian = 2 };

enum class StreamKind : uint32_t {
  Present = 0,
  Data = 1,
  Length = 2,
  DictionaryData = 3,
  DictionaryCount = 4,
  Secondary = 5,
  RowIndex = 6,
};

struct Stream {
  uint32_t kind = 0;
  uint32_t column = 0;
  uint64_t length = 0;
};

enum class EncodingKind : uint32_t { Direct = 0, Dictionary = 1, DirectV2 = 2, DictionaryV2 = 3 };

struct ColumnEncoding {
  uint32_t kind = 0;
  uint32_t dictionary_size = 0;
};

struct StripeFooter {
  std::vector<Stream> streams;
  std::vector<ColumnEncoding> columns;
  std::string writer_timezone;
};

Result<PostScript> parse_postscript(std::string_view bytes);
Result<Footer> parse_footer(std::string_view bytes);
Result<StripeFooter> parse_stripe_footer(std::string_view bytes);

}  // namespace fw::convert::orc
