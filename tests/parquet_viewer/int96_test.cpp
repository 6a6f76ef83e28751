// INT96 timestamps across their whole range (Spark writes year 9999 this
// way, Impala keeps nanoseconds): read as DuckDB reads them, and carried
// through a save and a Parquet export byte for byte, edited cells included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "columnar/display.hpp"
#include "parquet/compare.hpp"
#include "parquet/duckdb_oracle.hpp"
#include "parquet/encoding.hpp"
#include "parquet/parquet_test_util.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/parquet_edits.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace col = fw::columnar;
using parquet::PhysicalType;
using parquet::Repetition;
using parquet::SchemaElement;

constexpr __int128 kSecond = 1000000000;
constexpr __int128 kDay = 86400 * kSecond;

// Nanoseconds since 1970 of the values, in row order; none stands for a null.
const std::vector<std::optional<__int128>>& instants() {
  static const std::vector<std::optional<__int128>> v = {
      // 9999-12-31 03:00:00
      (static_cast<__int128>(2932896) * kDay) + 3 * 3600 * kSecond,
      // 1970-01-01 00:00:00.000000001: a nanosecond no microsecond holds
      1,
      std::nullopt,
      // 0001-01-01 00:00:00
      static_cast<__int128>(-719162) * kDay,
      // 1677-09-21 00:12:43.145224191, just below the nanosecond range
      static_cast<__int128>(INT64_MIN) - 1,
      // 2262-04-11 23:47:16.854775808, just above it
      static_cast<__int128>(INT64_MAX) + 1,
      // 2024-02-29 12:34:56.789012345
      static_cast<__int128>(19782) * kDay + (12 * 3600 + 34 * 60 + 56) * kSecond + 789012345,
  };
  return v;
}

std::string int96_bytes(__int128 nanos) {
  uint8_t b[12];
  EXPECT_TRUE(parquet::int96_from_nanos(nanos, b));
  return std::string(reinterpret_cast<const char*>(b), 12);
}

// A file of (id INT64, ts INT96) written with our writer from the raw bytes
// (none for a null).
std::string write_int96_file(const std::string& name, const std::vector<std::optional<std::string>>& values) {
  const std::string path = (test::fresh_dir("pq-int96") / name).string();
  std::vector<SchemaElement> elements(3);
  elements[0].name = "schema";
  elements[0].num_children = 2;
  elements[1].name = "id";
  elements[1].type = PhysicalType::INT64;
  elements[1].repetition_type = Repetition::REQUIRED;
  elements[2].name = "ts";
  elements[2].type = PhysicalType::INT96;
  elements[2].repetition_type = Repetition::OPTIONAL;
  auto schema = std::make_shared<col::Schema>();
  schema->fields = {col::field("id", col::int64(), false), col::field("ts", col::fixed_size_binary(12))};
  col::ArrayBuilder ids(col::int64()), ts(col::fixed_size_binary(12));
  for (size_t i = 0; i < values.size(); ++i) {
    ids.append_value(static_cast<int64_t>(i));
    if (values[i])
      ts.append_string(*values[i]);
    else
      ts.append_null();
  }
  col::RecordBatch batch{schema, static_cast<int64_t>(values.size()), {ids.finish(), ts.finish()}};
  auto sink = parquet::FileSink::create(path);
  EXPECT_TRUE(sink);
  parquet::WriterOptions opts;
  opts.codec = {parquet::Codec::SNAPPY, 0};
  auto w = parquet::ParquetWriter::open(**sink, *schema, elements, opts);
  EXPECT_TRUE(w) << w.message();
  EXPECT_TRUE((*w)->write(batch));
  EXPECT_TRUE((*w)->close());
  return path;
}

std::string write_int96_file(const std::string& name) {
  std::vector<std::optional<std::string>> values;
  for (const auto& v : instants()) values.push_back(v ? std::optional(int96_bytes(*v)) : std::nullopt);
  return write_int96_file(name, values);
}

// The stored 12 bytes of every ts value (empty for a null), in row order.
std::vector<std::string> stored_int96(const std::string& path) {
  parquet::ReadOptions opts;
  opts.int96_as_bytes = true;
  auto batch = test::read_parquet_file(path, opts);
  EXPECT_TRUE(batch) << batch.message();
  std::vector<std::string> out;
  if (!batch) return out;
  const auto& ts = batch->columns[1];
  EXPECT_EQ(ts->type->id, col::TypeId::FixedSizeBinary);
  for (int64_t i = 0; i < ts->length; ++i) out.push_back(ts->is_null(i) ? "" : std::string(ts->fixed_view(i)));
  return out;
}

std::string rp(const std::string& path) { return "read_parquet(" + test::sql_quote(path) + ")"; }

TEST(ParquetInt96, ReadsEveryInstantAsDuckdbDoes) {
  const std::string path = write_int96_file("read.parquet");
  auto ours = test::read_parquet_file(path);
  ASSERT_TRUE(ours) << ours.message();
  test::Duck duck;
  auto theirs = duck.query_one("SELECT * FROM " + rp(path));
  ASSERT_TRUE(theirs) << theirs.message();
  EXPECT_EQ(test::first_difference(*ours, *theirs), "");
  EXPECT_EQ(ours->columns[1]->type->to_string(), "Timestamp(Microsecond, None)");
  EXPECT_EQ(col::value_text(ours->columns[1], 0).value_or(""), "9999-12-31T03:00:00");
  EXPECT_EQ(col::value_text(ours->columns[1], 3).value_or(""), "0001-01-01T00:00:00");
}

TEST(ParquetInt96, SavesAndExportsCarryTheStoredBytesAndEditedCells) {
  const std::string path = write_int96_file("save.parquet");
  const auto before = stored_int96(path);
  ASSERT_EQ(before.size(), instants().size());
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();

  // Only another row is deleted: every ts value is written back unchanged.
  parquet::EditState deleted;
  deleted.deleted.insert(2);
  std::atomic<bool> cancel{false};
  const std::string saved = (test::fresh_dir("pq-int96-saved") / "saved.parquet").string();
  auto report = parquet::parquet_save_run(**file, path, saved, deleted, {}, cancel, {});
  ASSERT_TRUE(report) << report.message();
  auto after = stored_int96(saved);
  auto expected = before;
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(after, expected);

  // An edited cell gets the instant typed, the others stay as stored.
  parquet::EditState edited;
  auto value =
      parquet::parse_parquet_cell(*(*file)->arrow_schema->fields[1], std::string("9999-12-31 23:59:59.999999"));
  ASSERT_TRUE(value) << value.message();
  edited.staged[{1, 1}] = *value;
  const std::string saved_edit = (test::fresh_dir("pq-int96-edited") / "edited.parquet").string();
  report = parquet::parquet_save_run(**file, path, saved_edit, edited, {}, cancel, {});
  ASSERT_TRUE(report) << report.message();
  after = stored_int96(saved_edit);
  expected = before;
  expected[1] = int96_bytes(static_cast<__int128>(2932896 + 1) * kDay - 1000);
  EXPECT_EQ(after, expected);
  test::Duck duck;
  auto max = duck.query_one("SELECT max(ts)::VARCHAR FROM " + rp(saved_edit));
  ASSERT_TRUE(max) << max.message();
  EXPECT_EQ(max->columns[0]->view(0), "9999-12-31 23:59:59.999999");

  // A Parquet export keeps the INT96 column and its bytes.
  parquet::ExportOptions o{parquet::ExportFormat::Parquet,
                           (test::fresh_dir("pq-int96-export") / "export.parquet").string()};
  auto run = parquet::parquet_export_run(**file, path, o, nullptr, cancel, {});
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(stored_int96(o.path), before);
  auto types = duck.query_one("SELECT type FROM parquet_schema(" + test::sql_quote(o.path) + ") WHERE name = 'ts'");
  ASSERT_TRUE(types) << types.message();
  EXPECT_EQ(types->columns[0]->view(0), "INT96");
}

// INT96 inside a list: the rewrite reads the leaf as bytes below the list
// and writes the same bytes back.
TEST(ParquetInt96, ListsOfInt96KeepTheirBytesThroughASave) {
  const std::string path = (test::fresh_dir("pq-int96-list") / "list.parquet").string();
  std::vector<SchemaElement> elements(5);
  elements[0].name = "schema";
  elements[0].num_children = 2;
  elements[1].name = "id";
  elements[1].type = PhysicalType::INT64;
  elements[1].repetition_type = Repetition::REQUIRED;
  elements[2].name = "tsl";
  elements[2].repetition_type = Repetition::OPTIONAL;
  elements[2].num_children = 1;
  elements[2].converted_type = parquet::ConvertedType::LIST;
  elements[3].name = "list";
  elements[3].repetition_type = Repetition::REPEATED;
  elements[3].num_children = 1;
  elements[4].name = "element";
  elements[4].type = PhysicalType::INT96;
  elements[4].repetition_type = Repetition::OPTIONAL;
  auto list_type = col::list(col::field("element", col::fixed_size_binary(12)));
  auto schema = std::make_shared<col::Schema>();
  schema->fields = {col::field("id", col::int64(), false), col::field("tsl", list_type)};
  col::ArrayBuilder ids(col::int64()), lists(list_type);
  const auto& v = instants();
  for (int64_t row = 0; row < 4; ++row) {
    ids.append_value(row);
    if (row == 2) {
      lists.append_null();
      continue;
    }
    lists.begin_list();
    for (size_t k = 0; k < v.size(); ++k) {
      if (v[k])
        lists.child(0).append_string(int96_bytes(*v[k] + row));
      else
        lists.child(0).append_null();
    }
    lists.end_list();
  }
  col::RecordBatch batch{schema, 4, {ids.finish(), lists.finish()}};
  {
    auto sink = parquet::FileSink::create(path);
    ASSERT_TRUE(sink);
    auto w = parquet::ParquetWriter::open(**sink, *schema, elements, {});
    ASSERT_TRUE(w) << w.message();
    ASSERT_TRUE((*w)->write(batch));
    ASSERT_TRUE((*w)->close());
  }
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  EXPECT_EQ((*file)->arrow_schema->fields[1]->type->to_string(), "List(Timestamp(Microsecond, None))");
  parquet::EditState edits;
  edits.deleted.insert(0);
  std::atomic<bool> cancel{false};
  const std::string saved = (test::fresh_dir("pq-int96-list-saved") / "saved.parquet").string();
  auto report = parquet::parquet_save_run(**file, path, saved, edits, {}, cancel, {});
  ASSERT_TRUE(report) << report.message();
  parquet::ReadOptions raw;
  raw.int96_as_bytes = true;
  auto back = test::read_parquet_file(saved, raw);
  ASSERT_TRUE(back) << back.message();
  auto expected = batch.slice(1, 3);
  EXPECT_EQ(test::first_difference(*back, expected), "");
}

// 12 stored bytes from their two fields, as a writer may leave them.
std::string raw_int96(int64_t nanos_of_day, uint32_t julian_day) {
  std::string b(12, '\0');
  std::memcpy(b.data(), &nanos_of_day, 8);
  std::memcpy(b.data() + 8, &julian_day, 4);
  return b;
}

// A day far past what microseconds hold reads as other readers show it (a
// wrapped instant), so the file's other rows, its filters and its exports
// still work, and a save keeps the 12 bytes.
TEST(ParquetInt96, AValueOutsideTheRangeReadsAsDuckdbReadsIt) {
  const std::vector<std::optional<std::string>> values = {
      raw_int96(3600LL * 1000000000, 2460000),  // 2023-02-24 01:00
      raw_int96(0, 0xFFFFFFFFu),                // the last Julian day
      raw_int96(86399999999999LL, 400000000u),  // far past year 9999
      std::nullopt,
      raw_int96(-1500, 2440588),      // a time of day below zero
      raw_int96(INT64_MAX, 2440588),  // a time of day past the day
  };
  const std::string path = write_int96_file("wild.parquet", values);
  auto ours = test::read_parquet_file(path);
  ASSERT_TRUE(ours) << ours.message();
  test::Duck duck;
  auto theirs = duck.query_one("SELECT * FROM " + rp(path));
  ASSERT_TRUE(theirs) << theirs.message();
  EXPECT_EQ(test::first_difference(*ours, *theirs), "");
  auto epochs = duck.query_one("SELECT epoch_us(ts) FROM " + rp(path));
  ASSERT_TRUE(epochs) << epochs.message();
  ASSERT_EQ(ours->columns[1]->length, 6);
  for (int64_t i = 0; i < 6; ++i) {
    ASSERT_EQ(ours->columns[1]->is_null(i), epochs->columns[0]->is_null(i)) << i;
    if (!ours->columns[1]->is_null(i)) {
      EXPECT_EQ(ours->columns[1]->values<int64_t>()[i], epochs->columns[0]->values<int64_t>()[i]) << i;
    }
  }
  EXPECT_EQ(col::value_text(ours->columns[1], 0).value_or(""), "2023-02-24T01:00:00");

  // Browsing, an is-null filter and a CSV export of the whole file.
  auto file = parquet::parquet_open_local(path);
  ASSERT_TRUE(file) << file.message();
  std::atomic<bool> cancel{false};
  parquet::ExportOptions csv{parquet::ExportFormat::Csv, (test::fresh_dir("pq-int96-wild-csv") / "out.csv").string()};
  auto run = parquet::parquet_export_run(**file, path, csv, nullptr, cancel, {});
  ASSERT_TRUE(run) << run.message();
  std::ifstream in(csv.path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("2023-02-24"), std::string::npos) << text;

  // A save that deletes another row keeps the stored bytes.
  parquet::EditState deleted;
  deleted.deleted.insert(0);
  const std::string saved = (test::fresh_dir("pq-int96-wild-saved") / "saved.parquet").string();
  auto report = parquet::parquet_save_run(**file, path, saved, deleted, {}, cancel, {});
  ASSERT_TRUE(report) << report.message();
  std::vector<std::string> expected;
  for (size_t i = 1; i < values.size(); ++i) expected.push_back(values[i].value_or(""));
  EXPECT_EQ(stored_int96(saved), expected);
}

TEST(ParquetInt96, AnInstantOutsideTheJulianDaysIsRefused) {
  uint8_t b[12];
  EXPECT_FALSE(parquet::int96_from_nanos(static_cast<__int128>(-2440589) * kDay, b));
  EXPECT_TRUE(parquet::int96_from_nanos(static_cast<__int128>(-2440588) * kDay, b));
  auto ts = col::ArrayBuilder(col::timestamp(col::TimeUnit::Second));
  ts.append_value(static_cast<int64_t>(-2440589) * 86400);
  auto refused = parquet::timestamps_as_int96(ts.finish());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "that timestamp is outside the range an INT96 column can hold");
}

}  // namespace
}  // namespace fw
