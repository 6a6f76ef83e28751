// Column chunks taken over as they are: every file of the other writers is
// rewritten with each column's own codec, the row groups whose chunks can
// be copied copied and the others decoded and encoded again, and the new
// file reads back like its source in our reader (also from a row past the
// start, which jumps through the new offset indexes) and in DuckDB.
#include <gtest/gtest.h>

#include <filesystem>

#include "compare.hpp"
#include "duckdb_oracle.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet/writer.hpp"
#include "parquet_test_util.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

struct Rewritten {
  int copied_groups = 0;
  int encoded_groups = 0;
};

// Rewrites `file` into `out`: each row group copied when every chunk of it
// can be, else decoded and written as rows.
Result<Rewritten> rewrite(const parquet::ParquetFile& file, const std::string& path, const std::string& out) {
  FW_TRY(auto options, parquet::rewrite_options(file));
  options.encode_ahead = true;
  FW_TRY(auto sink, parquet::FileSink::create(out));
  FW_TRY(auto writer, parquet::ParquetWriter::open(*sink, *file.arrow_schema, file.metadata->file.schema, options));
  FW_TRY(std::shared_ptr<parquet::ByteSource> source, parquet::LocalFileSource::open(path));
  Rewritten r;
  const auto& groups = file.metadata->file.row_groups;
  const size_t leaves = file.metadata->schema->leaves().size();
  for (size_t g = 0; g < groups.size(); ++g) {
    std::vector<parquet::CopiedChunk> chunks;
    for (size_t leaf = 0; leaf < leaves; ++leaf) {
      FW_TRY(auto chunk, parquet::read_chunk_to_copy(*source, *file.metadata, g, leaf, writer->leaf_codec(leaf)));
      if (!chunk) break;
      chunks.push_back(std::move(*chunk));
    }
    if (chunks.size() == leaves && groups[g].num_rows > 0) {
      FW_TRY_STATUS(writer->write_copied_group(groups[g].num_rows, std::move(chunks)));
      ++r.copied_groups;
      continue;
    }
    parquet::ReadOptions ro;
    ro.row_groups = {static_cast<int>(g)};
    ro.int96_as_bytes = true;
    FW_TRY(auto reader, parquet::BatchReader::make(source, file.metadata, ro));
    for (;;) {
      FW_TRY(auto batch, reader->next());
      if (!batch) break;
      FW_TRY_STATUS(writer->write(*batch));
    }
    ++r.encoded_groups;
  }
  FW_TRY_STATUS(writer->close());
  FW_TRY_STATUS(sink->close());
  return r;
}

// Every page an offset index of `path` lists is a data page whose header
// and body take exactly the listed size, the first rows ascending from 0.
std::string offset_index_fault(const std::string& path) {
  auto source = parquet::LocalFileSource::open(path);
  if (!source) return source.message();
  auto meta = parquet::read_metadata(**source);
  if (!meta) return meta.message();
  const auto& groups = (*meta)->file.row_groups;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t c = 0; c < groups[g].columns.size(); ++c) {
      const auto* index = (*meta)->offset_index(g, c);
      const std::string where = "row group " + std::to_string(g) + ", column " + std::to_string(c);
      if (!index || !*index) return where + ": no offset index";
      int64_t last_row = -1;
      for (const auto& loc : (*index)->page_locations) {
        std::string bytes(static_cast<size_t>(loc.compressed_page_size), '\0');
        if (!(*source)->read_at(static_cast<uint64_t>(loc.offset), bytes.size(),
                                reinterpret_cast<uint8_t*>(bytes.data())))
          return where + ": a page outside the file";
        size_t header = 0;
        auto h = parquet::decode_page_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &header);
        if (!h) return where + ": no page header at " + std::to_string(loc.offset);
        if (h->type != parquet::PageType::DATA_PAGE && h->type != parquet::PageType::DATA_PAGE_V2)
          return where + ": not a data page at " + std::to_string(loc.offset);
        if (header + static_cast<size_t>(h->compressed_page_size) != bytes.size())
          return where + ": a page of another size at " + std::to_string(loc.offset);
        if (loc.first_row_index <= last_row || (last_row < 0 && loc.first_row_index != 0))
          return where + ": first rows out of order";
        last_row = loc.first_row_index;
      }
    }
  }
  return "";
}

TEST(ParquetWriterCopy, FilesOfOtherWritersReadBackTheSameWithTheirChunksCopied) {
  const auto dir = test::fixtures_dir() / "parquet-testing" / "data";
  const auto out_dir = test::fresh_dir("pq-writer-copy");
  test::Duck duck;
  int files_copied = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".parquet") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(entry.path().filename().string());
    auto file = parquet::parquet_open_local(path);
    ASSERT_TRUE(file) << file.message();
    if ((*file)->num_rows() == 0 || !parquet::rewrite_options(**file)) continue;  // LZO cannot be written
    const std::string out = (out_dir / (entry.path().stem().string() + "-copied.parquet")).string();
    auto rewritten = rewrite(**file, path, out);
    ASSERT_TRUE(rewritten) << rewritten.message();
    if (rewritten->copied_groups > 0) ++files_copied;

    auto expected = test::read_parquet_file(path);
    ASSERT_TRUE(expected) << expected.message();
    auto actual = test::read_parquet_file(out);
    ASSERT_TRUE(actual) << actual.message();
    EXPECT_EQ(test::first_difference(*actual, *expected), "");
    // From two thirds in: whole pages are passed over by the offset index.
    parquet::ReadOptions later;
    later.offset = expected->num_rows * 2 / 3;
    auto expected_later = test::read_parquet_file(path, later);
    ASSERT_TRUE(expected_later) << expected_later.message();
    auto actual_later = test::read_parquet_file(out, later);
    ASSERT_TRUE(actual_later) << actual_later.message();
    EXPECT_EQ(test::first_difference(*actual_later, *expected_later), "");
    EXPECT_EQ(offset_index_fault(out), "");

    auto theirs = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(path) + ")");
    if (!theirs) continue;  // DuckDB cannot read the source (legacy LZ4, a map without values)
    auto back = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(out) + ")");
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(test::first_difference(*back, *theirs), "");
  }
  // Plain and dictionary files of every codec, pages v1 and v2, nested
  // columns, a dictionary offset of 0, page indexes: most are copied.
  EXPECT_GT(files_copied, 25);
}

// Damaged files: the rewrite fails with a sentence, or its copy carries
// the damage so that reading it fails as reading the source does; a
// damaged chunk never comes out as other values.
TEST(ParquetWriterCopy, DamagedFilesAreRefusedOrStayDamaged) {
  const auto dir = test::fixtures_dir() / "parquet-testing" / "bad_data";
  const auto out_dir = test::fresh_dir("pq-writer-copy-bad");
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".parquet") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(entry.path().filename().string());
    ++seen;
    auto file = parquet::parquet_open_local(path);
    if (!file || (*file)->num_rows() == 0 || !parquet::rewrite_options(**file)) continue;
    const std::string out = (out_dir / (entry.path().stem().string() + "-copied.parquet")).string();
    auto rewritten = rewrite(**file, path, out);
    if (!rewritten) {
      EXPECT_FALSE(rewritten.message().empty());
      continue;
    }
    auto expected = test::read_parquet_file(path);
    auto actual = test::read_parquet_file(out);
    ASSERT_EQ(static_cast<bool>(actual), static_cast<bool>(expected))
        << (actual ? expected.message() : actual.message());
    if (actual) {
      EXPECT_EQ(test::first_difference(*actual, *expected), "");
    }
  }
  EXPECT_GE(seen, 8);
}

}  // namespace
}  // namespace fw
