// The ORC and Avro readers of the table conversion, over files written by
// other programs: ORC files with their expected rows beside them, Avro files
// read again by Debian's python3-avro, malformed and truncated files, and
// small files made here to declare sizes and counts the bytes do not hold.
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "columnar/display.hpp"
#include "convert/batch_source.hpp"
#include "convert/orc_avro_text.hpp"
#include "convert/zone_rules.hpp"
#include "parquet/duckdb_oracle.hpp"
#include "parquet/writer.hpp"
#include "support/test_support.hpp"

namespace fw::convert {
namespace {

namespace fs = std::filesystem;
namespace col = fw::columnar;
using nlohmann::json;

fs::path orc_dir() { return test::fixtures_dir() / "orc" / "examples"; }
fs::path avro_dir() { return test::fixtures_dir() / "avro"; }

// A file that cannot be opened gives an empty string here, since the stream then has nothing to
// iterate over.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The counter gives each call its own directory name, so tests may reuse a file name such as
// "case.orc" without one file replacing another.
fs::path write_file(const std::string& name, const std::string& bytes) {
  static int n = 0;
  fs::path p = test::fresh_dir("orc-avro-" + std::to_string(++n)) / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // reader opens the returned path.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// Runs a shell command and returns its standard output. The exit status is dropped and a failed
// start gives an empty string, so callers have to judge success from the text.
std::string run(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Turns a stored count since 1970 into "YYYY-MM-DD hh:mm:ss.f" by splitting it into days, seconds
// of the day and a fraction, each brought into its non-negative range.
std::string timestamp_text(const col::ArrayData& a, int64_t i) {
  int64_t v = a.values<int64_t>()[i];
  int64_t per_second = 1;
  // The unit's enum value serves as the exponent: 0 leaves one tick per second, 1 gives 1,000, 2
  // gives 1,000,000 and 3 gives 1,000,000,000.
  for (auto u = static_cast<int>(a.type->unit); u > 0; --u) per_second *= 1000;
  // Division in C++ rounds toward zero, so times before 1970 leave a negative remainder that the
  // next steps borrow back. With milliseconds, -1 gives secs 0 and frac -1, which become secs -1
  // and frac 999.
  int64_t secs = v / per_second, frac = v % per_second;
  if (frac < 0) {
    frac += per_second;
    --secs;
  }
  // The same borrowing is needed for the day: secs -1 gives day 0 and second -1, corrected to day
  // -1 and second 86399, so the text reads 1969-12-31 23:59:59.
  int64_t days = secs / 86400, sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::string out;
  col::append_date(days, out);
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", int(sod / 3600), int(sod / 60 % 60), int(sod % 60));
  out += buf;
  // Fraction without trailing zeros, at least one digit.
  std::string digits = std::to_string(frac + per_second).substr(1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Adding per_second before cutting off the first digit keeps leading zeros: 5 ms becomes "1005"
  // and then "005". For whole seconds the sum is "1", the cut leaves nothing, and the "0" here
  // supplies the one digit promised.
  return out + "." + (digits.empty() ? "0" : digits);
}

// One value as JSON, in the form of the expected rows: binary as a list of
// byte values, dates and timestamps as text, decimals as their text, maps
// as lists of key and value (or objects, for comparing with Avro readers).
json to_json(const col::ArrayPtr& array, int64_t i, bool maps_as_objects) {
  const col::ArrayData& a = *array;
  // Nulls are answered before the type is looked at, so the cases below read only slots that hold
  // a value. Nested values pass through here again for their own nulls.
  if (a.is_null(i)) return nullptr;
  switch (a.type->id) {
    case col::TypeId::Boolean:
      return a.bool_value(i);
    case col::TypeId::Int8:
      return a.values<int8_t>()[i];
    case col::TypeId::Int16:
      return a.values<int16_t>()[i];
    case col::TypeId::Int32:
      return a.values<int32_t>()[i];
    case col::TypeId::Int64:
      return a.values<int64_t>()[i];
    case col::TypeId::Float32:
      return a.values<float>()[i];
    case col::TypeId::Float64:
      return a.values<double>()[i];
    case col::TypeId::Utf8:
      return std::string(a.view(i));
    case col::TypeId::Binary:
    case col::TypeId::FixedSizeBinary: {
      auto v = a.type->id == col::TypeId::Binary ? a.view(i) : a.fixed_view(i);
      json out = json::array();
      // Going through unsigned char keeps bytes from 0x80 upwards as 128 to 255, where a plain
      // char could give negative numbers.
      for (unsigned char c : v) out.push_back(int(c));
      return out;
    }
    case col::TypeId::Date32: {
      std::string out;
      col::append_date(a.values<int32_t>()[i], out);
      return out;
    }
    case col::TypeId::Timestamp:
      return timestamp_text(a, i);
    case col::TypeId::List: {
      // The range indexes the child array directly, so the elements of row i are children k from b
      // up to but not including e. An empty list has b equal to e and gives [].
      auto [b, e] = a.list_range(i);
      json out = json::array();
      for (int64_t k = b; k < e; ++k) out.push_back(to_json(a.children[0], k, maps_as_objects));
      return out;
    }
    case col::TypeId::Map: {
      auto [b, e] = a.list_range(i);
      const auto& entries = a.children[0];
      auto keys = col::struct_field(entries, 0), values = col::struct_field(entries, 1);
      // The list form keeps entry order and repeated keys. The object form needs text keys,
      // because get<std::string>() throws on other kinds, and a repeated key keeps its last value.
      json out = maps_as_objects ? json::object() : json::array();
      for (int64_t k = b; k < e; ++k) {
        json key = to_json(keys, k, maps_as_objects), value = to_json(values, k, maps_as_objects);
        if (maps_as_objects)
          out[key.get<std::string>()] = value;
        else
          out.push_back({{"key", key}, {"value", value}});
      }
      return out;
    }
    case col::TypeId::Struct: {
      json out = json::object();
      for (size_t c = 0; c < a.children.size(); ++c)
        out[a.type->children[c]->name] = to_json(col::struct_field(array, c), i, maps_as_objects);
      return out;
    }
    // Types without a case of their own, such as decimals and intervals, take the display text,
    // for example "-1.23". The result is dereferenced unchecked, which relies on the null test at
    // the top.
    default:
      return *col::value_text(array, i);
  }
}

// What one pass over a file produced. When a read fails midway, the rows and batch sizes gathered
// before the failure stay beside the error.
struct Read {
  col::SchemaPtr schema;
  std::vector<json> rows;
  std::vector<int64_t> batch_sizes;
  std::string error;  // open or read failure
};

enum class Format { Orc, Avro };

// Opens a file and drains it into memory. Failures of opening and of reading land in the same
// error field, so tests tell them apart by how the sentence starts.
Read read_all(Format format, const fs::path& path, bool maps_as_objects = false) {
  Read out;
  bool orc = format == Format::Orc;
  auto src = orc ? open_orc(path) : open_avro(path);
  if (!src.ok()) {
    out.error = src.message();
    return out;
  }
  out.schema = (*src)->schema();
  for (;;) {
    auto b = (*src)->next();
    if (!b.ok()) {
      out.error = b.message();
      return out;
    }
    // The end of the data is a successful result with nothing in it, which is different from a
    // failed result and from a batch of zero rows.
    if (!*b) break;
    // The three dereferences unwrap the result, then the value that is empty at the end, then the
    // pointer to the batch.
    const col::RecordBatch& batch = ***b;
    // Column names below are taken from out.schema, so each batch has to carry the schema the
    // source announced at the start.
    EXPECT_EQ(batch.schema, out.schema);
    out.batch_sizes.push_back(batch.num_rows);
    for (int64_t r = 0; r < batch.num_rows; ++r) {
      // A JSON object sorts its keys, which is why the dumped rows in the tests list columns
      // alphabetically and not in file order. Two columns of one name would share a single entry.
      json row = json::object();
      for (size_t c = 0; c < batch.columns.size(); ++c) {
        EXPECT_EQ(batch.columns[c]->length, batch.num_rows);
        row[out.schema->fields[c]->name] = to_json(batch.columns[c], r, maps_as_objects);
      }
      out.rows.push_back(std::move(row));
    }
  }
  return out;
}

// Whether `actual` holds what `expected` says, numbers compared with the
// precision of a float, a union's value compared with its text.
bool same(const json& expected, const json& actual, std::string& where) {
  if (expected.is_number() && actual.is_number()) {
    // Integers are compared exactly, because a double cannot tell neighbours beyond 2^53 apart.
    if (expected.is_number_integer() && actual.is_number_integer()) return expected == actual;
    double e = expected.get<double>(), a = actual.get<double>();
    // The tolerance is relative above 1 and absolute below it: 1000 may differ by 0.001, while 0.5
    // may differ by 0.000001. A NaN on either side compares as different.
    return std::fabs(e - a) <= 1e-6 * std::max(1.0, std::fabs(e));
  }
  // Decimals and union values arrive as text where the expected rows hold plain numbers or
  // booleans. A number is parsed from the text and sent round again, so 164.16 matches "164.16"
  // within the tolerance. Text that is no number makes stod throw.
  if (actual.is_string() && (expected.is_number() || expected.is_boolean())) {
    if (expected.is_boolean()) return actual == (expected.get<bool>() ? "true" : "false");
    return same(expected, json(std::stod(actual.get<std::string>())), where);
  }
  // The expected rows write a union as an object of tag and value, while the reader gives only the
  // value's text. The tag is ignored and only the value is compared.
  if (expected.is_object() && expected.contains("tag") && expected.contains("value") &&
      (actual.is_string() || actual.is_null())) {
    const json& v = expected["value"];
    if (actual.is_null()) return v.is_null();
    // A text value has to match exactly. Numbers and booleans go back through the comparison with
    // text above.
    return v.is_string() ? v == actual : same(v, actual, where);
  }
  if (expected.is_array() && actual.is_array()) {
    if (expected.size() != actual.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
      // The path is built while the recursion unwinds, each level putting its own step in front of
      // what came from below, so it reads from the outside in, like ".middle.list[1].int1".
      if (!same(expected[i], actual[i], where)) {
        where = "[" + std::to_string(i) + "]" + where;
        return false;
      }
    }
    return true;
  }
  if (expected.is_object() && actual.is_object()) {
    // With equal sizes, finding each expected key in the actual object also proves that the actual
    // one has no extra keys.
    if (expected.size() != actual.size()) return false;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      // The test for the key has to come first, since indexing a constant JSON object with a
      // missing key is undefined.
      if (!actual.contains(it.key()) || !same(it.value(), actual[it.key()], where)) {
        where = "." + it.key() + where;
        return false;
      }
    }
    return true;
  }
  // Reached by plain texts, booleans and nulls, and by values whose kinds do not fit together,
  // which then compare as different.
  return expected == actual;
}

// The ASSERT macros return from this helper only, so a caller that loops over files goes on to the
// next one after a mismatch.
void expect_rows(const std::vector<json>& expected, const Read& got, const std::string& what) {
  ASSERT_EQ(got.error, "") << what;
  ASSERT_EQ(got.rows.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string where;
    ASSERT_TRUE(same(expected[i], got.rows[i], where)) << what << " row " << i << " at " << where << "\nexpected "
                                                       << expected[i].dump() << "\nactual   " << got.rows[i].dump();
  }
  // Rows that did not come from read_all carry no batch sizes, and this check then passes over
  // nothing.
  for (int64_t n : got.batch_sizes) {
    // An empty batch would be a reader error, because the end of the data has its own signal.
    EXPECT_GT(n, 0) << what;
    EXPECT_LE(n, kConvertBatchRows) << what;
  }
}

// Reads one JSON value per line and skips blank lines. Empty text gives no rows, and a malformed
// line makes the parser throw.
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

// ---- ORC ----

TEST(OrcReader, FilesOfOtherWritersGiveTheirExpectedRows) {
  // Java and C++ writers; no compression, zlib, snappy and LZO; both
  // integer encodings; dictionaries; nested lists, maps and structs; unions;
  // timestamps with nanoseconds; decimals of the first format version.
  const char* files[] = {
      "TestOrcFile.emptyFile",
      "TestOrcFile.metaData",
      "TestOrcFile.test1",
      "TestOrcFile.testMemoryManagementV11",
      "TestOrcFile.testMemoryManagementV12",
      "TestOrcFile.testPredicatePushdown",
      "TestOrcFile.testSnappy",
      "TestOrcFile.testStringAndBinaryStatistics",
      "TestOrcFile.testStripeLevelStats",
      "TestOrcFile.testTimestamp",
      "TestOrcFile.testUnionAndTimestamp",
      "TestOrcFile.testWithoutIndex",
      "TestStringDictionary.testRowIndex",
      "TestVectorOrcFile.testLzo",
      "orc_index_int_string",
      "orc_split_elim",
      "orc_split_elim_cpp",
      "orc_split_elim_new",
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    fs::path expected_file = orc_dir() / "expected" / (std::string(name) + ".jsn.gz");
    // Expected rows are stored gzipped, one JSON value per line. If gzip fails, its output is
    // empty and the row count check reports the difference for a file that has rows.
    auto expected = json_lines(run("gzip -dc '" + expected_file.string() + "'"));
    // A file whose top-level type is no struct has one column.
    for (auto& row : expected)
      if (!row.is_object()) row = json{{"_col0", row}};
    // Maps stay lists of key and value here, which is the form the expected rows use.
    Read got = read_all(Format::Orc, orc_dir() / (std::string(name) + ".orc"));
    expect_rows(expected, got, name);
  }
}

TEST(OrcReader, SchemaTypesAndMetadataFollowTheFile) {
  Read test1 = read_all(Format::Orc, orc_dir() / "TestOrcFile.test1.orc");
  ASSERT_EQ(test1.error, "");
  // Names and types are joined into one list so that a single comparison covers their order and
  // number too, and a failure prints the whole schema.
  std::vector<std::string> types;
  for (const auto& f : test1.schema->fields) types.push_back(f->name + " " + f->type->to_string());
  EXPECT_EQ(types,
            (std::vector<std::string>{"boolean1 Boolean", "byte1 Int8", "short1 Int16", "int1 Int32", "long1 Int64",
                                      "float1 Float32", "double1 Float64", "bytes1 Binary", "string1 Utf8",
                                      "middle Struct(\"list\": List(Struct(\"int1\": Int32, \"string1\": Utf8)))",
                                      "list List(Struct(\"int1\": Int32, \"string1\": Utf8))",
                                      "map Map(Utf8, Struct(\"int1\": Int32, \"string1\": Utf8))"}));

  // User metadata of the file travels as schema metadata.
  Read meta = read_all(Format::Orc, orc_dir() / "TestOrcFile.metaData.orc");
  ASSERT_EQ(meta.error, "");
  EXPECT_FALSE(meta.schema->metadata.empty());

  // A union column is given as text and marked so the conversion counts it.
  Read unions = read_all(Format::Orc, orc_dir() / "TestOrcFile.testUnionAndTimestamp.orc");
  ASSERT_EQ(unions.error, "");
  const auto& u = unions.schema->fields[1];
  EXPECT_EQ(u->type->id, col::TypeId::Utf8);
  // The metadata has to be exactly this one pair, so any additional mark on the column would fail
  // as well.
  EXPECT_EQ(u->metadata, (col::KeyValueList{{std::string(kShownAsTextKey), "union"}}));
  // The timestamp column beside the union is given in its own type and must therefore carry no
  // mark.
  EXPECT_TRUE(unions.schema->fields[0]->metadata.empty());

  // Decimals of the newer integer form.
  for (const char* name : {"decimal64_v2.orc", "decimal64_v2_cplusplus.orc"}) {
    Read d = read_all(Format::Orc, orc_dir() / name);
    ASSERT_EQ(d.error, "") << name;
    ASSERT_EQ(d.rows.size(), 10u) << name;
  }
  Read d = read_all(Format::Orc, orc_dir() / "decimal64_v2_cplusplus.orc");
  // Column a shows as a bare JSON number, so it was read as an integer, while the other four are
  // decimals and appear as quoted text with their scale kept.
  EXPECT_EQ(d.rows[0].dump(), R"({"a":17292380420,"b":"164.16","c":"0.03","d":"0.01","e":"0.04"})");
}

TEST(OrcReader, EveryCompressionReadsToTheEnd) {
  // name, rows: zstd, zlib over many stripes, no compression-block size.
  struct Case {
    const char* name;
    size_t rows;
  } cases[] = {{"TestVectorOrcFile.testZstd.0.12.orc", 10000},
               {"demo-12-zlib.orc", 1920800},
               {"TestOrcFile.testWithoutCompressionBlockSize.orc", 100},
               {"TestOrcFile.testDate2038.orc", 212000},
               {"complextypes_iceberg.orc", 1}};
  for (const auto& c : cases) {
    // These files are read batch by batch and only counted. read_all would keep each row as JSON,
    // which for the 1,920,800 rows of one file costs much memory and time.
    auto src = open_orc(orc_dir() / c.name);
    ASSERT_TRUE(src.ok()) << c.name << ": " << src.message();
    size_t rows = 0;
    for (;;) {
      auto b = (*src)->next();
      ASSERT_TRUE(b.ok()) << c.name << ": " << b.message();
      // This leaves the reading loop only, so the count below is checked once per file.
      if (!*b) break;
      EXPECT_LE((**b)->num_rows, kConvertBatchRows);
      rows += static_cast<size_t>((**b)->num_rows);
    }
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

TEST(OrcReader, MalformedFilesAreRefusedWithASentence) {
  struct Case {
    const char* file;
    const char* prefix;
  } cases[] = {
      {"zero.orc", "Not a readable ORC file: "},
      {"version1999.orc", "Not a readable ORC file: "},
      {"orc_no_format.orc", "Not a readable ORC file: "},
      {"TestCSVFileImport.test10rows.csv", "Not a readable ORC file: "},
      {"corrupt/missing_blob_stream_in_string_dict.orc", "ORC: "},
      {"corrupt/missing_length_stream_in_string_dict.orc", "ORC: "},
      {"corrupt/negative_dict_entry_lengths.orc", "ORC: "},
      {"corrupt/stripe_footer_bad_column_encodings.orc", "ORC: "},
  };
  for (const auto& c : cases) {
    Read got = read_all(Format::Orc, orc_dir() / c.file);
    // Searching backwards from position 0 can only match at the very start, so this tests for the
    // prefix and leaves the rest of the sentence free.
    EXPECT_EQ(got.error.rfind(c.prefix, 0), 0u) << c.file << ": " << got.error;
  }
  // A missing file answers the system's text alone; a folder or a named
  // pipe is refused at once (opening a pipe must not wait for a writer).
  EXPECT_EQ(read_all(Format::Orc, orc_dir() / "no-such-file.orc").error, "No such file or directory");
  // System refusals carry no "Not a readable" prefix, hence the comparison of the whole text.
  EXPECT_EQ(read_all(Format::Orc, orc_dir()).error, "Is a directory");
  const fs::path pipe = test::fresh_dir("pipe") / "p.avro";
  // No process ever opens the other end of this pipe, so a reader that opened it in the usual
  // blocking way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(read_all(Format::Avro, pipe).error, "Not a regular file");
}

// A protobuf field for the hand-made ORC tails below.
std::string pb_varint(uint64_t v) {
  std::string out;
  // Seven bits go into each byte, lowest first, and the top bit says that more follow. For example
  // 300 becomes 0xAC 0x02, and 0 becomes a single zero byte. The Avro and integer run helpers
  // below build on the same encoding.
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  return out + static_cast<char>(v);
}
// A field starts with its number shifted left by three and the wire type in the low bits, here 0
// for a varint. pb_uint(1, 12) gives the bytes 08 0C.
std::string pb_uint(uint32_t field, uint64_t v) { return pb_varint(uint64_t{field} << 3) + pb_varint(v); }
// Wire type 2 announces a length and then that many bytes. It serves for texts, nested messages
// and packed lists alike: pb_bytes(3, "x") gives 1A 01 78.
std::string pb_bytes(uint32_t field, const std::string& b) {
  return pb_varint((uint64_t{field} << 3) | 2) + pb_varint(b.size()) + b;
}

// Streams carry no offset of their own. A reader finds them by adding up the lengths before them,
// so their order in the layout is their order in the file.
struct OrcStream {
  uint32_t kind;  // 0 present, 1 data, 2 length
  uint32_t column;
  std::string bytes;
};

// Describes a small ORC file for orc_file to write. The two bias fields change only the declared
// lengths and leave the bytes as they are, which is how a test makes a file claim more than it
// holds.
struct OrcLayout {
  std::vector<std::string> types;  // Type messages, the root first
  std::vector<OrcStream> streams;
  std::vector<uint32_t> encodings;  // one per column
  uint64_t rows = 0;
  uint64_t block_size = 0;           // 0: not declared
  uint64_t data_length_bias = 0;     // added to the stripe's declared data length
  uint64_t footer_length_bias = 0;   // added to the postscript's footer length
  std::optional<uint32_t> calendar;  // the footer's calendar, when named
};

// An uncompressed ORC file of one stripe.
std::string orc_file(const OrcLayout& l) {
  std::string data, stripe_footer;
  for (const auto& s : l.streams) {
    data += s.bytes;
    // The stream's entry is added in the same pass as its bytes, which keeps the directory and the
    // data in one order.
    stripe_footer += pb_bytes(1, pb_uint(1, s.kind) + pb_uint(2, s.column) + pb_uint(3, s.bytes.size()));
  }
  for (uint32_t e : l.encodings) stripe_footer += pb_bytes(2, pb_uint(1, e));
  // The body is the three-byte mark, the stream data and the stripe footer. The mark's length
  // explains the 3 used below as the stripe's offset and taken off the content length.
  std::string body = "ORC" + data + stripe_footer;
  // The fields are the stripe's offset, index length, data length, footer length and rows. The
  // index length is 0, since no index is written, so the data starts right after the mark.
  std::string stripe = pb_uint(1, 3) + pb_uint(2, 0) + pb_uint(3, data.size() + l.data_length_bias) +
                       pb_uint(4, stripe_footer.size()) + pb_uint(5, l.rows);
  std::string footer = pb_uint(1, 3) + pb_uint(2, body.size() - 3) + pb_bytes(3, stripe);
  for (const auto& t : l.types) footer += pb_bytes(4, t);
  // The same row count goes into the stripe and the footer, so a wrong count in a test contradicts
  // only the column data.
  footer += pb_uint(6, l.rows);
  if (l.calendar) footer += pb_uint(11, *l.calendar);
  // The postscript gives the footer length and names compression 0, none. The block size is left
  // out when it is 0, so that a file without one can be made too.
  std::string ps = pb_uint(1, footer.size() + l.footer_length_bias) + pb_uint(2, 0) +
                   (l.block_size ? pb_uint(3, l.block_size) : "") + pb_bytes(8000, "ORC");
  // The last byte of the file holds the postscript's length, and a reader works backwards from it.
  // The postscript must therefore stay under 256 bytes.
  return body + footer + ps + static_cast<char>(ps.size());
}

// One long column `x` (second-version integer runs) holding `data`.
OrcLayout long_column(const std::string& data, uint64_t rows) {
  OrcLayout l;
  // The root is a struct, kind 12, with one child, column 1, named x. That child has kind 4, a
  // long.
  l.types = {pb_uint(1, 12) + pb_bytes(2, pb_varint(1)) + pb_bytes(3, "x"), pb_uint(1, 4)};
  l.streams = {{1, 1, data}};
  // Encoding 2 selects the second-version integer runs for column 1. The root struct has the plain
  // encoding 0.
  l.encodings = {0, 2};
  // The row count is given separately from the data, so a caller can ask for more rows than the
  // runs supply.
  l.rows = rows;
  return l;
}

TEST(OrcReader, HandMadeFilesDecodeAndDeclaredSizesAreBounded) {
  // Second-version runs: a delta run 0, 2, 4, … 18 then a short repeat of
  // five 7s (zigzag-encoded).
  std::string delta = std::string("\xc0\x09\x00\x04", 4);
  // The low three bits of 0x02 plus 3 give five repeats of a one-byte value, and 0x0e is 14, which
  // zigzag decodes to 7. In the delta run above, 0x09 stands for ten values, 0x00 for the start 0
  // and 0x04 for a step of 2. Explicit lengths keep the zero bytes that a plain literal would end
  // at.
  std::string repeat = std::string("\x02\x0e", 2);
  // The 15 rows are the ten values of the delta run and the five of the repeat, so decoding has to
  // cross from one run kind to the other.
  Read ok = read_all(Format::Orc, write_file("runs.orc", orc_file(long_column(delta + repeat, 15))));
  ASSERT_EQ(ok.error, "");
  std::vector<json> expected;
  for (int i = 0; i < 10; ++i) expected.push_back({{"x", 2 * i}});
  for (int i = 0; i < 5; ++i) expected.push_back({{"x", 7}});
  expect_rows(expected, ok, "runs");

  // Builds a file that would be valid with ten rows and applies one change, so the error sentence
  // can only concern that change.
  auto with = [&](auto change) {
    OrcLayout l = long_column(delta, 10);
    change(l);
    return orc_file(l);
  };
  // A list column whose 8,192 lengths of 2^17 take 96 bytes (sixteen
  // delta runs of 512 equal values): a billion elements would follow.
  std::string lengths;
  // The bytes c1 ff declare 512 values, 80 80 08 is the varint for 131,072 and the final zero is
  // the step. Lengths are unsigned, so there is no zigzag here. Sixteen runs give 8,192 lengths,
  // together 2^30 elements.
  for (int i = 0; i < 16; ++i) lengths += std::string("\xc1\xff\x80\x80\x08\x00", 6);
  OrcLayout lists;
  lists.types = {pb_uint(1, 12) + pb_bytes(2, pb_varint(1)) + pb_bytes(3, "v"),
                 pb_uint(1, 10) + pb_bytes(2, pb_varint(2)), pb_uint(1, 4)};
  // The element stream holds only ten values, yet the expected error is about the batch size. The
  // limit has to act on the declared lengths before the missing data is noticed.
  lists.streams = {{2, 1, lengths}, {1, 2, delta}};
  lists.encodings = {0, 2, 2};
  lists.rows = 8192;
  // Three lists of 2^31 elements each (a short repeat run): the reader's
  // own sentence names the column, once.
  OrcLayout long_lists = lists;
  // The header 0x18 means three repeats of a four-byte value, and 80 00 00 00 is 2^31, one more
  // than a signed 32-bit offset can hold.
  long_lists.streams = {{2, 1, std::string("\x18\x80\x00\x00\x00", 5)}, {1, 2, delta}};
  long_lists.rows = 3;
  // The errors are compared whole and not by prefix, because the exact sentence shows which check
  // refused the file.
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"more rows than the runs hold", orc_file(long_column(delta, 11)), "ORC: column 1: the data ends early"},
      {"a huge compression block", with([](OrcLayout& l) { l.block_size = uint64_t{1} << 40; }),
       "Not a readable ORC file: the compression block size is out of range"},
      {"a stripe past the end", with([](OrcLayout& l) { l.data_length_bias = uint64_t{1} << 40; }),
       "Not a readable ORC file: a stripe lies outside the file"},
      {"a footer longer than the file", with([](OrcLayout& l) { l.footer_length_bias = uint64_t{1} << 40; }),
       "Not a readable ORC file: the footer length is out of range"},
      {"a type listed twice",
       with([](OrcLayout& l) { l.types[0] = pb_uint(1, 12) + pb_bytes(2, std::string("\x01\x01", 2)); }),
       "Not a readable ORC file: the type tree is malformed"},
      {"lists of a billion elements", orc_file(lists), "ORC: column 2: a batch of rows grows past 1024 MB"},
      {"lists longer than an offset holds", orc_file(long_lists), "ORC: a list length of column 1 is out of range"},
  };
  for (const auto& c : cases) {
    Read got = read_all(Format::Orc, write_file("case.orc", c.bytes));
    EXPECT_EQ(got.error, c.error) << c.what;
  }
}

// A first-version integer run of literals: a count, then each value as a
// zigzag-encoded varint.
std::string rle1_signed_literals(const std::vector<int64_t>& values) {
  // A negative count marks literals, so four values start with -4, the byte 0xFC. One run of this
  // kind holds at most 128 values.
  std::string out(1, static_cast<char>(-static_cast<int>(values.size())));
  // Zigzag puts the sign into the lowest bit, so small negative numbers stay short: 0, -1, 1, -2
  // become 0, 1, 2, 3. Shifting right by 63 gives all ones for a negative value and zero
  // otherwise.
  for (int64_t v : values) out += pb_varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  return out;
}

TEST(OrcReader, DaysBefore1582FollowTheCalendarTheFileNames) {
  // Day numbers of 1000-01-01, 1582-10-04, 1582-10-15 and 2024-01-31 as
  // each calendar counts them (the Julian one up to 1582-10-04).
  const std::vector<int64_t> julian = {-354280, -141428, -141427, 19753};
  // The two calendars differ by 5 days in the year 1000 and by 10 on 1582-10-04, and agree from
  // 1582-10-15 on. In the Julian list those two October dates are neighbours, because the days
  // between them do not exist there.
  const std::vector<int64_t> proleptic = {-354285, -141438, -141427, 19753};
  const std::vector<json> expected = {
      {{"d", "1000-01-01"}}, {{"d", "1582-10-04"}}, {{"d", "1582-10-15"}}, {{"d", "2024-01-31"}}};
  auto file = [&](const std::vector<int64_t>& days, std::optional<uint32_t> calendar) {
    OrcLayout l;
    // Kind 15 is a date column, stored as day numbers.
    l.types = {pb_uint(1, 12) + pb_bytes(2, pb_varint(1)) + pb_bytes(3, "d"), pb_uint(1, 15)};
    l.streams = {{1, 1, rle1_signed_literals(days)}};
    // Encoding 0 on the date column means first-version integer runs, which is what
    // rle1_signed_literals writes.
    l.encodings = {0, 0};
    l.rows = days.size();
    l.calendar = calendar;
    return orc_file(l);
  };
  const struct {
    const char* what;
    std::optional<uint32_t> calendar;
    const std::vector<int64_t>& days;
  } cases[] = {
      {"no calendar named", std::nullopt, julian},
      {"Julian then Gregorian", 1, julian},
      {"proleptic Gregorian", 2, proleptic},
  };
  // All cases expect the same four dates. Only the day numbers and the named calendar change, and
  // a file that names none is read like the Julian one.
  for (const auto& c : cases) {
    Read got = read_all(Format::Orc, write_file("calendar.orc", file(c.days, c.calendar)));
    expect_rows(expected, got, c.what);
  }
}

TEST(OrcReader, TimesPast2037KeepTheWritersDaylightSaving) {
  // Written in a zone with daylight saving: each year from 2038 to 2249,
  // 1,000 timestamps on 05-05 at 12:34:56 and dates on 12-25. The zone
  // data lists changes up to 2037; later ones follow its closing rule.
  Read got = read_all(Format::Orc, orc_dir() / "TestOrcFile.testDate2038.orc");
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.rows.size(), 212'000u);
  for (size_t i = 0; i < got.rows.size(); ++i) {
    // The rows come in year order, 1,000 to a year, so row 0 belongs to 2038 and row 211,999 to
    // 2249.
    const std::string year = std::to_string(2038 + i / 1000);
    const std::string time = got.rows[i]["time"].get<std::string>();
    // Twenty characters reach up to and including the point, so the fraction is left unchecked. A
    // missed daylight saving rule would show as a wrong hour.
    ASSERT_EQ(time.substr(0, 20), year + "-05-05 12:34:56.") << "row " << i;
    ASSERT_EQ(got.rows[i]["date"], year + "-12-25") << "row " << i;
  }
}

TEST(ZoneRules, OffsetsPast2037AsPythonZoneinfoGivesThem) {
  // Python's zoneinfo reads the same zone files, closing rule included:
  // the offset at instants over a century, and of wall times read back
  // (the earlier choice when a time repeats, the offset before a change
  // when a change skips it). Southern zones, negative daylight saving,
  // rules that move a day by their hour and quarter-hour zones are among
  // them.
  const char* script = R"(
import datetime as D, sys
from zoneinfo import ZoneInfo
utc = D.timezone.utc
def instants():
    t = int(D.datetime(2036, 1, 1, tzinfo=utc).timestamp())
    while t < D.datetime(2043, 1, 1, tzinfo=utc).timestamp():
        yield t
        t += 3 * 3600 + 17 * 60
    while t < D.datetime(2120, 1, 1, tzinfo=utc).timestamp():
        yield t
        t += 5 * 86400 + 3 * 3600 + 17 * 60
for name in sys.argv[1:]:
    zone = ZoneInfo(name)
    for t in instants():
        at = int(D.datetime.fromtimestamp(t, utc).astimezone(zone).utcoffset().total_seconds())
        wall = (D.datetime(1970, 1, 1) + D.timedelta(seconds=t)).replace(tzinfo=zone)
        print(name, t, at, int(wall.utcoffset().total_seconds()))
)";
  // The names are split by the shell into separate arguments. The script prints about 24,000 lines
  // per zone, each with the instant, the offset there, and the offset when the same number is read
  // as a wall time.
  const std::string zones =
      "America/Los_Angeles Europe/Paris Australia/Sydney America/Santiago Asia/Jerusalem America/Nuuk "
      "Pacific/Chatham Europe/Dublin Africa/Casablanca America/Sao_Paulo Asia/Kolkata Antarctica/Troll";
  const fs::path file = write_file("zones.py", script);
  std::istringstream lines(run("/usr/bin/python3 '" + file.string() + "' " + zones));
  std::string name;
  int64_t t = 0;
  int32_t at = 0, wall = 0;
  size_t checked = 0, wrong = 0;
  // Reading stops at the first line that does not parse or at the end of the output, so a script
  // that fails to start leaves checked at 0.
  while (lines >> name >> t >> at >> wall) {
    auto zone = find_zone(name);
    ASSERT_NE(zone, nullptr) << name;
    ++checked;
    // t is used in two ways: as seconds in UTC for offset_at, and as the seconds a local clock
    // would show for offset_of_local.
    if (zone->offset_at(t) != at || zone->offset_of_local(t) != wall) {
      // Only the first ten differences are printed, since one wrong rule could affect thousands of
      // instants. The total is still counted and checked at the end.
      if (++wrong <= 10)
        ADD_FAILURE() << name << " at " << t << ": " << zone->offset_at(t) << " / " << zone->offset_of_local(t)
                      << ", zoneinfo " << at << " / " << wall;
    }
  }
  // Without this floor, a missing Python or missing zone data would let the test pass with nothing
  // compared. At about 24,000 lines a zone, at least five of the twelve zones must have answered.
  EXPECT_GT(checked, 100'000u) << "the second reader answered too little";
  EXPECT_EQ(wrong, 0u);
}

TEST(ZoneRules, PosixRuleStrings) {
  struct Case {
    const char* rule;
    bool valid;
    // Offsets in seconds east of UTC. The rule text counts the other way, so "PST8" is -8 hours
    // and "-3:30" is +12,600 seconds. Where a daylight name has no offset of its own, it is one
    // hour ahead of standard time.
    int32_t standard, dst;
  } cases[] = {
      {"PST8PDT,M3.2.0,M11.1.0", true, -8 * 3600, -7 * 3600},
      {"<+0330>-3:30", true, 12600, 12600},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true, -3 * 3600, -2 * 3600},
      {"IST-2IDT,M3.4.4/26,M10.5.0", true, 2 * 3600, 3 * 3600},
      {"EST5EDT", true, -5 * 3600, -4 * 3600},
      {"", false, 0, 0},
      {"AB5", false, 0, 0},
      {"EST5EDT,M13.1.0,M11.1.0", false, 0, 0},
      {"EST5EDT,M3.2.0", false, 0, 0},
      {"EST200", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = PosixZoneRule::parse(c.rule);
    ASSERT_EQ(r.has_value(), c.valid) << c.rule;
    // A refused rule has no offsets to compare.
    if (!r) continue;
    EXPECT_EQ(r->standard, c.standard) << c.rule;
    // Rules without daylight saving repeat the standard offset in the table, so one comparison
    // serves both kinds.
    EXPECT_EQ(r->has_dst ? r->dst : r->standard, c.dst) << c.rule;
  }
  // Zone files cut short or of another kind are no zone.
  std::ifstream in("/usr/share/zoneinfo/Europe/Paris", std::ios::binary);
  const std::string paris((std::istreambuf_iterator<char>(in)), {});
  // The whole file has to parse first. Otherwise the refusals of its shortened copies below would
  // show nothing.
  ASSERT_NE(zone_from_tzif(paris), nullptr);
  // The cuts give an empty file, one that ends inside the 44-byte header, and one that ends in the
  // middle of the data.
  for (size_t cut : {size_t{0}, size_t{40}, paris.size() / 2}) EXPECT_EQ(zone_from_tzif(paris.substr(0, cut)), nullptr);
  EXPECT_EQ(zone_from_tzif("not a zone file at all, but long enough to hold a header"), nullptr);
}

// Every cut and every changed byte of a small file answers rows or one
// sentence with the right start; none crashes or hangs.
void sweep_damage(Format format, const fs::path& original, const char* open_prefix, const char* read_prefix) {
  const std::string bytes = read_file(original);
  // One path is overwritten for each variant, so thousands of variants do not leave thousands of
  // files behind.
  const fs::path damaged = test::fresh_dir("damaged") / original.filename();
  auto check = [&](const std::string& variant, const std::string& what) {
    { std::ofstream(damaged, std::ios::binary | std::ios::trunc) << variant; }
    // The stream above closes inside its own braces, so the damaged bytes are on disk before the
    // reader opens them.
    Read got = read_all(format, damaged);
    // Reading without an error is accepted, because a change inside a value can leave the file
    // well formed. Only the form of an error is checked, not the rows.
    if (got.error.empty()) return;
    EXPECT_TRUE(got.error.rfind(open_prefix, 0) == 0 || got.error.rfind(read_prefix, 0) == 0)
        << what << ": " << got.error;
  };
  // Cuts are taken at each seventh length, starting with the empty file, which bounds the number
  // of reads.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) check(bytes.substr(0, cut), "cut at " + std::to_string(cut));
  for (size_t i = 0; i < bytes.size(); ++i) {
    // 0xff inverts the whole byte, and 0x80 flips only its top bit, which in a varint decides
    // whether another byte follows.
    for (unsigned char flip : {0xffu, 0x80u}) {
      std::string variant = bytes;
      variant[i] = static_cast<char>(static_cast<unsigned char>(variant[i]) ^ flip);
      check(variant, "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
    }
  }
}

TEST(OrcReader, DamagedFilesNeverCrash) {
  sweep_damage(Format::Orc, orc_dir() / "TestOrcFile.test1.orc", "Not a readable ORC file: ", "ORC: ");
  sweep_damage(Format::Orc, orc_dir() / "TestOrcFile.testStringAndBinaryStatistics.orc",
               "Not a readable ORC file: ", "ORC: ");
}

// ---- Avro ----

// Rows as Debian's python3-avro reads them (bytes as lists of byte values).
std::vector<json> python_rows(const fs::path& file, std::string* failure) {
  // Prints one JSON object per record. A record that is not a dictionary is wrapped under the name
  // "value", so that it compares with the reader's single column. An exception prints a line
  // starting with FAILED after any rows already printed.
  const char* script =
      "import sys, json, avro.datafile, avro.io\n"
      "def conv(v):\n"
      "  if isinstance(v, bytes): return list(v)\n"
      "  if isinstance(v, dict): return {k: conv(x) for k, x in v.items()}\n"
      "  if isinstance(v, list): return [conv(x) for x in v]\n"
      "  return v\n"
      "try:\n"
      "  for rec in avro.datafile.DataFileReader(open(sys.argv[1], 'rb'), avro.io.DatumReader()):\n"
      "    print(json.dumps(conv(rec) if isinstance(rec, dict) else {'value': conv(rec)}))\n"
      "except Exception as e:\n"
      "  print('FAILED', type(e).__name__)\n";
  // The quoted EOF keeps the shell from expanding anything inside the script, and 2>&1 brings
  // Python's own error text into the output that is searched below.
  std::string out =
      run("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(script) + "EOF\n)\" '" + file.string() + "' 2>&1");
  // Either word anywhere in the output counts as a failure, and rows printed before it are thrown
  // away. The caller recognises the failure by the text being non-empty, not by the empty row
  // list.
  if (out.find("FAILED") != std::string::npos || out.find("Traceback") != std::string::npos) {
    *failure = out;
    return {};
  }
  return json_lines(out);
}

TEST(AvroReader, FilesOfOtherWritersReadAsPythonAvroReadsThem) {
  // Python has no snappy codec here: the snappy file holds the rows of the
  // plain weather file.
  for (const auto& entry : fs::directory_iterator(avro_dir())) {
    if (entry.path().extension() != ".avro") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    fs::path reference = name == "weather-snappy.avro" ? avro_dir() / "weather.avro" : entry.path();
    std::string failure;
    auto expected = python_rows(reference, &failure);
    // Maps are read as objects here because Python gives them as dictionaries.
    Read got = read_all(Format::Avro, entry.path(), true);
    if (!failure.empty()) {
      // What the second reader refuses, this one refuses with a sentence.
      EXPECT_TRUE(got.error.rfind("Avro: ", 0) == 0 || got.error.rfind("Not a readable Avro file: ", 0) == 0)
          << got.error << " / python: " << failure;
      // A file that Python refuses has no rows to compare, so only the refusal is checked.
      continue;
    }
    expect_rows(expected, got, name);
  }
}

TEST(AvroReader, MalformedFixturesAreRefused) {
  EXPECT_EQ(read_all(Format::Avro, avro_dir() / "avro-1238-truncated.avro").error,
            "Avro: the file ends inside a block");
  EXPECT_EQ(read_all(Format::Avro, avro_dir() / "avro-1237-bad-union-discriminant.avro").error,
            "Avro: a record of a block cannot be decoded: a union index is out of range");
  EXPECT_EQ(read_all(Format::Avro, avro_dir() / "LICENSE.txt").error,
            "Not a readable Avro file: the file does not start with the Avro mark");
}

// ---- hand-made Avro containers ----

std::string zz(int64_t v) { return pb_varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
// Avro writes texts and byte strings in the same way, a zigzag length and then the bytes, so this
// helper also serves for bytes fields and header values.
std::string avro_str(const std::string& s) { return zz(static_cast<int64_t>(s.size())) + s; }
// The marker has to be 16 bytes long. The header announces it and each block repeats it, which is
// how a reader notices that it has lost its place.
const std::string kSync = "0123456789abcdef";

// After the four-byte mark comes a map with two entries. The zero count ends the map, and the sync
// marker follows it.
std::string avro_header(const std::string& schema, const std::string& codec = "null") {
  return std::string("Obj\x01", 4) + zz(2) + avro_str("avro.schema") + avro_str(schema) + avro_str("avro.codec") +
         avro_str(codec) + zz(0) + kSync;
}
// A declared_size of 0 or more replaces the true length in the block's head, while the data and
// the marker are written unchanged. The default of -1 writes the true length.
std::string avro_block(int64_t count, const std::string& data, int64_t declared_size = -1) {
  return zz(count) + zz(declared_size >= 0 ? declared_size : static_cast<int64_t>(data.size())) + data + kSync;
}

std::string deflate_raw(const std::string& in) {
  z_stream z{};
  // The negative window bits ask for raw deflate without the zlib header and checksum, which is
  // the form Avro's deflate codec uses.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the output can need, so the single call with Z_FINISH
  // below can complete the stream without a loop.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string zstd(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // The compression runs while the argument is evaluated, with the buffer still at its full bound.
  // Only then is the text shortened to the bytes written.
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

std::string xz(const std::string& in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  // The encoder writes from this position and moves it forward, so it has to start at 0 and
  // afterwards holds the packed size.
  size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

const char* kWeatherSchema = R"({"type":"record","name":"W","fields":[{"name":"station","type":"string"},)"
                             R"({"name":"time","type":"long"},{"name":"temp","type":"int"}]})";

// An Avro record is only its field values in schema order, without names, so this order must
// follow kWeatherSchema. Record 12345 holds "st-12345", 12345000 and -12345.
std::string weather_record(int i) { return avro_str("st-" + std::to_string(i)) + zz(i * 1000LL) + zz(-i); }

TEST(AvroReader, CodecsAndBatchesAcrossBlocks) {
  // 20,000 records in blocks of 3,000: batches cross blocks, hold at most
  // 8,192 rows, and every codec gives the same rows.
  std::vector<std::string> plain_blocks;
  std::vector<int> counts;
  // This makes six blocks of 3,000 records and a last one of 2,000.
  for (int start = 0; start < 20000; start += 3000) {
    std::string data;
    int n = std::min(3000, 20000 - start);
    for (int i = start; i < start + n; ++i) data += weather_record(i);
    plain_blocks.push_back(data);
    counts.push_back(n);
  }
  struct Codec {
    const char* name;
    // A plain function pointer is enough, because the lambda for "null" captures nothing and
    // converts to one.
    std::string (*pack)(const std::string&);
  } codecs[] = {
      {"null", [](const std::string& s) { return s; }}, {"deflate", deflate_raw}, {"zstandard", zstd}, {"xz", xz}};
  for (const auto& codec : codecs) {
    std::string file = avro_header(kWeatherSchema, codec.name);
    for (size_t b = 0; b < plain_blocks.size(); ++b) file += avro_block(counts[b], codec.pack(plain_blocks[b]));
    Read got = read_all(Format::Avro, write_file("weather.avro", file));
    ASSERT_EQ(got.error, "") << codec.name;
    ASSERT_EQ(got.rows.size(), 20000u) << codec.name;
    // The first batch ends at row 8,192, inside the third block, which covers rows 6,000 to 8,999.
    // Batches therefore neither stop at block ends nor start anew there.
    EXPECT_EQ(got.batch_sizes, (std::vector<int64_t>{8192, 8192, 3616})) << codec.name;
    EXPECT_EQ(got.rows[12345].dump(), R"({"station":"st-12345","temp":-12345,"time":12345000})") << codec.name;
    // This matches the two entries, schema and codec, that avro_header writes.
    EXPECT_EQ(got.schema->metadata.size(), 2u);
  }
}

TEST(AvroReader, TypesMapToArrowTypes) {
  const std::string schema = R"({"type":"record","name":"R","namespace":"ns","fields":[
    {"name":"maybe_int","type":["null","int"]},
    {"name":"int_or_null","type":["int","null"]},
    {"name":"choice","type":["null","int","string"]},
    {"name":"day","type":{"type":"int","logicalType":"date"}},
    {"name":"at_ms","type":{"type":"long","logicalType":"timestamp-millis"}},
    {"name":"at_us_local","type":{"type":"long","logicalType":"local-timestamp-micros"}},
    {"name":"price","type":{"type":"bytes","logicalType":"decimal","precision":10,"scale":2}},
    {"name":"big","type":{"type":"fixed","name":"F16","size":16,"logicalType":"decimal","precision":38,"scale":0}},
    {"name":"wait","type":{"type":"fixed","name":"D","size":12,"logicalType":"duration"}},
    {"name":"colour","type":{"type":"enum","name":"Colour","symbols":["RED","GREEN"]}},
    {"name":"tags","type":{"type":"array","items":"string"}},
    {"name":"counts","type":{"type":"map","values":"long"}},
    {"name":"id","type":{"type":"fixed","name":"Id","size":2}},
    {"name":"again","type":"Colour"},
    {"name":"inner","type":{"type":"record","name":"Inner","fields":[{"name":"flag","type":"boolean"},
                                                                         {"name":"ratio","type":"double"}]}}
  ]})";
  std::string fixed16(16, '\xff');                               // -1
  // A duration is three little-endian 32-bit numbers, and e8 03 00 00 is 1000. The length of 12 is
  // given because the text contains zero bytes.
  std::string duration("\x01\0\0\0\x02\0\0\0\xe8\x03\0\0", 12);  // 1 month, 2 days, 1000 ms
  double ratio = 0.25;
  // The bytes are copied as the machine holds them. Avro stores doubles in little-endian order, so
  // the test data assumes such a machine.
  std::string ratio_bytes(reinterpret_cast<const char*>(&ratio), 8);
  // Values follow the order of the schema's fields, and a union writes the index of its branch
  // first. Index 1 therefore means the int in maybe_int but the null in int_or_null. The negative
  // map count announces one entry and then its size of 3 bytes: a length, "k" and the 7.
  std::string record = zz(1) + zz(-5)                                    // maybe_int = -5
                       + zz(1)                                           // int_or_null = null
                       + zz(2) + avro_str("hi")                          // choice = "hi"
                       + zz(19000)                                       // 2022-01-08
                       + zz(1000)                                        // 1970-01-01 00:00:01 UTC
                       + zz(1500000)                                     // 1.5 s
                       + avro_str(std::string("\xff\x85", 2))            // -123 -> -1.23
                       + fixed16 + duration + zz(1)                      // GREEN
                       + zz(2) + avro_str("a") + avro_str("b") + zz(0)   // tags
                       + zz(-1) + zz(3) + avro_str("k") + zz(7) + zz(0)  // counts, a sized block
                       + "\x01\x02" + zz(0) + "\x01" + ratio_bytes;
  // The second record takes the other branch of the two nullable unions and uses zero or empty
  // values, so nulls, empty lists and an empty decimal are decoded after filled ones in the same
  // columns.
  std::string record2 = zz(0)                                                    // maybe_int = null
                        + zz(0) + zz(0)                                          // int_or_null = 0
                        + zz(0)                                                  // choice = null
                        + zz(0) + zz(0) + zz(0)                                  // day, at_ms, at_us_local
                        + avro_str("")                                           // price = 0
                        + std::string(16, '\0') + std::string(12, '\0') + zz(0)  // big, wait, colour
                        + zz(0) + zz(0)                                          // tags, counts: empty
                        + std::string(2, '\0') + zz(1) + std::string(1, '\0') + ratio_bytes;
  Read got =
      read_all(Format::Avro, write_file("types.avro", avro_header(schema) + avro_block(2, record + record2)), true);
  ASSERT_EQ(got.error, "");
  std::vector<std::string> types;
  for (const auto& f : got.schema->fields) types.push_back(f->type->to_string());
  // Instants become timestamps marked UTC, while local timestamps have no zone. Enums become plain
  // text, and a type used again by name, like Colour, resolves to the same column type.
  EXPECT_EQ(types,
            (std::vector<std::string>{"Int32", "Int32", "Utf8", "Date32", "Timestamp(Millisecond, Some(\"UTC\"))",
                                      "Timestamp(Microsecond, None)", "Decimal128(10, 2)", "Decimal128(38, 0)",
                                      "Interval(MonthDayNano)", "Utf8", "List(Utf8)", "Map(Utf8, Int64)",
                                      "FixedSizeBinary(2)", "Utf8", "Struct(\"flag\": Boolean, \"ratio\": Float64)"}));
  // Only the union that is neither a single type nor nullable is text.
  for (size_t i = 0; i < got.schema->fields.size(); ++i)
    EXPECT_EQ(got.schema->fields[i]->metadata.empty(), i != 2) << got.schema->fields[i]->name;
  ASSERT_EQ(got.rows.size(), 2u);
  // Keys are in alphabetical order. The duration shows 1000 ms as 1 second, and the bytes ff 85
  // give -123, which a scale of 2 turns into -1.23.
  EXPECT_EQ(got.rows[0].dump(),
            R"({"again":"RED","at_ms":"1970-01-01 00:00:01.0","at_us_local":"1970-01-01 00:00:01.5","big":"-1",)"
            R"("choice":"hi","colour":"GREEN","counts":{"k":7},"day":"2022-01-08","id":[1,2],)"
            R"("inner":{"flag":true,"ratio":0.25},"int_or_null":null,"maybe_int":-5,"price":"-1.23",)"
            R"("tags":["a","b"],"wait":"1 mons 2 days 1 secs"})");
  EXPECT_EQ(got.rows[1].dump(),
            R"({"again":"GREEN","at_ms":"1970-01-01 00:00:00.0","at_us_local":"1970-01-01 00:00:00.0","big":"0",)"
            R"("choice":null,"colour":"RED","counts":{},"day":"1970-01-01","id":[0,0],)"
            R"("inner":{"flag":false,"ratio":0.25},"int_or_null":0,"maybe_int":null,"price":"0.00",)"
            R"("tags":[],"wait":"0 mons 0 days 0 secs"})");
}

TEST(AvroReader, DeclaredSizesAndCountsAreBoundedBeforeAllocating) {
  const std::string ints =
      R"({"type":"record","name":"R","fields":[{"name":"v","type":{"type":"array","items":"long"}}]})";
  const std::string text = R"({"type":"record","name":"R","fields":[{"name":"s","type":"string"}]})";
  const std::string empty = R"({"type":"record","name":"R","fields":[{"name":"n","type":"null"}]})";
  const std::string nulls =
      R"({"type":"record","name":"R","fields":[{"name":"v","type":{"type":"array","items":"null"}}]})";
  // Items of the null type take no bytes: 200 million of them in a few
  // hundred bytes.
  std::string many_nulls;
  // Each count says 2^20 items and takes four bytes, so 200 of them announce 209,715,200 items in
  // 800 bytes. Comparing a count with the bytes left cannot bound items that take none, so the
  // batch size has to.
  for (int i = 0; i < 200; ++i) many_nulls += zz(int64_t{1} << 20);
  // A zero count ends the array.
  many_nulls += zz(0);
  // Forty records, each with two fields of the next: 2^40 columns once expanded.
  std::string doubling = R"({"type":"record","name":"R0","fields":[)";
  for (int i = 1; i <= 40; ++i)
    doubling += R"({"name":"a","type":{"type":"record","name":"R)" + std::to_string(i) + R"(","fields":[)";
  doubling += R"({"name":"x","type":"int"})";
  // The records are closed from the innermost outwards, and each one is then used a second time by
  // name as field b. A name thus appears only after its definition is complete, and the schema's
  // text stays short.
  for (int i = 40; i >= 1; --i) doubling += R"(]}},{"name":"b","type":"R)" + std::to_string(i) + R"("})";
  doubling += "]}";
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += R"({"type":"array","items":)";
  // Only the braces need closing, since each level opened a single object.
  deep += "\"int\"" + std::string(5000, '}');
  struct Case {
    const char* what;
    std::string bytes;
    // The whole sentence is expected. One starting with "Not a readable Avro file" concerns the
    // header or schema, and one starting with "Avro:" concerns a block.
    const char* error;
  } cases[] = {
      {"a block larger than the cap", avro_header(text) + avro_block(1, avro_str("x"), int64_t{1} << 40),
       "Avro: a block is larger than 256 MB"},
      {"a block larger than the file", avro_header(text) + avro_block(1, avro_str("x"), 1000),
       "Avro: the file ends inside a block"},
      {"more records than bytes", avro_header(text) + avro_block(int64_t{1} << 50, avro_str("x")),
       "Avro: a block declares more records than it holds"},
      {"empty records without end", avro_header(empty) + avro_block(int64_t{1} << 40, ""),
       "Avro: a block declares more records than it holds"},
      {"an array count beyond its block", avro_header(ints) + avro_block(1, zz(int64_t{1} << 40) + zz(1) + zz(0)),
       "Avro: a record of a block cannot be decoded: an item count is larger than its block"},
      {"empty items without end", avro_header(nulls) + avro_block(1, many_nulls),
       "Avro: a record of a block cannot be decoded: a batch of records grows past 1024 MB"},
      {"a string longer than its block", avro_header(text) + avro_block(1, zz(int64_t{1} << 40) + "x"),
       "Avro: a record of a block cannot be decoded: the data ends early"},
      {"a header value longer than the cap",
       std::string("Obj\x01", 4) + zz(1) + avro_str("avro.schema") + zz(int64_t{1} << 40),
       "Not a readable Avro file: a header entry has a bad length"},
      {"a wrong sync marker", avro_header(text) + zz(1) + zz(2) + avro_str("x") + "fedcba9876543210",
       "Avro: a block's sync marker does not match the header's"},
      {"bytes after the last record", avro_header(text) + avro_block(1, avro_str("x") + "junk"),
       "Avro: a block holds bytes after its last record"},
      {"an unknown codec", avro_header(text, "lzw"), "Not a readable Avro file: the codec lzw is not supported"},
      {"a record inside itself",
       avro_header(R"({"type":"record","name":"L","fields":[{"name":"next","type":["null","L"]}]})"),
       "Not a readable Avro file: the record L contains itself, which a table cannot hold"},
      {"a schema nested without end", avro_header(deep),
       "Not a readable Avro file: the schema nests more than 64 levels deep"},
      {"a schema that doubles at each level", avro_header(doubling),
       "Not a readable Avro file: the schema expands to more than 100000 types"},
      {"an undefined type", avro_header(R"({"type":"record","name":"R","fields":[{"name":"a","type":"Nope"}]})"),
       "Not a readable Avro file: the type Nope is not defined"},
      // Names and attributes of the wrong JSON kind are sentences, not JSON errors.
      {"a record named by a list", avro_header(R"({"type":"record","name":["string","int"],"fields":[]})"),
       "Not a readable Avro file: the name of a named type is not a text"},
      {"an enum named by a number", avro_header(R"({"type":"enum","name":7,"symbols":["A"]})"),
       "Not a readable Avro file: the name of a named type is not a text"},
      {"a fixed type named by an object",
       avro_header(
           R"({"type":"record","name":"R","fields":[{"name":"f","type":{"type":"fixed","name":{},"size":2}}]})"),
       "Not a readable Avro file: the name of a named type is not a text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_all(Format::Avro, write_file("case.avro", c.bytes)).error, c.error) << c.what;
}

TEST(AvroReader, DecimalAttributesThatAreNotWholeNumbersLeaveThePlainType) {
  // A precision or scale that is text, a list, a fraction or a number too
  // large for an int makes no decimal: the column keeps the type beneath it.
  for (const char* attrs : {R"("precision":"10","scale":2)", R"("precision":10,"scale":[2])",
                            R"("precision":1e300,"scale":2)", R"("precision":99999999999,"scale":2)"}) {
    std::string schema = R"({"type":"record","name":"R","fields":[{"name":"p","type":{"type":"bytes",)"
                         R"("logicalType":"decimal",)" +
                         std::string(attrs) + "}}]}";
    // The file has a header and no blocks. That is a valid file without rows, and it is enough to
    // look at the column type.
    Read got = read_all(Format::Avro, write_file("decimal.avro", avro_header(schema)));
    ASSERT_EQ(got.error, "") << attrs;
    EXPECT_EQ(got.schema->fields[0]->type->to_string(), "Binary") << attrs;
  }
}

TEST(AvroReader, ADeflateBombIsStoppedAtTheCap) {
  // 300 MB of zeros in one block of about a megabyte.
  z_stream z{};
  // Level 1 is the fastest setting and still packs zeros well. The raw form matches the deflate
  // codec.
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0'), packed;
  std::string buf(1 << 16, '\0');
  for (int mb = 0; mb < 300; ++mb) {
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    // Only the last megabyte finishes the stream, so all 300 form one deflate stream in one block.
    int flush = mb == 299 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean that more output is waiting, so the call is repeated
    // until some room is left over.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      packed.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // The packed block has to stay far below 256 MB itself, or the limit on the declared block size
  // could stop it before decompression is tried.
  ASSERT_LT(packed.size(), 2u << 20);
  const std::string text = R"({"type":"record","name":"R","fields":[{"name":"s","type":"bytes"}]})";
  // The content does not form one valid record, but that does not matter: the expected error shows
  // that the limit acts before records are decoded.
  Read got = read_all(Format::Avro, write_file("bomb.avro", avro_header(text, "deflate") + avro_block(1, packed)));
  EXPECT_EQ(got.error, "Avro: a block decompresses to more than 256 MB");
}

TEST(AvroReader, DamagedFilesNeverCrash) {
  // The first file is damaged with its records in plain form. In the deflate file, changed bytes
  // also fall inside packed data, so the decompressor meets damaged input too.
  sweep_damage(Format::Avro, avro_dir() / "person-10.avro", "Not a readable Avro file: ", "Avro: ");
  sweep_damage(Format::Avro, avro_dir() / "weather-deflate.avro", "Not a readable Avro file: ", "Avro: ");
}

// ---- through the Parquet writer ----

TEST(OrcAvroToParquet, RowsSurviveOurWriterAndReadBackThroughDuckDB) {
  // What the readers yield is what the preview file must hold: nested
  // types, nanosecond timestamps, decimals, unions as text, maps, binary.
  struct Case {
    Format format;
    fs::path path;
  } cases[] = {
      {Format::Orc, orc_dir() / "TestOrcFile.test1.orc"},
      {Format::Orc, orc_dir() / "TestOrcFile.testUnionAndTimestamp.orc"},
      {Format::Orc, orc_dir() / "TestOrcFile.testTimestamp.orc"},
      {Format::Orc, orc_dir() / "decimal64_v2.orc"},
      {Format::Orc, orc_dir() / "complextypes_iceberg.orc"},
      {Format::Orc, orc_dir() / "orc_split_elim.orc"},
      {Format::Avro, avro_dir() / "person-10.avro"},
      {Format::Avro, avro_dir() / "schemas-withUnion-data.avro"},
      {Format::Avro, avro_dir() / "syncInMeta.avro"},
      {Format::Avro, avro_dir() / "avro-1279-codec.avro"},
  };
  test::Duck duck;
  for (const auto& c : cases) {
    const std::string name = c.path.filename().string();
    SCOPED_TRACE(name);
    // These rows are the reference for the comparison. The source is opened again below because
    // read_all has used up its own.
    Read direct = read_all(c.format, c.path, true);
    ASSERT_EQ(direct.error, "");
    auto src = c.format == Format::Orc ? open_orc(c.path) : open_avro(c.path);
    ASSERT_TRUE(src.ok()) << src.message();
    const fs::path out = test::fresh_dir("parquet") / (name + ".parquet");
    {
      auto sink = parquet::FileSink::create(out.string());
      ASSERT_TRUE(sink.ok()) << sink.message();
      // The schema comes from the source and not from a batch, so it is known before the first row
      // is read.
      auto writer = parquet::ParquetWriter::open(**sink, *(*src)->schema(), std::nullopt, {});
      ASSERT_TRUE(writer.ok()) << writer.message();
      for (;;) {
        auto b = (*src)->next();
        ASSERT_TRUE(b.ok()) << b.message();
        if (!*b) break;
        auto st = (*writer)->write(***b);
        ASSERT_TRUE(st.ok()) << st.message();
      }
      // A Parquet file ends with its footer, so the writer is closed before the sink, and both are
      // closed before DuckDB opens the file.
      auto st = (*writer)->close();
      ASSERT_TRUE(st.ok()) << st.message();
      ASSERT_TRUE((*sink)->close().ok());
    }
    auto back = duck.query_one("SELECT * FROM read_parquet(" + test::sql_quote(out.string()) + ")");
    ASSERT_TRUE(back.ok()) << back.message();
    // Only the rows are filled in. The empty error lets expect_rows go on, and the empty batch
    // sizes skip its limits, which concern the readers and not DuckDB.
    Read again;
    auto batch = std::make_shared<col::RecordBatch>(*back);
    for (int64_t r = 0; r < batch->num_rows; ++r) {
      json row = json::object();
      for (size_t k = 0; k < batch->columns.size(); ++k)
        row[batch->schema->fields[k]->name] = to_json(batch->columns[k], r, true);
      again.rows.push_back(std::move(row));
    }
    // The directly read rows take the place of the expected ones, so floats may differ within the
    // tolerance while integers and texts must be equal.
    expect_rows(direct.rows, again, name);
  }
}

}  // namespace
}  // namespace fw::convert
