// The columnar core: type and value display texts, casts, the filter
// kernels, selection kernels and the Arrow C Data Interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "columnar/c_data.hpp"
#include "columnar/cast.hpp"
#include "columnar/compute.hpp"
#include "columnar/display.hpp"

namespace fw::columnar {
namespace {

// Each empty optional becomes a null row, so a test can write values and nulls in one braced list.
// A list of one value also serves as the single operand that compare sets against every row.
ArrayPtr ints(std::vector<std::optional<int64_t>> v) {
  ArrayBuilder b(int64());
  for (auto x : v) x ? b.append_value(*x) : b.append_null();
  return b.finish();
}

// The text goes in byte for byte, and the pattern tests rely on that to store bytes that are not
// UTF-8.
ArrayPtr strings(std::vector<std::optional<std::string>> v) {
  ArrayBuilder b(utf8());
  for (auto& x : v) x ? b.append_string(*x) : b.append_null();
  return b.finish();
}

// A null row comes back as an empty optional, so a kernel that turned null into false would fail
// the comparison rather than pass unnoticed.
std::vector<std::optional<bool>> bools(const ArrayPtr& a) {
  std::vector<std::optional<bool>> out;
  for (int64_t i = 0; i < a->length; ++i)
    out.push_back(a->is_null(i) ? std::nullopt : std::optional<bool>(a->bool_value(i)));
  return out;
}

// Nulls are written as "<null>", which keeps a null row apart from an empty string or an empty
// list in the expected texts.
std::vector<std::string> texts(const ArrayPtr& a) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < a->length; ++i) out.push_back(value_text(a, i).value_or("<null>"));
  return out;
}

TEST(ColumnarTypes, DisplayTextsAndFamilies) {
  struct Case {
    TypePtr type;
    const char* text;
    const char* family;
  };
  // A list's text drops its field name while a struct's quotes each one, and a map shows just the
  // key and value types found inside its entries struct. A dictionary belongs to the family of its
  // values, here "string", not to that of its integer keys.
  const Case cases[] = {
      {int64(), "Int64", "integer"},
      {utf8(), "Utf8", "string"},
      {decimal128(10, 2), "Decimal128(10, 2)", "decimal"},
      {timestamp(TimeUnit::Microsecond, "UTC"), "Timestamp(Microsecond, Some(\"UTC\"))", "temporal"},
      {timestamp(TimeUnit::Nanosecond), "Timestamp(Nanosecond, None)", "temporal"},
      {time32(TimeUnit::Millisecond), "Time32(Millisecond)", "temporal"},
      {fixed_size_binary(16), "FixedSizeBinary(16)", "binary"},
      {list(field("item", int32())), "List(Int32)", "nested"},
      {struct_({field("a", int8()), field("b", utf8())}), "Struct(\"a\": Int8, \"b\": Utf8)", "nested"},
      {map(field("entries", struct_({field("key", utf8(), false), field("value", int64())}), false)),
       "Map(Utf8, Int64)", "nested"},
      {dictionary(int32(), utf8()), "Dictionary(Int32, Utf8)", "string"},
      {null_type(), "Null", "null"},
      {float16(), "Float16", "float"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->to_string(), c.text);
    EXPECT_EQ(arrow_type_family(*c.type), c.family) << c.text;
  }
}

TEST(ColumnarDisplay, ValuesShowInTheirDefaultText) {
  EXPECT_EQ(texts(ints({1, -42, std::nullopt})), (std::vector<std::string>{"1", "-42", "<null>"}));
  ArrayBuilder f(float64());
  // Whole floats keep a ".0" so that they don't read as integers, while very large and very small
  // ones switch to an exponent.
  for (double d : {1.0, 0.1, 1e20, -2.5e-7, std::nan(""), -double(INFINITY)}) f.append_value(d);
  EXPECT_EQ(texts(f.finish()), (std::vector<std::string>{"1.0", "0.1", "1e20", "-2.5e-7", "NaN", "-inf"}));
  ArrayBuilder d(decimal128(10, 2));
  // Decimals are stored as unscaled integers: with scale 2, 12345 reads 123.45. The -5 checks that
  // the sign survives when the whole part is zero, giving -0.05.
  __int128 v1 = 12345, v2 = -5, v3 = 0;
  d.append_value(v1);
  d.append_value(v2);
  d.append_value(v3);
  EXPECT_EQ(texts(d.finish()), (std::vector<std::string>{"123.45", "-0.05", "0.00"}));
  ArrayBuilder dt(date32());
  // A date32 counts days from 1970-01-01, so 19753 is 2024-01-31 and -1 is the day before the
  // epoch. The explicit int32_t matches the width of the stored value.
  dt.append_value<int32_t>(19753);
  dt.append_value<int32_t>(-1);
  EXPECT_EQ(texts(dt.finish()), (std::vector<std::string>{"2024-01-31", "1969-12-31"}));
  ArrayBuilder ts(timestamp(TimeUnit::Millisecond));
  ts.append_value<int64_t>(1706702400500);
  // One millisecond before the epoch must round down to the previous second and keep a positive
  // fraction, .999. Division that cuts toward zero would show a wrong time here.
  ts.append_value<int64_t>(-1);
  EXPECT_EQ(texts(ts.finish()), (std::vector<std::string>{"2024-01-31T12:00:00.500", "1969-12-31T23:59:59.999"}));
  ArrayBuilder tz(timestamp(TimeUnit::Second, "UTC"));
  tz.append_value<int64_t>(0);
  EXPECT_EQ(texts(tz.finish()), (std::vector<std::string>{"1970-01-01T00:00:00+00:00"}));
  ArrayBuilder paris(timestamp(TimeUnit::Second, "Europe/Paris"));
  // The stored instant is 09:46:40 in UTC. The display looks up the zone's offset for that very
  // date, +02:00 in July, and shows 11:46:40.
  paris.append_value<int64_t>(1720000000);  // summer time
  EXPECT_EQ(texts(paris.finish()), (std::vector<std::string>{"2024-07-03T11:46:40+02:00"}));
  ArrayBuilder tm(time64(TimeUnit::Microsecond));
  // 3723000001 microseconds are 3723 seconds, or 1 h 2 min 3 s, and one microsecond more, which
  // needs all six decimals.
  tm.append_value<int64_t>(3723000001);
  EXPECT_EQ(texts(tm.finish()), (std::vector<std::string>{"01:02:03.000001"}));
  ArrayBuilder bin(binary());
  bin.append_string(std::string("\x01\xab", 2));
  EXPECT_EQ(texts(bin.finish()), (std::vector<std::string>{"01ab"}));
  ArrayBuilder l(list(field("item", int64())));
  // Child values appended between begin_list and end_list form one row. A null inside a list shows
  // as nothing between its commas, a null list is a null row, and a list closed with no children
  // shows as "[]".
  l.begin_list();
  l.child(0).append_value<int64_t>(1);
  l.child(0).append_null();
  l.child(0).append_value<int64_t>(3);
  l.end_list();
  l.append_null();
  l.begin_list();
  l.end_list();
  EXPECT_EQ(texts(l.finish()), (std::vector<std::string>{"[1, , 3]", "<null>", "[]"}));
  ArrayBuilder s(struct_({field("a", int64()), field("b", utf8())}));
  // Marking the struct row valid adds nothing to its children, so each child must then get exactly
  // one value or null to keep the columns the same length.
  s.append_struct_valid();
  s.child(0).append_value<int64_t>(7);
  s.child(1).append_null();
  EXPECT_EQ(texts(s.finish()), (std::vector<std::string>{"{a: 7, b: }"}));
}

TEST(ColumnarCast, StrictFailsAndLenientNulls) {
  // The spaces around 7 are ignored when it is read as a number. "ten" is the one value that can't
  // be cast: strict mode fails the whole cast and names it, lenient mode turns only that row into
  // null.
  auto in = strings({"10", "ten", std::nullopt, " 7 "});
  auto strict = cast(in, int64(), CastMode::Strict);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.message(), "Cannot cast string 'ten' to value of Int64 type");
  auto lenient = cast(in, int64(), CastMode::Lenient);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(texts(*lenient), (std::vector<std::string>{"10", "<null>", "<null>", "7"}));
  struct Case {
    const char* text;
    TypePtr type;
    const char* want;  // null: refused
  };
  // Values that don't fit are refused, not rounded or wrapped: 1.234 has a digit too many for
  // scale 2, and 12345678901 has 11 whole digits where Decimal128(10, 2) leaves room for 8. For
  // float16 the largest value is 65504 and the next step would be 65536, so 65519 still rounds
  // down while the midpoint 65520 would become infinity. A text with an offset is moved to UTC
  // before it is stored without a zone: 03:04:05+02:00 becomes 01:04:05.
  const Case cases[] = {
      {"true", boolean(), "true"},
      {"No", boolean(), "false"},
      {"maybe", boolean(), nullptr},
      {"300", int8(), nullptr},
      {"-1", uint32(), nullptr},
      {"2.5", float32(), "2.5"},
      // Numbers that round to the largest float are that float; past them
      // they would be infinity, and are refused.
      {"3.4028235e38", float32(), "3.4028235e38"},
      {"-3.4028235e38", float32(), "-3.4028235e38"},
      {"3.4028236e38", float32(), nullptr},
      {"1e39", float32(), nullptr},
      {"65519", float16(), "65504.0"},
      {"65520", float16(), nullptr},
      {"-65520", float16(), nullptr},
      {"1.23", decimal128(10, 2), "1.23"},
      {"1.234", decimal128(10, 2), nullptr},
      {"12345678901", decimal128(10, 2), nullptr},
      {"2024-02-29", date32(), "2024-02-29"},
      {"2023-02-29", date32(), nullptr},
      {"2024-01-02T03:04:05Z", timestamp(TimeUnit::Second, "UTC"), "2024-01-02T03:04:05+00:00"},
      {"2024-01-02 03:04:05+02:00", timestamp(TimeUnit::Second), "2024-01-02T01:04:05"},
      {"2024-01-02", timestamp(TimeUnit::Millisecond), "2024-01-02T00:00:00"},
      {"12:30", time64(TimeUnit::Microsecond), "12:30:00"},
      {"abc", utf8(), "abc"},
  };
  for (const auto& c : cases) {
    // The result is an array of one row, which is why row 0 is read below.
    auto r = parse_scalar(c.text, c.type);
    if (!c.want) {
      EXPECT_FALSE(r) << c.text << " as " << c.type->to_string();
      continue;
    }
    ASSERT_TRUE(r) << c.text << ": " << r.message();
    EXPECT_EQ(value_text(*r, 0).value_or("<null>"), c.want) << c.text;
  }
  // Anything goes to text through its display form.
  auto as_text = cast(ints({5, std::nullopt}), utf8(), CastMode::Strict);
  ASSERT_TRUE(as_text);
  EXPECT_EQ(texts(*as_text), (std::vector<std::string>{"5", "<null>"}));
}

// The text a float is shown as is read back as the same value, the largest
// ones too (their shortest texts lie a little past them).
TEST(ColumnarCast, TheShownTextOfAFloatIsReadBackAsItsValue) {
  // The values sit at the edges of the type: both extremes, the smallest normal and subnormal
  // numbers, and the neighbour just below the maximum. 0.1f stands for the fractions with no exact
  // binary form.
  const float floats[] = {std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::denorm_min(),
                          std::nextafter(std::numeric_limits<float>::max(), 0.0f),
                          0.1f};
  for (float f : floats) {
    ArrayBuilder b(float32());
    b.append_value(f);
    const std::string shown = value_text(b.finish(), 0).value_or("<null>");
    auto back = parse_scalar(shown, float32());
    ASSERT_TRUE(back) << shown << ": " << back.message();
    // The stored floats are compared, not their texts, so two neighbouring values can't pass for
    // each other.
    EXPECT_EQ((*back)->values<float>()[0], f) << shown;
  }
}

TEST(ColumnarCast, FloatsBecomeDecimalsWithEveryDigit) {
  // A wide decimal holds more digits than a short printing buffer: a float
  // must reach it whole or be refused, never cut to its first digits.
  struct Case {
    double value;
    TypePtr type;
    const char* want;  // null: refused
  };
  // The expected digits are the exact value of the double, which for 1e70 is not a one followed by
  // zeros. Precision less scale bounds the whole digits: Decimal256(76, 30) leaves 46, enough for
  // the 41 of 1e40, while 1e80 needs 81 and is refused even at scale 0.
  const Case cases[] = {
      {1.25, decimal128(10, 2), "1.25"},
      {1e70, decimal256(76, 0), "10000000000000000725314363815292351261583744096465219555182101554790400"},
      {1e40, decimal256(76, 30), "10000000000000000303786028427003666890752.000000000000000000000000000000"},
      {-1e70, decimal256(76, 0), "-10000000000000000725314363815292351261583744096465219555182101554790400"},
      {1e80, decimal256(76, 0), nullptr},
      {1e300, decimal256(76, 2), nullptr},
  };
  for (const auto& c : cases) {
    ArrayBuilder b(float64());
    b.append_value(c.value);
    auto r = cast(b.finish(), c.type, CastMode::Strict);
    if (!c.want) {
      EXPECT_FALSE(r) << c.value << " as " << c.type->to_string();
      continue;
    }
    ASSERT_TRUE(r) << c.value << ": " << r.message();
    EXPECT_EQ(value_text(*r, 0).value_or("<null>"), c.want) << c.value;
  }
}

TEST(ColumnarKernels, ComparisonsAndBooleanLogicPropagateNulls) {
  auto values = ints({1, 10, std::nullopt, 21});
  // An array of one row is compared with each row of the other side.
  auto ten = ints({10});
  auto eq = compare(values, ten, CompareOp::Eq);
  ASSERT_TRUE(eq);
  EXPECT_EQ(bools(*eq), (std::vector<std::optional<bool>>{false, true, std::nullopt, false}));
  auto neq = compare(values, ten, CompareOp::Neq);
  EXPECT_EQ(bools(*neq), (std::vector<std::optional<bool>>{true, false, std::nullopt, true}));
  auto gte = compare(values, ten, CompareOp::Gte);
  // Row 2 is null on both sides and stays null. Row 3 is false in eq but true in gte, since 21 >=
  // 10, so it becomes true.
  auto any = or_(*eq, *gte);
  EXPECT_EQ(bools(*any), (std::vector<std::optional<bool>>{false, true, std::nullopt, true}));
  EXPECT_EQ(bools(fill_null_false(*any)), (std::vector<std::optional<bool>>{false, true, false, true}));
  EXPECT_EQ(bools(is_null(values)), (std::vector<std::optional<bool>>{false, false, true, false}));
  // Comparing with a null gives null for every row, even for the row that is itself null; it never
  // gives false.
  auto none = compare(values, ints({std::nullopt}), CompareOp::Eq);
  EXPECT_EQ(bools(*none), (std::vector<std::optional<bool>>(4, std::nullopt)));
  // Operands of different types are refused, not converted.
  EXPECT_FALSE(compare(values, strings({"x"}), CompareOp::Eq));
  auto text = compare(strings({"b", "a", "c"}), strings({"b"}), CompareOp::Lt);
  EXPECT_EQ(bools(*text), (std::vector<std::optional<bool>>{false, true, false}));
}

// Counted a word at a time where the flags start on a byte, one by one
// elsewhere: the same count either way, nulls never counted.
TEST(ColumnarKernels, CountTrueCountsValidTrueFlagsAtAnyOffset) {
  ArrayBuilder b(boolean());
  std::vector<std::optional<bool>> flags;
  for (int i = 0; i < 300; ++i) {
    std::optional<bool> f;
    // Every 11th flag is null, and the others are true when i is a multiple of 3, so nulls and
    // true flags fall at changing places within the bytes.
    if (i % 11 != 0) f = (i * 7) % 3 == 0;
    flags.push_back(f);
    if (f)
      b.append_bool(*f);
    else
      b.append_null();
  }
  const ArrayPtr all = b.finish();
  // Offsets 8, 16 and 64 start on a byte and 3 does not. Lengths 200 and 130 are not multiples of
  // 64, which leaves a tail after the last whole word, and length 0 must count nothing.
  for (auto [offset, length] :
       {std::pair{0, 300}, std::pair{8, 200}, std::pair{3, 250}, std::pair{64, 130}, std::pair{16, 0}}) {
    int64_t expected = 0;
    for (int i = offset; i < offset + length; ++i) expected += flags[static_cast<size_t>(i)].value_or(false);
    EXPECT_EQ(count_true(*slice(all, offset, length)), expected) << offset << "+" << length;
  }
  ArrayBuilder dense(boolean());
  for (int i = 0; i < 130; ++i) dense.append_bool(i % 2 == 0);
  EXPECT_EQ(count_true(*dense.finish()), 65);
  // Flags set under nulls do not count.
  auto raw = make_array(boolean(), 130,
                        {make_buffer(std::vector<uint8_t>(17, 0x55)), make_buffer(std::vector<uint8_t>(17, 0xff))}, 65);
  // The first buffer is the validity bitmap: 0x55 sets bits 0, 2, 4 and 6, so only even rows are
  // valid, 65 of 130. All value bits are set, so counting them alone would give 130. The slice
  // from row 64 has 66 rows, half of them valid.
  EXPECT_EQ(count_true(*raw), 65);
  EXPECT_EQ(count_true(*slice(raw, 64, 66)), 33);
}

TEST(ColumnarKernels, LikeAndRegularExpressions) {
  auto s = strings({"50%", "500", "abc", "a_c", "ABC", "Éclair", std::nullopt, "cab"});
  struct Case {
    const char* pattern;
    bool insensitive;
    std::vector<std::optional<bool>> want;
  };
  // A pattern must match the whole value: "ab%" finds "abc" but not "cab". After the C++ escapes,
  // the first pattern is %50\%%, where the backslash makes the middle percent sign literal, so
  // "50%" matches and "500" does not. An unescaped underscore stands for any one character, so
  // "a_c" also finds "abc". Ignoring case reaches past ASCII, from é to É.
  const Case cases[] = {
      {"%50\\%%", false, {true, false, false, false, false, false, std::nullopt, false}},
      {"a\\_c", false, {false, false, false, true, false, false, std::nullopt, false}},
      {"abc", true, {false, false, true, false, true, false, std::nullopt, false}},
      {"ab%", false, {false, false, true, false, false, false, std::nullopt, false}},
      {"%ab", false, {false, false, false, false, false, false, std::nullopt, true}},
      {"éclair", true, {false, false, false, false, false, true, std::nullopt, false}},
      {"a_c", false, {false, false, true, true, false, false, std::nullopt, false}},
  };
  for (const auto& c : cases) {
    auto r = like(s, c.pattern, c.insensitive);
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(bools(*r), c.want) << c.pattern;
  }
  // A byte that is not UTF-8 is one character, as it is shown (U+FFFD).
  auto raw = strings({"ABC\xFF",
                      "a\xFF"
                      "c",
                      "xyz\xFF"});
  // The second text is written as two literals because a "c" right after \xFF would be read as one
  // more hex digit.
  const Case invalid[] = {
      {"%abc%", true, {true, false, false}},
      {"%ABC%", false, {true, false, false}},
      {"a_c", false, {false, true, false}},
      {"A_C", true, {false, true, false}},
  };
  for (const auto& c : invalid) {
    auto r = like(raw, c.pattern, c.insensitive);
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(bools(*r), c.want) << c.pattern;
  }
  // The dot of a regular expression must take the stray byte as one character too, just as the
  // underscore does in like.
  auto raw_re = regex_match(raw, "^a.c$", true);
  ASSERT_TRUE(raw_re);
  EXPECT_EQ(bools(*raw_re), (std::vector<std::optional<bool>>{false, true, false}));
  auto re = regex_match(strings({"Apple", "banana"}), "^a", true);
  ASSERT_TRUE(re);
  EXPECT_EQ(bools(*re), (std::vector<std::optional<bool>>{true, false}));
  // An unclosed group can't be compiled, and the failure comes back as a result with a message.
  auto bad = regex_match(s, "(", false);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.message().empty());
}

TEST(ColumnarKernels, TakeFilterAndConcatenateKeepNestedValues) {
  ArrayBuilder l(list(field("item", utf8())));
  // Row i holds i + 1 strings, so the rows differ in length and a wrong list offset would show in
  // the texts. Row 2 is a null list.
  for (int i = 0; i < 4; ++i) {
    if (i == 2) {
      l.append_null();
      continue;
    }
    l.begin_list();
    for (int k = 0; k <= i; ++k) l.child(0).append_string("v" + std::to_string(i) + std::to_string(k));
    l.end_list();
  }
  ArrayPtr a = l.finish();
  // The indices are out of order and include the null row, so take must rebuild the offsets and
  // validity rather than copy a range.
  std::vector<int64_t> idx = {3, 0, 2};
  EXPECT_EQ(texts(take(a, idx)), (std::vector<std::string>{"[v30, v31, v32, v33]", "[v00]", "<null>"}));
  ArrayBuilder m(boolean());
  for (bool b : {false, true, true, false}) m.append_bool(b);
  // The mask decides alone: row 2 is kept because its flag is true, although its value is null.
  auto kept = filter(a, m.finish());
  ASSERT_TRUE(kept);
  EXPECT_EQ(texts(*kept), (std::vector<std::string>{"[v10, v11]", "<null>"}));
  // The slices start inside the array, so concatenate must begin at each slice's own offset to
  // join rows 1 to 3.
  ArrayPtr parts[] = {slice(a, 1, 2), slice(a, 3, 1)};
  auto joined = concatenate(parts);
  ASSERT_TRUE(joined);
  EXPECT_EQ(texts(*joined), (std::vector<std::string>{"[v10, v11]", "<null>", "[v30, v31, v32, v33]"}));
}

TEST(ColumnarCData, ExportAndImportRoundTrip) {
  ArrayBuilder s(struct_({field("n", int64()), field("l", list(field("item", utf8()))), field("d", decimal128(20, 3)),
                          field("t", timestamp(TimeUnit::Microsecond, "UTC"))}));
  for (int i = 0; i < 3; ++i) {
    s.append_struct_valid();
    s.child(0).append_value<int64_t>(i);
    s.child(1).begin_list();
    s.child(1).child(0).append_string("x" + std::to_string(i));
    s.child(1).end_list();
    // With scale 3, the unscaled 1000001 of row 1 reads 1000.001.
    __int128 v = static_cast<__int128>(i) * 1000001;
    s.child(2).append_value(v);
    s.child(3).append_value<int64_t>(i * 1000000);
  }
  // The last struct row is null as a whole, so validity must survive the round trip at the top
  // level as well as in the nested columns.
  s.append_null();
  auto schema = std::make_shared<Schema>();
  schema->fields = {field("s", s.type()), field("id", int64(), false)};
  RecordBatch batch;
  batch.schema = schema;
  batch.num_rows = 4;
  batch.columns = {slice(s.finish(), 0, 4), ints({1, 2, 3, 4})};
  ArrowSchema cs;
  ArrowArray ca;
  export_schema(*schema, &cs);
  // The exported batch starts at row 1, so the importer must honour an offset that is not zero,
  // through the struct and its children. Row 0 must not come back.
  export_record_batch(batch.slice(1, 3), &ca);
  auto back_schema = import_schema(&cs);
  ASSERT_TRUE(back_schema) << back_schema.message();
  EXPECT_EQ((*back_schema)->fields[0]->type->to_string(), schema->fields[0]->type->to_string());
  EXPECT_FALSE((*back_schema)->fields[1]->nullable);
  // The C array carries no types of its own, so the schema has to be imported first and passed in
  // here.
  auto back = import_record_batch(&ca, *back_schema);
  ASSERT_TRUE(back) << back.message();
  // Import takes over ownership and marks the source as moved by clearing its release callback, so
  // the caller must not release the array again.
  EXPECT_EQ(ca.release, nullptr);
  ASSERT_EQ(back->num_rows, 3);
  EXPECT_EQ(texts(back->columns[0]),
            (std::vector<std::string>{"{n: 1, l: [x1], d: 1000.001, t: 1970-01-01T00:00:01+00:00}",
                                      "{n: 2, l: [x2], d: 2000.002, t: 1970-01-01T00:00:02+00:00}", "<null>"}));
  EXPECT_EQ(texts(back->columns[1]), (std::vector<std::string>{"2", "3", "4"}));
}

}  // namespace
}  // namespace fw::columnar
