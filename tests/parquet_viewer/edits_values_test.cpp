// Typed input for Parquet cells: what each family of column accepts and the
// sentence it gives otherwise, nested values checked against their type
// with every problem listed, staged values put into batches, the editor
// records and the copy-on-write edit state.
#include <gtest/gtest.h>

#include "columnar/display.hpp"
#include "parquet_viewer/parquet_edits.hpp"

namespace fw {
namespace {

namespace col = fw::columnar;
using parquet::EditState;
using parquet::StagedValue;

// The column is always called c, which is the name that appears in the expected sentences and
// starts the paths of nested problems.
col::Field field_of(col::TypePtr type, bool nullable = true) { return col::Field{"c", std::move(type), nullable, {}}; }

struct ParseCase {
  const char* label;
  col::TypePtr type;
  bool nullable;
  // No text at all asks for null, whereas an empty string is typed input: an integer column
  // refuses it and a text column stores it.
  std::optional<std::string> text;
  bool ok;
  // On success the display text ("" stands for a null value); on failure
  // the whole sentence, or its start when it ends in the converter's words.
  std::string expected;
  // Set when only the start of the sentence is fixed and the rest may vary. It comes last and has
  // a default, so most rows can leave it out.
  bool prefix = false;
};

TEST(ParquetCellParse, EachFamilyAcceptsItsFormAndExplainsTheRest) {
  const std::string whole = "Enter a whole number within the column's range, with no separators.";
  // The word null is ordinary input here: an integer column refuses it and a text column stores
  // the four letters. Input that would lose digits is refused and not rounded. Decimal128(4, 2)
  // leaves 4 - 2 = 2 digits before the point, so 999.99 is too large; -12345.678 is too large and
  // too precise and gets the sentence about decimal places. An accepted value may be shown in
  // another form than it was typed: -1.5 becomes -1.50, and 3 days becomes 0 mons 3 days 0 secs.
  const std::vector<ParseCase> cases = {
      {"int", col::int32(), true, "42", true, "42"},
      {"int empty", col::int32(), true, "", false, "'' is not a valid Int32 for column 'c'. " + whole},
      {"int null word", col::int32(), true, "null", false, "'null' is not a valid Int32 for column 'c'. " + whole},
      {"int8 range", col::int8(), true, "300", false, "'300' is not a valid Int8 for column 'c'. " + whole},
      {"separators", col::int64(), true, "1,000", false, "'1,000' is not a valid Int64 for column 'c'. " + whole},
      {"unsigned negative", col::uint8(), true, "-1", false, "'-1' is not a valid UInt8 for column 'c'. " + whole},
      {"bool", col::boolean(), true, "false", true, "false"},
      {"bool bad", col::boolean(), true, "maybe", false,
       "'maybe' is not a valid Boolean for column 'c'. Enter true or false."},
      {"float", col::float64(), true, "12.5", true, "12.5"},
      {"float bad", col::float32(), true, "12,5", false,
       "'12,5' is not a valid Float32 for column 'c'. Enter a decimal number, for example 12.5 or -3e4."},
      {"empty string stays a string", col::utf8(), true, "", true, ""},
      {"string null word", col::utf8(), true, "null", true, "null"},
      {"date", col::date32(), true, "2024-02-29", true, "2024-02-29"},
      {"date bad", col::date32(), true, "2023-02-29", false,
       "'2023-02-29' is not a valid Date32 for column 'c'. Enter a date as YYYY-MM-DD."},
      {"timestamp", col::timestamp(col::TimeUnit::Microsecond), true, "2024-01-31 12:00:00", true,
       "2024-01-31T12:00:00"},
      {"timestamp bad", col::timestamp(col::TimeUnit::Microsecond), true, "yesterday", false,
       "'yesterday' is not a valid Timestamp(Microsecond, None) for column 'c'. Enter a timestamp as YYYY-MM-DD "
       "HH:MM:SS, optionally with a zone offset."},
      {"timestamp finer than its unit", col::timestamp(col::TimeUnit::Millisecond), true, "2024-01-31 12:00:00.1234",
       false,
       "'2024-01-31 12:00:00.1234' has finer fractions of a second than column 'c' (Timestamp(Millisecond, None)) "
       "keeps; it would be rounded, so it is refused rather than quietly changed."},
      {"time at its unit", col::time32(col::TimeUnit::Millisecond), true, "01:02:03.450", true, "01:02:03.450"},
      {"time finer than its unit", col::time32(col::TimeUnit::Millisecond), true, "01:02:03.4501", false,
       "'01:02:03.4501' has finer fractions of a second than column 'c' (Time32(Millisecond)) keeps; it would be "
       "rounded, so it is refused rather than quietly changed."},
      {"time bad", col::time64(col::TimeUnit::Microsecond), true, "25:00:00", false,
       "'25:00:00' is not a valid Time64(Microsecond) for column 'c'. Enter a time as HH:MM:SS."},
      {"decimal", col::decimal128(10, 2), true, "-1.5", true, "-1.50"},
      {"decimal rounding refused", col::decimal128(10, 2), true, "1.234", false,
       "'1.234' is not a valid Decimal128(10, 2) for column 'c'. This column stores 2 decimal place(s); a value "
       "needing more would be rounded, so it is refused rather than quietly changed. (",
       true},
      {"decimal too large", col::decimal128(4, 2), true, "999.99", false,
       "'999.99' is too large for column 'c' (Decimal128(4, 2)): it holds at most 2 digit(s) before the decimal "
       "point."},
      {"decimal too large and too precise", col::decimal128(4, 2), true, "-12345.678", false,
       "'-12345.678' is not a valid Decimal128(4, 2) for column 'c'. This column stores 2 decimal place(s)", true},
      {"decimal not a number", col::decimal128(4, 2), true, "1.2.3", false,
       "'1.2.3' is not a valid Decimal128(4, 2) for column 'c'. Enter a decimal number, for example 12.5."},
      {"float beyond its range", col::float32(), true, "1e39", false,
       "'1e39' is too large for column 'c' (Float32): the largest value it holds is about 3.4e38."},
      {"float at its range", col::float32(), true, "-3.4e38", true, "-3.4e38"},
      {"binary as hex", col::binary(), true, "00FF37", true, "00ff37"},
      {"binary empty", col::binary(), true, "", true, ""},
      {"binary odd digits", col::binary(), true, "abc", false,
       "'abc' cannot be stored in column 'c' (Binary): bytes are written as two hexadecimal digits each, for "
       "example 00ff37"},
      {"binary not hex", col::binary(), true, "zz", false,
       "'zz' cannot be stored in column 'c' (Binary): bytes are written as hexadecimal digits (0-9, a-f), for "
       "example 00ff37"},
      {"uuid as shown", col::fixed_size_binary(16), true, "0123456789abcdef0123456789abcdef", true,
       "0123456789abcdef0123456789abcdef"},
      {"uuid hyphenated", col::fixed_size_binary(16), true, "01234567-89AB-CDEF-0123-456789abcdef", true,
       "0123456789abcdef0123456789abcdef"},
      {"uuid short", col::fixed_size_binary(16), true, "0123", false,
       "'0123' cannot be stored in column 'c' (FixedSizeBinary(16)): this column holds exactly 16 bytes (32 "
       "hexadecimal digits, or a UUID as 8-4-4-4-12), not 2"},
      {"interval as shown", col::interval(col::IntervalUnit::MonthDayNano), true, "1 mons -2 days 3.5 secs", true,
       "1 mons -2 days 3.5 secs"},
      {"interval negative seconds", col::interval(col::IntervalUnit::MonthDayNano), true, "0 mons 0 days -0.25 secs",
       false,
       "'0 mons 0 days -0.25 secs' cannot be stored in column 'c': a Parquet interval keeps whole milliseconds from "
       "0 to 4294967295 after its months and days."},
      {"interval below a millisecond", col::interval(col::IntervalUnit::MonthDayNano), true, "0.0001 secs", false,
       "'0.0001 secs' cannot be stored in column 'c': a Parquet interval keeps whole milliseconds from 0 to "
       "4294967295 after its months and days."},
      {"interval one part", col::interval(col::IntervalUnit::MonthDayNano), true, "3 days", true,
       "0 mons 3 days 0 secs"},
      {"other types", col::interval(col::IntervalUnit::MonthDayNano), true, "soon", false,
       "'soon' cannot be stored in column 'c' (", true},
      {"null allowed", col::int32(), true, std::nullopt, true, ""},
      {"null refused", col::int32(), false, std::nullopt, false, "Column 'c' is required and cannot be set to null."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = parquet::parse_parquet_cell(field_of(c.type, c.nullable), c.text);
    // Stops at the first wrong outcome, because the checks below read either the message or the
    // value and only one of them is there.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? got->display.value_or("(null)") : got.message());
    if (!c.ok) {
      if (c.prefix)
        EXPECT_EQ(got.message().substr(0, c.expected.size()), c.expected) << got.message();
      else
        EXPECT_EQ(got.message(), c.expected);
      continue;
    }
    // A parsed cell is an array of length one with the column's exact type, not a converted
    // string.
    ASSERT_EQ(got->value->length, 1);
    EXPECT_TRUE(got->value->type->equals(*c.type)) << got->value->type->to_string();
    // The text stays as it was typed while display holds the normal form: 00FF37 is kept in text
    // and shown as 00ff37.
    EXPECT_EQ(got->text, c.text);
    // A null and an empty string both compare as "" here. The next check separates them: the value
    // is null exactly when no text was given.
    EXPECT_EQ(got->display.value_or(""), c.expected);
    EXPECT_EQ(got->value->is_null(0), !c.text.has_value());
    // The accepted inputs in this table are short, so nothing is cut and both forms agree. Long
    // values have a test of their own below.
    EXPECT_EQ(got->full, got->display);
  }
}

TEST(ParquetCellParse, NestedValuesListEveryProblemInKeyOrder) {
  // Four nested shapes: a list of any length, a list of exactly two items, a struct with two
  // members, and a map. As usual in Arrow, the map is described by an entries struct whose key is
  // required.
  auto ints = col::list(col::field("element", col::int32()));
  auto pair = col::fixed_size_list(col::field("element", col::int32()), 2);
  auto st = col::struct_({col::field("a", col::int32()), col::field("b", col::utf8())});
  auto mp = col::map(col::field(
      "entries", col::struct_({col::field("key", col::utf8(), false), col::field("value", col::int32())}), false));
  struct Case {
    const char* label;
    col::TypePtr type;
    bool nullable;
    std::string text;
    std::string message;
  };
  // Problems are joined by line breaks, and each begins with the path to the faulty part: c[2] for
  // an item, c.b for a member, c.y for a map key. Struct members are reported in key order, so aa,
  // b, zz although zz was typed first. A wrong item count does not end the check: the bad third
  // item is listed too.
  const std::vector<Case> cases = {
      {"not an array", ints, true, R"({"a": 1})", "c: expected an array for List(Int32)."},
      {"item kind", ints, true, "[1, true, [2]]",
       "c[1]: expected a number, got true/false.\nc[2]: expected a number, got an array."},
      {"count and items", pair, true, "[1, 2, {}]",
       "c: this column stores exactly 2 item(s), but 3 were given.\nc[2]: expected a number, got an object."},
      {"struct members", st, true, R"({"zz": 1, "b": 5, "aa": 2})",
       "c.aa: no such field. This struct has: a, b.\nc.b: expected a quoted string.\nc.zz: no such field. This "
       "struct has: a, b."},
      {"map values", mp, true, R"({"x": 1, "y": false})", "c.y: expected a number, got true/false."},
      {"required null", ints, false, "null", "Column 'c' is required, and that value read as null."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = parquet::parse_parquet_cell(field_of(c.type, c.nullable), c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.message(), c.message);
  }
  auto bad = parquet::parse_parquet_cell(field_of(ints), "[1,");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message().rfind("That is not valid JSON: ", 0), 0u) << bad.message();
  // A quoted string passes the check of shapes, since "12" can stand for a number, and fails only
  // when it is converted. The sentence then speaks of the value as a whole and gives no path to
  // the item.
  auto wrong = parquet::parse_parquet_cell(field_of(ints), R"([1, "x"])");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.message().rfind("Cannot read that value as List(Int32): ", 0), 0u) << wrong.message();
}

TEST(ParquetCellParse, NestedValuesReadBackAsTheJsonTyped) {
  auto st = col::struct_({col::field("a", col::int32()), col::field("b", col::list(col::field("item", col::utf8())))});
  auto mp = col::map(col::field(
      "entries", col::struct_({col::field("key", col::utf8(), false), col::field("value", col::float64())}), false));
  struct Case {
    col::TypePtr type;
    std::string text;
    std::string json;  // the value's JSON form after parsing
  };
  // A struct member left out is read as null, and the quoted "12" becomes the number 12. Map
  // entries come back with sorted keys, j before k. A UUID may be typed with hyphens and is given
  // back as 32 digits without them.
  const std::vector<Case> cases = {
      {col::list(col::field("element", col::int64())), "[1, null, 3]", "[1,null,3]"},
      {col::fixed_size_list(col::field("element", col::int32()), 2), "[7, 8]", "[7,8]"},
      {st, R"({"b": ["x", null]})", R"({"a":null,"b":["x",null]})"},
      {st, R"({"a": "12", "b": []})", R"({"a":12,"b":[]})"},
      {mp, R"({"k": 1.5, "j": null})", R"({"j":null,"k":1.5})"},
      // Bytes inside nested values are the hexadecimal they show as.
      {col::list(col::field("element", col::binary())), R"(["00ff37", null, ""])", R"(["00ff37",null,""])"},
      {col::list(col::field("element", col::fixed_size_binary(16))), R"(["01234567-89ab-cdef-0123-456789abcdef"])",
       R"(["0123456789abcdef0123456789abcdef"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parquet::parse_parquet_cell(field_of(c.type), c.text);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_TRUE(got->value->type->equals(*c.type));
    // Reads the JSON from the stored array and not from the typed text, so this shows that the
    // conversion kept the content. The next check shows that the typed text was kept next to it.
    EXPECT_EQ(parquet::arrow_value_json(*got->value, 0).dump(), c.json);
    EXPECT_EQ(got->text, c.text);
  }
  // "null" on a nullable nested column is a staged null that keeps its text.
  auto null_list = parquet::parse_parquet_cell(field_of(cases[0].type), "null");
  // This differs from a null given without text: the value is null and there is nothing to
  // display, but text still holds the word that was typed.
  ASSERT_TRUE(null_list.ok());
  EXPECT_TRUE(null_list->value->is_null(0));
  EXPECT_EQ(null_list->text, "null");
  EXPECT_FALSE(null_list->display);
}

TEST(ParquetCellParse, LongValuesAreCutForTheGridButKeptWhole) {
  const std::string text(300, 'w');
  auto got = parquet::parse_parquet_cell(field_of(col::utf8()), text);
  ASSERT_TRUE(got.ok());
  // The flag tells readers that display is not the whole value; full must be used where the
  // complete text matters.
  EXPECT_TRUE(got->truncated);
  EXPECT_LT(got->display->size(), text.size());
  EXPECT_EQ(got->full, text);
}

// Builds a staged value through the real parser. The field made for it is nullable and has the
// type passed in, not that of the column it will be staged on, so tests can stage a value of a
// different type on purpose.
StagedValue staged(col::TypePtr type, const std::optional<std::string>& text) {
  auto v = parquet::parse_parquet_cell(field_of(std::move(type)), text);
  EXPECT_TRUE(v.ok()) << v.message();
  return *v;
}

col::RecordBatch five_rows() {
  col::ArrayBuilder ids(col::int64()), names(col::utf8());
  // Row i holds i * 10 and "n" followed by i, so the ids are 0, 10, 20, 30 and 40.
  for (int64_t i = 0; i < 5; ++i) {
    ids.append_value(i * 10);
    names.append_string("n" + std::to_string(i));
  }
  auto schema = std::make_shared<col::Schema>();
  schema->fields = {col::field("id", col::int64()), col::field("name", col::utf8())};
  return col::RecordBatch{schema, 5, {ids.finish(), names.finish()}};
}

// Shows a null as a mark of its own, so a null cell cannot be mistaken for an empty text in the
// comparisons.
std::vector<std::string> texts(const col::ArrayPtr& a) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < a->length; ++i) out.push_back(col::value_text(a, i).value_or("∅"));
  return out;
}

TEST(ParquetApplyEdits, PutsStagedValuesOnTheirRowsOnly) {
  // The batch holds the file's rows 100 to 104.
  EditState edits;
  // Keys use rows of the file, so (101, 0) lands on index 101 - 100 = 1 of the batch.
  edits.staged[{101, 0}] = staged(col::int64(), "-1");
  edits.staged[{104, 0}] = staged(col::int32(), "7");  // another type, converted to the column's
  edits.staged[{103, 1}] = staged(col::utf8(), std::nullopt);
  edits.staged[{99, 1}] = staged(col::utf8(), "before");  // rows outside the batch stay out
  edits.staged[{105, 0}] = staged(col::int64(), "-5");
  edits.staged[{100, 9}] = staged(col::int64(), "1");  // a column the batch lacks
  // A deletion mark does not remove anything here: the batch still has five rows, and row 102
  // keeps its id 20.
  edits.deleted = {102};
  const auto batch = five_rows();
  // The second argument is the file row of the batch's first row; the keys of the staged cells are
  // matched against it.
  auto out = parquet::apply_parquet_edits(batch, 100, edits);
  ASSERT_TRUE(out.ok()) << out.message();
  ASSERT_EQ(out->num_rows, 5);
  EXPECT_EQ(texts(out->columns[0]), (std::vector<std::string>{"0", "-1", "20", "30", "7"}));
  EXPECT_EQ(texts(out->columns[1]), (std::vector<std::string>{"n0", "n1", "n2", "∅", "n4"}));
  // The 7 was parsed as an Int32. It is converted to fit the column, so the batch keeps its
  // schema.
  EXPECT_TRUE(out->columns[0]->type->equals(*col::int64()));

  // Rows without staged cells give back the very same columns.
  auto untouched = parquet::apply_parquet_edits(batch, 200, edits);
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(untouched->columns[0], batch.columns[0]);
  EXPECT_EQ(untouched->columns[1], batch.columns[1]);

  // A staged value that cannot become the column's type is refused.
  EditState bad;
  // Parsing succeeds because the value was typed for a text column. It fails only when applied to
  // the Int64 column, and the whole call is then refused with both types named.
  bad.staged[{0, 0}] = staged(col::utf8(), "not a number");
  auto refused = parquet::apply_parquet_edits(batch, 0, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message().rfind("That value is a Utf8 and this column is a Int64: ", 0), 0u) << refused.message();
}

TEST(ParquetEditors, CellAndRowRecordsShowStoredAndStagedValues) {
  // The members are declared as b, then a, so the sorted keys in the expected JSON cannot come
  // from the declared order.
  auto st = col::struct_({col::field("b", col::int32()), col::field("a", col::utf8())});
  // The parser is used as a handy way to make a one-row array, which then plays the part of the
  // cell stored in the file.
  auto value = parquet::parse_parquet_cell(field_of(st), R"({"a": "x", "b": 2})");
  ASSERT_TRUE(value.ok());
  EditState edits;
  edits.staged[{4, 1}] = staged(col::utf8(), std::nullopt);

  // Asks for column 0 of row 4, while the only staged cell of that row is in column 1. The record
  // must therefore repeat the stored value and say that nothing is staged.
  auto nested = parquet::parquet_cell_editor_text(col::Field{"s", st, true, {}}, 4, 0, value->value, edits);
  ASSERT_TRUE(nested.ok()) << nested.message();
  EXPECT_EQ((*nested)["original"], "{\n  \"a\": \"x\",\n  \"b\": 2\n}");
  EXPECT_EQ((*nested)["value"], (*nested)["original"]);
  EXPECT_EQ((*nested)["nested"], true);
  EXPECT_EQ((*nested)["staged"], false);
  EXPECT_EQ((*nested)["dataType"], st->to_string());

  // The stored cell is null too, so staged is the one field that shows an edit exists. The column
  // is required and holds a staged null, yet the record is still built: required columns are
  // enforced when a value is parsed.
  auto staged_null = parquet::parquet_cell_editor_text(col::Field{"t", col::utf8(), false, {}}, 4, 1,
                                                       col::make_null_array(col::utf8(), 1), edits);
  ASSERT_TRUE(staged_null.ok());
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(staged_null->dump(),
            R"({"row":4,"column":1,"name":"t","dataType":"Utf8","family":"string","nullable":false,"nested":false,)"
            R"("value":null,"original":null,"staged":true})");

  // Binary cells offer the hexadecimal the grid shows, and that text stores
  // the same bytes again.
  for (const std::string& stored : {std::string("plain"), std::string("\x00\xff\x37", 3)}) {
    // The second sample is built with its length, 3, because it begins with a zero byte that would
    // otherwise end the string at once. The first, "plain", is readable as text and must still be
    // offered as 706c61696e.
    col::ArrayBuilder bytes(col::binary());
    bytes.append_string(stored);
    auto cell = bytes.finish();
    auto bin = parquet::parquet_cell_editor_text(col::Field{"b", col::binary(), true, {}}, 0, 0, cell, {});
    ASSERT_TRUE(bin.ok());
    // Feeds the editor's text back into the parser, as happens when a user saves a cell without
    // changing it. The bytes must come out the same.
    auto back =
        parquet::parse_parquet_cell(col::Field{"b", col::binary(), true, {}}, (*bin)["original"].get<std::string>());
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->value->view(0), stored);
  }

  // A row whose columns are all null: every name, keys in byte order.
  auto schema = std::make_shared<col::Schema>();
  // Capital letters sort before small ones by byte value, so the keys come out as B, a, b, while
  // the fields keep the order b, a, B.
  schema->fields = {col::field("b", col::int32()), col::field("a", col::utf8()), col::field("B", col::float64())};
  col::RecordBatch nulls{schema,
                         1,
                         {col::make_null_array(col::int32(), 1), col::make_null_array(col::utf8(), 1),
                          col::make_null_array(col::float64(), 1)}};
  auto row = parquet::parquet_row_editor_json(*schema, 3, nulls, {});
  ASSERT_TRUE(row.ok()) << row.message();
  EXPECT_EQ((*row)["json"], "{\n  \"B\": null,\n  \"a\": null,\n  \"b\": null\n}");
  ASSERT_EQ((*row)["fields"].size(), 3u);

  // With a staged value, and past the end of the file.
  EditState one;
  // Column 0 is b. In the JSON the staged value appears as the number 5, while the fields array
  // gives it as the text "5", and the stored value there stays null.
  one.staged[{3, 0}] = staged(col::int32(), "5");
  auto edited = parquet::parquet_row_editor_json(*schema, 3, nulls, one);
  ASSERT_TRUE(edited.ok());
  EXPECT_EQ((*edited)["json"], "{\n  \"B\": null,\n  \"a\": null,\n  \"b\": 5\n}");
  EXPECT_EQ((*edited)["fields"][0]["value"], "5");
  EXPECT_EQ((*edited)["fields"][0]["original"], nullptr);
  // Without a batch there is no stored row, so the JSON is empty even though a cell is staged. The
  // fields still come from the schema and still show the staged value.
  auto none = parquet::parquet_row_editor_json(*schema, 3, std::nullopt, one);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)["json"], "{}");
  EXPECT_EQ((*none)["fields"][0]["value"], "5");
  EXPECT_EQ((*none)["fields"][1]["value"], nullptr);
}

TEST(ParquetEditState, ChangesPublishNewSnapshotsAndKeepCounts) {
  // An empty file object is enough, since the edit functions called here are given just the handle
  // and row and column numbers.
  auto file = std::make_shared<parquet::ParquetFile>();
  auto handle = parquet::Handle::open(file);
  // Taken before any change and looked at again after two of them, to show that staging makes a
  // new state and leaves this one alone.
  auto before = parquet::parquet_edit_snapshot(handle);

  auto first = staged(col::utf8(), std::string(50, 'x'));
  auto second = staged(col::utf8(), "y");
  parquet::parquet_stage_cell(handle, 1, 0, first);
  // Replaces the value staged one line earlier. The byte count must lose the 50-character text and
  // gain the short one, and not add the two up.
  parquet::parquet_stage_cell(handle, 1, 0, second);
  auto now = parquet::parquet_edit_snapshot(handle);
  EXPECT_EQ(now->staged.size(), 1u);
  EXPECT_EQ(now->staged_bytes, parquet::staged_value_bytes(second));
  EXPECT_TRUE(before->staged.empty()) << "a published snapshot never changes";

  // The answer says whether a cell was there to remove: false for row 2, which has none, and true
  // for row 1. Removing the last cell brings the byte count back to zero.
  EXPECT_FALSE(parquet::parquet_unstage_cell(handle, 2, 0));
  EXPECT_TRUE(parquet::parquet_unstage_cell(handle, 1, 0));
  EXPECT_EQ(parquet::parquet_edit_snapshot(handle)->staged_bytes, 0u);

  EXPECT_TRUE(parquet::parquet_toggle_deleted(handle, 9));
  // Staged while row 9 is marked as deleted, so marks and cells can exist on the same row and are
  // kept apart. Taking the mark away must not take the cell with it.
  parquet::parquet_stage_cell(handle, 9, 0, second);
  EXPECT_FALSE(parquet::parquet_toggle_deleted(handle, 9));
  EXPECT_EQ(parquet::parquet_edit_snapshot(handle)->staged.size(), 1u) << "unmarking keeps the row's cells";
  // Clears cells, marks and the byte count together; a count left behind would make every later
  // total wrong.
  parquet::parquet_clear_edits(handle);
  auto cleared = parquet::parquet_edit_snapshot(handle);
  EXPECT_TRUE(cleared->staged.empty());
  EXPECT_TRUE(cleared->deleted.empty());
  EXPECT_EQ(cleared->staged_bytes, 0u);
}

}  // namespace
}  // namespace fw
