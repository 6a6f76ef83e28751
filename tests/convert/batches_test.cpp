// The ORC and Avro road of the conversion over a source of our own: columns
// Parquet cannot hold become their display text, the rest passes unchanged,
// metadata is kept, and a source that fails midway leaves no preview.
#include <gtest/gtest.h>

#include <fstream>

#include "columnar/display.hpp"
#include "convert/convert.hpp"
#include "convert/orc_avro_text.hpp"
#include "convert/preview.hpp"
#include "convert/workbook_support.hpp"
#include "parquet/duckdb_oracle.hpp"
#include "support/test_support.hpp"

namespace fw::convert {
namespace {

namespace fs = std::filesystem;
using namespace columnar;

// Plays back a fixed list of results, so a test decides where one batch ends, where the next
// begins and at which call the source fails.
class ListSource : public BatchSource {
 public:
  ListSource(SchemaPtr schema, std::vector<Result<std::optional<RecordBatchPtr>>> batches)
      : schema_(std::move(schema)), batches_(std::move(batches)) {}
  const SchemaPtr& schema() const override { return schema_; }
  Result<std::optional<RecordBatchPtr>> next() override {
    // The end is a successful Result around an empty optional, which keeps it apart from a
    // failure. at_ stays at the size, so further calls report the end again.
    if (at_ == batches_.size()) return std::optional<RecordBatchPtr>();
    // An item that holds a failure is handed out like a batch, and at_ moves past it.
    return batches_[at_++];
  }

 private:
  SchemaPtr schema_;
  std::vector<Result<std::optional<RecordBatchPtr>>> batches_;
  size_t at_ = 0;
};

SchemaPtr sample_schema() {
  auto schema = std::make_shared<Schema>();
  // Only id passes unchanged. The duration and the interval must be turned into text, while name
  // is text already and counts in the notice only through its marker.
  schema->fields = {field("id", int64(), false), field("took", duration(TimeUnit::Millisecond)),
                    field("span", interval(IntervalUnit::YearMonth)),
                    // as the ORC and Avro readers give a union: already text, marked
                    field("name", utf8(), true, {{std::string(kShownAsTextKey), "union"}})};
  schema->metadata = {{"writer", "test"}};
  return schema;
}

// Builds the rows numbered first to first + rows - 1. Values derive from the row number, not from
// the position in the batch, so two batches made with adjoining ranges read as one run.
RecordBatchPtr sample_batch(const SchemaPtr& schema, int64_t first, int64_t rows) {
  ArrayBuilder id(int64()), took(schema->fields[1]->type), span(schema->fields[2]->type), name(utf8());
  for (int64_t i = first; i < first + rows; ++i) {
    id.append_value<int64_t>(i);
    // Rows 0, 3, 6 and so on are null, so the text conversion has nulls to carry over. Row 1 holds
    // 1500 and row 2 holds 3000.
    if (i % 3 == 0)
      took.append_null();
    else
      took.append_value<int64_t>(i * 1500);
    // The values run from 0 to 29 and start over: row 8192 holds 2, since 30 * 273 is 8190.
    span.append_value<int32_t>(static_cast<int32_t>(i % 30));
    name.append_string("n" + std::to_string(i));
  }
  auto b = std::make_shared<RecordBatch>();
  b->schema = schema;
  b->num_rows = rows;
  b->columns = {id.finish(), took.finish(), span.finish(), name.finish()};
  return b;
}

// One byte is enough, because the rows of these tests come from ListSource and not from this file.
fs::path input_file() {
  fs::path p = test::fresh_dir("input") / "in.avro";
  std::ofstream(p) << "x";
  return p;
}

TEST(ConvertBatches, UnholdableColumnsBecomeTheirDisplayText) {
  const SchemaPtr schema = sample_schema();
  // 8192 and 100 rows make 8292 in all, with ids that continue across the seam between the
  // batches.
  std::vector<RecordBatchPtr> batches = {sample_batch(schema, 0, 8192), sample_batch(schema, 8192, 100)};
  std::vector<Result<std::optional<RecordBatchPtr>>> items;
  // The pointers are copied, so batches still holds the source columns for the comparison below
  // after items has moved into the source.
  for (const auto& b : batches) items.emplace_back(std::optional<RecordBatchPtr>(b));
  auto r =
      convert_source_to_preview(std::unique_ptr<BatchSource>(new ListSource(schema, std::move(items))), input_file());
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->rows, 8292u);
  EXPECT_EQ(r->columns, 4u);
  EXPECT_TRUE(r->sheets.empty());
  EXPECT_FALSE(r->sheet);
  // The three are the two converted columns and the marked one. The union is named first although
  // its column is the last.
  EXPECT_EQ(r->notice, "3 column(s) of a type Parquet cannot hold (union, duration, interval) are shown as text.");

  const RecordBatch got = test::read_preview(r->path);
  ASSERT_EQ(got.num_rows, 8292);
  EXPECT_EQ(got.schema->fields[0]->type->id, TypeId::Int64);
  EXPECT_EQ(got.schema->fields[1]->type->id, TypeId::Utf8);
  EXPECT_EQ(got.schema->fields[2]->type->id, TypeId::Utf8);
  EXPECT_TRUE(got.schema->fields[3]->metadata.empty());  // the marker is ours, not the file's
  // The first and last row of each batch, where an offset mistake would show, and row 1. Row 0 is
  // the one whose duration is null, as none of the others divides by 3.
  for (int64_t row : {int64_t{0}, int64_t{1}, int64_t{8191}, int64_t{8192}, int64_t{8291}}) {
    const RecordBatch& src = *batches[row < 8192 ? 0 : 1];
    // The position within the row's own batch: row 8291 is row 99 of the second one.
    const int64_t i = row < 8192 ? row : row - 8192;
    EXPECT_EQ(got.columns[0]->values<int64_t>()[row], row);
    for (int c : {1, 2}) {
      // The source column, not the preview, gives the expected text. No text stands for null,
      // which must stay a null in the file and not become an empty string.
      auto want = value_text(src.columns[c], i);
      if (!want) {
        EXPECT_TRUE(got.columns[c]->is_null(row)) << row;
      } else {
        ASSERT_TRUE(got.columns[c]->is_valid(row)) << row;
        EXPECT_EQ(std::string(got.columns[c]->view(row)), *want) << row;
      }
    }
  }
  test::Duck duck;
  // DuckDB reads the file independently of our own reader. It returns keys and values of the
  // metadata as blobs, hence the decode on both.
  auto meta = duck.query_one("SELECT decode(value) FROM parquet_kv_metadata(" + test::sql_quote(r->path) +
                             ") WHERE decode(key) = 'writer'");
  ASSERT_TRUE(meta) << meta.message();
  ASSERT_EQ(meta->num_rows, 1);
  EXPECT_EQ(value_text(meta->columns[0], 0), "test");
}

TEST(ConvertBatches, PlainColumnsGiveNoNotice) {
  auto schema = std::make_shared<Schema>();
  schema->fields = {field("id", int64())};
  ArrayBuilder id(int64());
  id.append_value<int64_t>(7);
  auto b = std::make_shared<RecordBatch>();
  b->schema = schema;
  b->num_rows = 1;
  b->columns = {id.finish()};
  std::vector<Result<std::optional<RecordBatchPtr>>> items;
  items.emplace_back(std::optional<RecordBatchPtr>(b));
  auto r =
      convert_source_to_preview(std::unique_ptr<BatchSource>(new ListSource(schema, std::move(items))), input_file());
  ASSERT_TRUE(r) << r.message();
  // An int64 column needs no conversion and this one has no marker, so there is nothing to report.
  EXPECT_FALSE(r->notice);
}

TEST(ConvertBatches, FailuresLeaveNoPreview) {
  const SchemaPtr schema = sample_schema();
  std::vector<Result<std::optional<RecordBatchPtr>>> items;
  // A good batch comes before the failure, so the conversion fails after it was given rows and not
  // at its first read.
  items.emplace_back(std::optional<RecordBatchPtr>(sample_batch(schema, 0, 10)));
  items.emplace_back(fail("Avro: the file ends inside a block"));
  auto r =
      convert_source_to_preview(std::unique_ptr<BatchSource>(new ListSource(schema, std::move(items))), input_file());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Avro: the file ends inside a block");
  // The parameter takes a Result, so the failure of an open goes straight in, and its message must
  // come out unchanged.
  auto opened = convert_source_to_preview(fail("Not a readable ORC file: bad magic"), input_file());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.message(), "Not a readable ORC file: bad magic");
  // One look covers both failed conversions, the one that broke midway and the one that never had
  // a source.
  EXPECT_TRUE(fs::is_empty(*preview_dir()));
}

}  // namespace
}  // namespace fw::convert
