// Damaged files give a sentence, never a crash: every fixture is truncated
// and has bytes changed in its footer, its page headers and its data, and
// each variant is read whole (footer, page index, every page, display).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/fuzz_entry.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet/decoder/pages.hpp"
#include "parquet/metadata.hpp"
#include "parquet/thrift.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads every row; answers the error sentence, or "" when the file read.
std::string read_all(const std::string& bytes) {
  auto source = std::make_shared<parquet::MemorySource>(bytes);
  auto meta = parquet::read_metadata(*source);
  if (!meta) return meta.message();
  auto reader = parquet::BatchReader::make(source, *meta, {});
  if (!reader) return reader.message();
  for (;;) {
    auto batch = (*reader)->next();
    if (!batch) return batch.message();
    if (!*batch) return "";
  }
}

TEST(ParquetMalformed, DamagedFilesFailWithASentence) {
  std::vector<fs::path> files;
  for (const auto* sub : {"data", "bad_data"})
    for (const auto& e : fs::directory_iterator(test::fixtures_dir() / "parquet-testing" / sub))
      if (e.path().extension() == ".parquet" && fs::file_size(e.path()) < (4u << 20)) files.push_back(e.path());
  ASSERT_GT(files.size(), 40u);
  int failures = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string original = slurp(path);
    const size_t n = original.size();
    uint32_t footer = 0;
    std::memcpy(&footer, original.data() + n - 8, 4);
    size_t footer_start = footer < n - 8 ? n - 8 - footer : 0;
    std::vector<std::string> variants;
    for (size_t cut : {n / 2, n - 1, n - 9, size_t{12}}) variants.push_back(original.substr(0, cut));
    uint64_t seed = 0x9e3779b97f4a7c15ull ^ n;
    auto next = [&]() {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      return seed;
    };
    for (int k = 0; k < 60; ++k) {
      std::string v = original;
      // Two thirds in the footer (lengths, counts, offsets), the rest anywhere.
      size_t lo = k % 3 == 2 ? 4 : footer_start;
      size_t span = n - 8 - lo;
      if (span == 0) continue;
      for (int flips = 0; flips < 1 + k % 3; ++flips) {
        size_t at = lo + static_cast<size_t>(next() % span);
        v[at] = static_cast<char>(k % 2 ? next() : (v[at] ^ (1 << (next() % 8))));
      }
      variants.push_back(std::move(v));
    }
    for (const auto& v : variants) {
      std::string error = read_all(v);
      if (!error.empty()) ++failures;
      parquet::fuzz_one(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    }
  }
  // Most variants must be caught; the count shows the checks are reached.
  EXPECT_GT(failures, static_cast<int>(files.size()) * 20);
}

TEST(ParquetMalformed, EncryptedFilesAreRefused) {
  // Encrypted footer: the file ends with PARE.
  std::string pare = "PAR1" + std::string(40, 'x') + std::string("\x10\0\0\0", 4) + "PARE";
  EXPECT_NE(read_all(pare).find("encrypted"), std::string::npos) << read_all(pare);
  // Plaintext footer of an encrypted file: it names its encryption algorithm.
  parquet::thrift::Writer w;
  w.begin_struct();
  w.field_i32(1, 2);
  w.begin_field_list(2, parquet::thrift::CType::Struct, 1);
  w.list_struct_begin();
  w.field_string(4, "schema");
  w.field_i32(5, 0);
  w.end_struct();
  w.field_i64(3, 0);
  w.begin_field_struct(8);
  w.end_struct();
  w.end_struct();
  std::string footer = w.bytes();
  uint32_t len = static_cast<uint32_t>(footer.size());
  std::string file = "PAR1" + footer + std::string(reinterpret_cast<const char*>(&len), 4) + "PAR1";
  EXPECT_NE(read_all(file).find("encrypted"), std::string::npos) << read_all(file);
}

TEST(ParquetMalformed, OversizedLengthsAreRefusedBeforeAllocating) {
  // A footer length far beyond the file, and a schema that announces more
  // children than it has.
  std::string huge = "PAR1" + std::string(32, '\0') + std::string("\xff\xff\xff\x7f", 4) + "PAR1";
  EXPECT_NE(read_all(huge).find("footer length"), std::string::npos) << read_all(huge);
  parquet::thrift::Writer w;
  w.begin_struct();
  w.field_i32(1, 1);
  w.begin_field_list(2, parquet::thrift::CType::Struct, 1);
  w.list_struct_begin();
  w.field_string(4, "schema");
  w.field_i32(5, 1000000000);
  w.end_struct();
  w.field_i64(3, 0);
  w.end_struct();
  std::string footer = w.bytes();
  uint32_t len = static_cast<uint32_t>(footer.size());
  std::string file = "PAR1" + footer + std::string(reinterpret_cast<const char*>(&len), 4) + "PAR1";
  EXPECT_NE(read_all(file).find("fewer elements than its groups announce"), std::string::npos) << read_all(file);
}

// A page too large to read says what would make the file readable; one
// that claims to grow beyond any real page says the file is damaged.
TEST(ParquetPages, SizesBeyondTheLimitsSayWhatToDo) {
  struct Case {
    int32_t uncompressed, compressed;
    std::string answer;  // empty: accepted
  };
  const Case cases[] = {
      {1 << 30, 1 << 30, ""},
      {(1 << 30) + 4, (1 << 30) + 4,
       "a page of column 'a.b' holds 1073741828 bytes, more than the 1 GiB one page may hold here; write the file "
       "again "
       "with smaller pages (a smaller page or row group size) to open it"},
      {64 << 20, 1, ""},
      {(64 << 20) + 1024, 1,
       "a page of column 'a.b' claims 67109888 bytes from 1 compressed bytes, more than any real page grows; the file "
       "is damaged, so write it again from its source"},
      {-1, 0, "a page of column 'a.b' has a negative size"},
  };
  for (const auto& c : cases) {
    parquet::PageHeader h;
    h.uncompressed_page_size = c.uncompressed;
    h.compressed_page_size = c.compressed;
    auto checked = parquet::decoder::check_page_sizes(h, "a.b");
    EXPECT_EQ(checked ? std::string() : checked.message(), c.answer) << c.uncompressed;
  }
}

}  // namespace
}  // namespace fw
