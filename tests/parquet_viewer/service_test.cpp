// The Parquet viewer's core: read plans and byte estimates, the download
// refusal, file information, rendering and statistics, on files whose
// footers are built to order.
#include <gtest/gtest.h>

#include <fstream>

#include "parquet/thrift.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/parquet_read.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "parquet_viewer/parquet_stats.hpp"
#include "support/child_memory.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

using namespace fw::parquet;

// A file model over a footer with one INT64 column per name and row groups
// of the given row counts; every chunk has the given compressed size.
std::shared_ptr<ParquetFile> synthetic(std::vector<int64_t> group_rows, std::vector<std::string> names = {"x"},
                                       std::vector<int64_t> chunk_bytes = {}) {
  // The model comes from metadata built in memory, so a test can set row counts and chunk sizes
  // without writing any data. The path is only a label.
  FileMetaData m;
  SchemaElement root;
  root.name = "schema";
  // A Parquet schema is a flat list in which each group says how many children follow it. The root
  // must therefore come first and count exactly the columns added below.
  root.num_children = static_cast<int32_t>(names.size());
  m.schema.push_back(root);
  for (const auto& n : names) {
    SchemaElement e;
    e.name = n;
    e.type = PhysicalType::INT64;
    e.repetition_type = Repetition::OPTIONAL;
    m.schema.push_back(e);
  }
  int64_t total = 0;
  for (size_t g = 0; g < group_rows.size(); ++g) {
    RowGroup rg;
    rg.num_rows = group_rows[g];
    // A negative row count adds nothing to the file's total, though the row group itself keeps the
    // number it was given.
    total += std::max<int64_t>(group_rows[g], 0);
    for (size_t c = 0; c < names.size(); ++c) {
      ColumnChunk cc;
      ColumnMetaData md;
      md.type = PhysicalType::INT64;
      md.path_in_schema = {names[c]};
      md.codec = Codec::SNAPPY;
      // The sizes go by column and are the same in every row group. A column without an entry gets
      // 1000 bytes, which the window plan test relies on.
      md.total_compressed_size = c < chunk_bytes.size() ? chunk_bytes[c] : 1000;
      md.data_page_offset = 4;
      cc.meta_data = md;
      rg.columns.push_back(cc);
    }
    m.row_groups.push_back(rg);
  }
  m.num_rows = total;
  auto meta = finish_metadata(std::move(m), 1u << 30);
  EXPECT_TRUE(meta) << meta.message();
  auto file =
      build_parquet_file_model(SourceKind::Local, "/data/x.parquet", 1u << 30, *meta, (*meta)->schema->arrow_schema());
  complete_parquet_file_model(*file);
  return file;
}

// ---- footers too wide to open ------------------------------------------------------

// A file of `columns` INT32 columns without rows, `chunks` column chunks in
// one row group (written before the schema when given), and `key_values`
// empty key-value entries.
std::string wide_file(uint32_t columns, uint32_t chunks = 0, uint32_t key_values = 0) {
  // Writes the footer field by field in Thrift, because the cases need footers that a normal
  // writer would not produce. The field numbers are those of the Parquet format: in the file
  // metadata 1 is the version, 2 the schema, 3 the row count, 4 the row groups and 5 the key-value
  // entries.
  thrift::Writer w;
  w.begin_struct();
  w.field_i32(1, 1);
  if (chunks) {
    // Thrift fields are found by number and not by place, so field 4 may come before field 2. A
    // reader then meets the chunks before it knows how many columns the schema has.
    w.begin_field_list(4, thrift::CType::Struct, 1);
    w.list_struct_begin();
    w.begin_field_list(1, thrift::CType::Struct, chunks);
    for (uint32_t c = 0; c < chunks; ++c) {
      w.list_struct_begin();
      // Each chunk carries just its file offset and no column metadata, which keeps a million of
      // them down to a few bytes each.
      w.field_i64(2, 4);
      w.end_struct();
    }
    w.field_i64(2, 0);
    w.field_i64(3, 0);
    w.end_struct();
  }
  // The list holds the root as well as the columns, hence the extra one.
  w.begin_field_list(2, thrift::CType::Struct, columns + 1);
  w.list_struct_begin();
  w.field_string(4, "schema");
  w.field_i32(5, static_cast<int32_t>(columns));
  w.end_struct();
  for (uint32_t c = 0; c < columns; ++c) {
    w.list_struct_begin();
    w.field_i32(1, 1);  // INT32
    w.field_i32(3, 0);  // REQUIRED
    w.field_string(4, "c" + std::to_string(c));
    w.end_struct();
  }
  w.field_i64(3, 0);
  if (key_values) {
    // An entry without fields is little more than its end mark, so a small file can announce
    // millions of entries.
    w.begin_field_list(5, thrift::CType::Struct, key_values);
    for (uint32_t k = 0; k < key_values; ++k) {
      w.list_struct_begin();
      w.end_struct();
    }
  }
  w.end_struct();
  const std::string& footer = w.bytes();
  const uint32_t len = static_cast<uint32_t>(footer.size());
  // A Parquet file ends with the footer, its length in four little-endian bytes and the magic.
  // Copying the integer's own bytes gives that order on a little-endian machine. The file has no
  // data pages, so the footer follows the first magic directly.
  return "PAR1" + footer + std::string(reinterpret_cast<const char*>(&len), 4) + "PAR1";
}

// Each file is opened inside measure_hostile, and the answer is either the refusal or the number
// of columns. The cases at 50,000 and 50,001 pin the limit down to the exact column: the first
// opens and the second is refused.
TEST(ParquetOpen, FootersTooWideToOpenAreRefusedInBoundedMemory) {
  const std::filesystem::path dir = test::fresh_dir("too-wide");
  struct Case {
    const char* name;
    std::string bytes;
    std::string answer;
  };
  // In the chunks case the schema has a single column, so the million in its message can only come
  // from the chunk list.
  const std::vector<Case> cases = {
      {"million-columns.parquet", wide_file(1000000),
       "This file has 1,000,000 columns; the viewer opens files of up to 50,000. Write it again as narrower files."},
      // The row group comes first, with a chunk for each of a million columns.
      {"million-chunks.parquet", wide_file(1, 1000000),
       "This file has 1,000,000 columns; the viewer opens files of up to 50,000. Write it again as narrower files."},
      {"key-values.parquet", wide_file(1, 0, 4194304),
       "This file's footer holds a list of 4,194,304 key-value entries; the viewer opens files of up to 10,000 in a "
       "list. Write the file again without them."},
      {"at-the-limit.parquet", wide_file(50000), "50000 columns"},
      {"one-past.parquet", wide_file(50001),
       "This file has 50,001 columns; the viewer opens files of up to 50,000. Write it again as narrower files."},
  };
  for (const Case& c : cases) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the file is opened below.
    std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
    auto m = test::measure_hostile([&] {
      auto file = parquet_open_local((dir / c.name).string());
      if (!file) return file.message();
      auto info = parquet_file_info("id", **file, 0);
      return std::to_string(info["columns"].size()) + " columns";
    });
    EXPECT_EQ(m.answer, c.answer) << c.name;
  }
}

TEST(ParquetPlans, WindowsTouchOnlyTheRowGroupsThatHoldTheirRows) {
  // The groups start at rows 0, 2000, 4000, 4000 and 4000, and the file ends at 6000.
  auto file = synthetic({2000, 2000, 0, 0, 2000});
  struct Case {
    uint64_t start;
    uint32_t limit;
    uint64_t want_start;
    uint32_t want_count;
    std::vector<size_t> groups;
    uint64_t offset;
  };
  // A window from row 0 capped at 4096 rows runs up to row 4095 and so passes through the two
  // empty groups into the last one. A window that starts at 4000 takes the last group alone. The
  // offset counts from the first row of the first group read: 5990 - 4000 = 1990. A start past the
  // end is moved back to 6000.
  const Case cases[] = {
      {0, 0, 0, 1, {0}, 0},                     // limit 0 reads one row
      {0, 10000, 0, 4096, {0, 1, 2, 3, 4}, 0},  // capped at 4096
      {1000, 1000, 1000, 1000, {0}, 1000},      // ends exactly at a row-group boundary
      {2000, 10, 2000, 10, {1}, 0},             // starts at a group's first row
      {4000, 10, 4000, 10, {4}, 0},             // empty groups share the first row: the later group
      {5990, 100, 5990, 10, {4}, 1990},
      {6000, 10, 6000, 0, {}, 0},  // at the end: an empty plan
      {99999, 10, 6000, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.limit));
    WindowPlan p = plan_window(*file, c.start, c.limit, {});
    EXPECT_EQ(p.start, c.want_start);
    EXPECT_EQ(p.count, c.want_count);
    EXPECT_EQ(p.row_groups, c.groups);
    EXPECT_EQ(p.offset, c.offset);
    // There is one column of 1000 bytes per group, and whole chunks are counted however few rows
    // are wanted. Empty groups count too, so the window over all five groups comes to 5000.
    EXPECT_EQ(p.bytes, c.groups.size() * 1000);
  }
}

TEST(ParquetPlans, RowSetSelectionSkipsAndTakesRuns) {
  auto file = synthetic({100, 100, 100, 100});
  RowSetPlan p = plan_row_set(*file, {5, 6, 7, 150, 151, 152, 320}, {});
  EXPECT_EQ(p.row_groups, (std::vector<size_t>{0, 1, 3}));
  ASSERT_EQ(p.selection.size(), 6u);
  // The counts run over the chosen groups only, as if they were joined together. After row 7, 92
  // rows of group 0 and 50 of group 1 are skipped, which makes 142. After row 152, 47 rows of
  // group 1 and 20 of group 3 make 67. Group 2 is not read and adds nothing, and no skip follows
  // the last row taken.
  const std::pair<int64_t, bool> want[] = {{5, true}, {3, false}, {142, true}, {3, false}, {67, true}, {1, false}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(p.selection[i].count, want[i].first) << i;
    EXPECT_EQ(p.selection[i].skip, want[i].second) << i;
  }
  EXPECT_EQ(p.count, 7u);
  EXPECT_EQ(plan_row_set(*file, {}, {}).count, 0u);
  // Rows past the end or out of order are left out.
  EXPECT_EQ(plan_row_set(*file, {5, 3, 400, 401}, {}).count, 1u);
}

TEST(ParquetPlans, DownloadRefusalNamesTheHeavyColumns) {
  const int64_t MiB = 1048576;
  auto file = synthetic({10}, {"big", "small"}, {280 * MiB, 20 * MiB});
  // Only the small column is selected, and its 20 MiB is no reason to refuse.
  EXPECT_FALSE(parquet_download_warning(*file, {0}, {1}, 20 * MiB));
  // An empty column list stands for all columns, and with 0 bytes given the total comes from the
  // chunk sizes: 280 + 20 = 300.
  auto w = parquet_download_warning(*file, {0}, {}, 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w,
            "Showing these rows would download 300 MB from the server: this file has no page index, so a read takes "
            "whole column chunks, and its row groups are very large. The largest: \"big\" (280 MB), \"small\" (20 MB). "
            "Hide those columns under Columns to see the rest, or download the file and open it locally.");
  auto one = synthetic({10}, {"big", "small"}, {280 * MiB, 10 * MiB});
  auto w1 = parquet_download_warning(*one, {0}, {0, 1}, 290 * MiB);
  ASSERT_TRUE(w1);
  // At 10 MB the second column is no longer named, although it is selected and its 20 MB in the
  // first file were enough. With one name left, the closing advice turns to the singular.
  EXPECT_NE(w1->find("The largest: \"big\" (280 MB). Hide that column"), std::string::npos) << *w1;
  auto none = parquet_download_warning(*one, {0}, {1}, 300000000);
  ASSERT_TRUE(none);
  // The total follows the byte count passed in, not the chunk sizes, and is counted in units of
  // 1048576: 300000000 / 1048576 is about 286.
  EXPECT_NE(none->find("download 286 MB"), std::string::npos);
  // The one selected column is too small to be named, so the list stays empty and the advice keeps
  // its plural form.
  EXPECT_NE(none->find("The largest: . Hide those columns"), std::string::npos) << *none;
  // 1610612736 is 1.5 times 1073741824, so the size is now given in GB with one decimal.
  auto gb = parquet_download_warning(*one, {0}, {1}, 1610612736);
  EXPECT_NE(gb->find("download 1.5 GB"), std::string::npos);
}

TEST(ParquetFileInfo, PageSizeFollowsTheAverageRowSize) {
  struct Case {
    std::vector<int64_t> rows;
    int64_t chunk;
    uint64_t avg;
    uint32_t page_rows;
  };
  // The page size is 2097152 bytes divided by the average row size and kept between 32 and 512.
  // For 8192 bytes a row that gives 256. Without any rows there is no average, and the lowest page
  // size is used.
  const Case cases[] = {
      {{1000}, 3000, 3, 512},                                 // 699050 lowered to 512
      {{10}, 81920, 8192, 256}, {{10}, 1000000, 100000, 32},  // 20 raised to 32
      {{1000}, 10, 1, 512},                                   // below one byte a row counts as 1
      {{}, 0, 0, 32},                                         // no row groups
      {{0, 0}, 100, 0, 32},                                   // no rows
  };
  for (const auto& c : cases) {
    auto file = synthetic(c.rows, {"x"}, {c.chunk});
    auto info = parquet_file_info("pq-1-2", *file, 7);
    EXPECT_EQ(info["avgRowBytes"], c.avg);
    EXPECT_EQ(info["suggestedPageRows"], c.page_rows);
    if (c.rows.empty()) {
      // The starts hold one entry more than there are row groups, the last being the end of the
      // file. A file without groups therefore still has a single 0.
      EXPECT_EQ(info["rowGroupStarts"], nlohmann::ordered_json::array({0}));
      EXPECT_TRUE(info["rowGroupRows"].empty());
      EXPECT_TRUE(info["codecs"].empty());
    }
  }
  auto zeros = synthetic({0, 0});
  // Two groups give three starts, and since both are empty all three are 0.
  EXPECT_EQ(zeros->row_group_starts, (std::vector<uint64_t>{0, 0, 0}));
}

TEST(ParquetFileInfo, DisplayNames) {
  ParquetFile f;
  f.kind = SourceKind::Remote;
  // The query contains a slash too. It has to be cut off before the last part of the path is
  // taken, or the name would come out as "2".
  f.label = "https://example.com/a/data.parquet?sig=1/2";
  EXPECT_EQ(parquet_display_name(f), "data.parquet");
  f.kind = SourceKind::Local;
  f.label = "/tmp/folder/";
  // Nothing follows the last slash, so the whole label is shown in place of an empty name.
  EXPECT_EQ(parquet_display_name(f), "/tmp/folder/");
  // A backslash separates folders in a local path as well.
  f.label = "C:\\data\\x.parquet";
  EXPECT_EQ(parquet_display_name(f), "x.parquet");
  f.label = "plain";
  EXPECT_EQ(parquet_display_name(f), "plain");
}

TEST(ParquetRender, CellsAreCutAt200CharactersAndNullsStayNull) {
  columnar::ArrayBuilder b(columnar::utf8());
  b.append_string(std::string(201, 'a'));
  b.append_string(std::string(200, 'b'));
  b.append_null();
  // Each stray byte shows as one replacement character, which makes 150 + 60 = 210 characters, so
  // this cell is cut as well.
  b.append_string(std::string(150, 'x') + std::string(60, '\xC3'));  // invalid UTF-8 shows as U+FFFD
  std::string multi;
  // These are 201 characters in 402 bytes. The limit counts characters, so the cut leaves 200 of
  // them in 400 bytes and does not split one in the middle.
  for (int i = 0; i < 201; ++i) multi += "é";
  b.append_string(multi);
  // Asks for six rows of a column that has five. The answer still has six entries.
  auto cells = render_arrow_cells(b.finish(), 0, 6);
  ASSERT_EQ(cells.values.size(), 6u);
  EXPECT_EQ(cells.values[0]->size(), 200u);
  EXPECT_EQ(cells.values[1]->size(), 200u);
  EXPECT_FALSE(cells.values[2].has_value());
  EXPECT_NE(cells.values[3]->find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(cells.values[4]->size(), 400u);   // 200 two-byte characters
  EXPECT_FALSE(cells.values[5].has_value());  // past the end
  // Row 1 has exactly 200 characters and is not marked, because nothing was cut from it.
  EXPECT_EQ(cells.truncated, (std::vector<uint32_t>{0, 3, 4}));
}

// Writes a file of the given batch with our writer.
std::string write_parquet(const std::string& name, const columnar::RecordBatch& batch, WriterOptions opts = {}) {
  // The writer is closed before the path is returned, so the caller can open the file at once.
  // Failures are recorded but do not stop the calling test.
  std::string path = (test::fresh_dir("svc") / name).string();
  auto sink = FileSink::create(path);
  EXPECT_TRUE(sink);
  auto w = ParquetWriter::open(**sink, *batch.schema, std::nullopt, opts);
  EXPECT_TRUE(w) << w.message();
  EXPECT_TRUE((*w)->write(batch));
  EXPECT_TRUE((*w)->close());
  return path;
}

// Builds three columns of equal length: the given integers with their nulls, short texts, and a
// struct with one integer field. The struct puts a nested leaf into the statistics.
columnar::RecordBatch int_batch(const std::vector<std::optional<int64_t>>& values, const std::string& text_max = "") {
  columnar::ArrayBuilder ints(columnar::int64());
  columnar::ArrayBuilder texts(columnar::utf8());
  columnar::ArrayBuilder structs(columnar::struct_({columnar::field("a", columnar::int32())}));
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i])
      ints.append_value(*values[i]);
    else
      ints.append_null();
    // Only the last row takes `text_max`, and only when it is not empty. The other rows read "t0",
    // "t1" and so on.
    texts.append_string(i + 1 == values.size() && !text_max.empty() ? text_max : "t" + std::to_string(i));
    structs.append_struct_valid();
    // The child gets one value for each struct appended. Without it, the child column would be
    // shorter than its parent.
    structs.child(0).append_value<int32_t>(static_cast<int32_t>(i));
  }
  columnar::RecordBatch b;
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {columnar::field("v", columnar::int64()), columnar::field("s", columnar::utf8()),
                    columnar::field("st", ints.type() ? structs.type() : nullptr)};
  b.schema = schema;
  b.num_rows = static_cast<int64_t>(values.size());
  b.columns = {ints.finish(), texts.finish(), structs.finish()};
  return b;
}

TEST(ParquetStats, MinimaAndMaximaComeFromTheRowGroupStatistics) {
  // Row groups of two rows: minima 5, none, 3, 3 and maxima 9, none, 3, 9.
  std::string longest(500, 'z');
  // The long text lands in the last row, and 'z' sorts after the "t" texts, so it is the greatest
  // value of its column.
  auto batch = int_batch({5, 9, std::nullopt, std::nullopt, 3, 3, 3, 9}, longest);
  WriterOptions opts;
  opts.max_rows_per_row_group = 2;
  auto path = write_parquet("stats.parquet", batch, opts);
  auto file = parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  auto stats = build_column_stats(**file);
  ASSERT_EQ(stats.size(), 3u);  // v, s, st.a
  EXPECT_EQ(stats[0]["name"], "v");
  // The second group holds only nulls and so has no minimum. It is passed over and does not hide
  // the others: the smallest of 5, 3 and 3 is 3. Values are given as text, while the null count is
  // a number.
  EXPECT_EQ(stats[0]["min"], "3");
  EXPECT_EQ(stats[0]["max"], "9");
  EXPECT_EQ(stats[0]["nullCount"], 2);
  // Two nulls in eight rows.
  EXPECT_DOUBLE_EQ(stats[0]["nullRatio"].get<double>(), 0.25);
  EXPECT_TRUE(stats[0]["distinctCount"].is_null());
  // The writer cuts a statistic that long and marks it inexact: it is not
  // shown as the greatest value.
  EXPECT_TRUE(stats[1]["max"].is_null());
  EXPECT_EQ(stats[2]["name"], "st.a");
  EXPECT_TRUE(stats[2]["min"].is_null());  // leaves inside groups are not looked up
  // In Parquet, RLE_DICTIONARY pages hold indices into a dictionary that is itself stored as
  // PLAIN, and RLE carries the marks for nulls. One column can therefore list all three.
  EXPECT_EQ(stats[0]["encodings"], nlohmann::ordered_json::array({"PLAIN", "RLE", "RLE_DICTIONARY"}));
  // The options above set no codec, so this is the writer's default.
  EXPECT_EQ(stats[0]["compression"], "ZSTD(ZstdLevel(1))");
  // The second argument is the leaf to report on, here `v`, and the answer has one entry per row
  // group.
  auto groups = build_row_group_stats(**file, 0);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[1]["nullCount"], 2);
  EXPECT_TRUE(groups[1]["min"].is_null());
  // A leaf number past the last column gives an empty answer and not an error.
  EXPECT_TRUE(build_row_group_stats(**file, 99).empty());
}

TEST(ParquetStats, AFileWithoutRowGroupsHasEmptyStatistics) {
  auto file = synthetic({});
  auto stats = build_column_stats(*file);
  // The schema still has its column, so there is one entry even though no chunk stands behind it.
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0]["compression"], "");
  EXPECT_TRUE(stats[0]["encodings"].empty());
  // With no chunk to read from, the counts are null and not 0, which would claim that the column
  // has no nulls. The codec and the encodings are empty in place of null.
  EXPECT_TRUE(stats[0]["nullCount"].is_null());
  EXPECT_TRUE(stats[0]["compressionRatio"].is_null());
  EXPECT_TRUE(stats[0]["min"].is_null());
  EXPECT_EQ(stats[0]["hasBloomFilter"], false);
}

TEST(ParquetSchemaInfo, LeavesGroupsAndLogicalTypes) {
  // A struct of three leaves, a list, and a UTC microsecond timestamp.
  auto s = columnar::struct_({columnar::field("a", columnar::int32()), columnar::field("b", columnar::utf8()),
                              columnar::field("c", columnar::float64())});
  // One builder per top-level column. Each gets exactly one row, to match the num_rows of 1 set
  // below.
  columnar::ArrayBuilder sb(s), lb(columnar::list(columnar::field("element", columnar::int32()))),
      tb(columnar::timestamp(columnar::TimeUnit::Microsecond, "UTC"));
  sb.append_struct_valid();
  sb.child(0).append_value<int32_t>(1);
  sb.child(1).append_string("x");
  sb.child(2).append_value(2.5);
  lb.begin_list();
  lb.child(0).append_value<int32_t>(7);
  lb.end_list();
  tb.append_value<int64_t>(1);
  columnar::RecordBatch batch;
  auto schema = std::make_shared<columnar::Schema>();
  // The third name contains a dot, so a plain column looks just like the path of a nested leaf. It
  // must come through as one top-level column.
  schema->fields = {columnar::field("s", s), columnar::field("l", lb.type()), columnar::field("x.y", tb.type())};
  batch.schema = schema;
  batch.num_rows = 1;
  batch.columns = {sb.finish(), lb.finish(), tb.finish()};
  auto file = parquet_open_local(write_parquet("schema.parquet", batch));
  ASSERT_TRUE(file) << file.message();
  auto info = parquet_file_info("id", **file, 0);
  // Five leaves, three from the struct, one from the list and the timestamp, but only three grid
  // columns, since the grid shows a nested column as a whole.
  EXPECT_EQ(info["numColumns"], 5);
  EXPECT_EQ(info["gridColumns"].size(), 3u);
  const auto& root = info["schema"];
  EXPECT_EQ(root["family"], "nested");
  EXPECT_TRUE(root["repetition"].is_null());
  const auto& st = root["children"][0];
  EXPECT_EQ(st["path"], "s");
  EXPECT_EQ(st["children"][2]["path"], "s.c");
  EXPECT_EQ(info["columns"][1]["name"], "s.b");
  // Leaves are numbered depth first across the whole schema: s.a is 0, s.b is 1, s.c is 2, the
  // list element is 3 and x.y is 4.
  EXPECT_EQ(info["columns"][1]["leafIndex"], 1);
  const auto& list = root["children"][1];
  EXPECT_EQ(list["logicalType"], "List");
  EXPECT_EQ(list["family"], "nested");
  // Parquet stores a list as a group with a repeated inner group, so the path of the leaf has a
  // level that the column's own type does not show.
  EXPECT_EQ(info["columns"][3]["name"], "l.list.element");
  EXPECT_EQ(info["columns"][4]["name"], "x.y");
  EXPECT_EQ(info["columns"][4]["logicalType"], "TIMESTAMP(MICROS, UTC)");
  EXPECT_EQ(info["columns"][4]["family"], "temporal");
  // The same column is described twice: the leaf entry gives the Parquet type and the grid column
  // gives the Arrow type.
  EXPECT_EQ(info["gridColumns"][2]["dataType"], "Timestamp(Microsecond, Some(\"UTC\"))");
  EXPECT_EQ(info["gridColumns"][0]["family"], "nested");
}

}  // namespace
}  // namespace fw
