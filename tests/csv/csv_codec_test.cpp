// The codec's edge cases: splitting, decoding, encoding, records of a text,
// dialect and header guessing, column names and value families.
#include "csv/csv_codec.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace fw::csv {
namespace {

std::vector<std::string> spans_text(std::string_view record, char d = ',', char q = '"') {
  std::vector<std::string> out;
  for (auto s : csv_split_record(record, d, q)) out.emplace_back(record.substr(s.start, s.end - s.start));
  return out;
}

using Fields = std::vector<std::string>;

TEST(CsvCodec, SplitsRecordsIntoRawSpans) {
  struct Case {
    std::string record;
    Fields spans;
  };
  const Case cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"a,b,c", {"a", "b", "c"}},
      {R"("a,b",c)", {R"("a,b")", "c"}},
      {"\"a\nb\",c", {"\"a\nb\"", "c"}},
      {R"("a""b",c)", {R"("a""b")", "c"}},
      {R"( "a,b",c)", {R"( "a)", R"(b")", "c"}},  // a blank before the quote: unquoted
      {R"(a"b,c)", {R"(a"b)", "c"}},              // a quote in mid-field is a plain byte
      {R"(a""b,c)", {R"(a""b,c)"}},               // two quotes after a letter open quoting at the second
      {"a\r,b", {"a\r", "b"}},
      {"a,\r\"b,c\"", {"a", "\r\"b,c\""}},  // a quote right after a CR opens quoting
      // After a leading byte-order mark a quote opens quoting; the mark
      // stays ahead of the first field's span.
      {"\xEF\xBB\xBF\"a,b\",c", {"\"a,b\"", "c"}},
      {"\xEF\xBB\xBF\"\"", {"\"\""}},
      {"\xEF\xBB\xBF"
       "a\"b,c",
       {"\xEF\xBB\xBF"
        "a\"b",
        "c"}},
      {"\xEF\xBB\xBF,\"a,b\"", {"\xEF\xBB\xBF", "\"a,b\""}},
      {"x\xEF\xBB\xBF\"a,b\"", {"x\xEF\xBB\xBF\"a", "b\""}},  // a mark in mid-field is plain bytes
  };
  for (const auto& c : cases) EXPECT_EQ(spans_text(c.record), c.spans) << c.record;
  EXPECT_EQ(spans_text("a\tb\t\"c\td\"", '\t'), (Fields{"a", "b", "\"c\td\""}));
  EXPECT_EQ(spans_text("'a;b';c", ';', '\''), (Fields{"'a;b'", "c"}));
}

// A record longer than 4 GiB (an unclosed quote can make one of a whole
// file) keeps its field offsets: 4 GiB of zero bytes, an anonymous mapping
// that the untouched pages cost no memory, with a delimiter past the 2^32nd
// byte.
TEST(CsvCodec, SplitsARecordLongerThanFourGibibytes) {
  constexpr size_t kFour = size_t{1} << 32;
  const size_t n = kFour + 64;
  void* map = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ::madvise(map, n, MADV_HUGEPAGE);  // read faults map the huge zero page: fewer of them
  char* p = static_cast<char*>(map);
  p[0] = 'a';
  p[kFour + 8] = ',';
  p[kFour + 9] = 'b';
  const std::string_view record(p, kFour + 10);
  std::vector<FieldSpan> spans;
  csv_split_record(record, ',', '"', spans);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].start, 0u);
  EXPECT_EQ(spans[0].end, kFour + 8);
  EXPECT_EQ(spans[1].start, kFour + 9);
  EXPECT_EQ(spans[1].end, kFour + 10);
  EXPECT_EQ(record.substr(spans[1].start, spans[1].end - spans[1].start), "b");
  ::munmap(map, n);
}

TEST(CsvCodec, DecodesAndEncodesFields) {
  struct Case {
    std::string span;
    std::string value;
  };
  const Case decode_cases[] = {
      {"", ""},
      {"abc", "abc"},
      {R"("a,b")", "a,b"},
      {R"("a""b")", R"(a"b)"},
      {R"("")", ""},
      {R"("abc"def)", "abcdef"},
      {R"("abc)", "abc"},
      {R"( "a")", R"( "a")"},
      {R"(a"b)", R"(a"b)"},
      {"\"line\nfeed\"", "line\nfeed"},
      {R"("""")", R"(")"},
  };
  for (const auto& c : decode_cases) EXPECT_EQ(csv_decode_field(c.span, '"'), c.value) << c.span;

  const Case encode_cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"  padded  ", "  padded  "},
      {"a,b", R"("a,b")"},
      {R"(say "hi")", R"("say ""hi""")"},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& c : encode_cases) {
    EXPECT_EQ(csv_encode_field(c.span, ',', '"'), c.value) << c.span;
    // What is encoded decodes back to the same value.
    EXPECT_EQ(csv_decode_field(csv_encode_field(c.span, ',', '"'), '"'), c.span);
  }
}

TEST(CsvCodec, FindsRecordsOfAText) {
  struct Case {
    std::string text;
    Fields records;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\"x\ny\",1\nz\n", {"\"x\ny\",1", "z"}},
      {"a\rb\n", {"a\rb"}},  // a CR alone never ends a record
      {"\n", {""}},
      {"x\"y\nz", {"x\"y", "z"}},
      {"1,\r\"a\nb\"\n2\n", {"1,\r\"a\nb\"", "2"}},  // a quote right after a CR opens quoting
      {"\xEF\xBB\xBF\"a\nb\",c\n1,2\n", {"\xEF\xBB\xBF\"a\nb\",c", "1,2"}},
      {"x\n\xEF\xBB\xBF\"a\nb\"\n", {"x", "\xEF\xBB\xBF\"a\nb\""}},  // a mark at a later record start too
      {"x\xEF\xBB\xBF\"a\nb\"\n", {"x\xEF\xBB\xBF\"a", "b\""}},
  };
  for (const auto& c : cases) {
    Fields got;
    for (auto r : csv_text_records(c.text, ',', '"')) got.emplace_back(r);
    EXPECT_EQ(got, c.records) << c.text;
  }
}

TEST(CsvCodec, GuessesDialectAndHeader) {
  struct Case {
    std::string sample;
    char delimiter;
    bool header;
  };
  const Case cases[] = {
      {"a;b,c;d\n1;2,3,4;5\n6;7;8\n", ';', true},  // equal semicolons, varying commas
      {"a,b\tc\n1,2\t3\n", ',', true},             // equally consistent: the earlier candidate
      {"a,b|c|d\ne,f|g|h\n", '|', true},           // same consistency, more fields
      {"name age\nbob 3\n", ',', true},            // no candidate byte at all
      {"", ',', true},
      {"name,age\nbob,3\n", ',', true},
      {"1,2\n3,4\n", ',', false},
      {"id,2.5\n", ',', false},
      {"city,2024-01-05\nx,2024-02-01\n", ',', true},  // dates are not numbers
      {"a\tb\tc\n1\t2\t3\n", '\t', true},
  };
  for (const auto& c : cases) {
    const Dialect d = csv_sniff_dialect(c.sample);
    EXPECT_EQ(d.delimiter, c.delimiter) << c.sample;
    EXPECT_EQ(d.has_header, c.header) << c.sample;
    EXPECT_EQ(d.quote, '"');
  }
}

TEST(CsvCodec, NamesColumns) {
  EXPECT_EQ(csv_header_names({" ", "a", "a", "  a  "}), (Fields{"column_1", "a", "a_2", "a_3"}));
  EXPECT_EQ(csv_header_names({"a", "a", "a_2"}), (Fields{"a", "a_2", "a_2"}));
  EXPECT_EQ(csv_header_names({"\xEF\xBB\xBFid", "\xC2\xA0name\xE3\x80\x80"}), (Fields{"id", "name"}));
  EXPECT_EQ(csv_default_column_names(3), (Fields{"column_1", "column_2", "column_3"}));
  EXPECT_TRUE(csv_default_column_names(0).empty());
}

TEST(CsvCodec, ClassesValueFamilies) {
  struct Case {
    std::string text;
    std::string family;
  };
  const Case cases[] = {
      {"", "null"},
      {"   ", "null"},
      {"\t\xC2\xA0", "null"},
      {"true", "boolean"},
      {"FALSE", "boolean"},
      {"Yes", "boolean"},
      {"no", "boolean"},
      {"y", "string"},
      {"0", "integer"},
      {"-12", "integer"},
      {"+7", "integer"},
      {" 42 ", "integer"},
      {"007", "integer"},
      {"-", "string"},
      {"1_000", "string"},
      {"2.5", "float"},
      {"-0.5", "float"},
      {".5", "float"},
      {"1.", "float"},
      {"1e10", "float"},
      {"1.5E-3", "float"},
      {"inf", "float"},
      {"-Infinity", "float"},
      {"NaN", "float"},
      {"1e", "string"},
      {".", "string"},
      {"1.2.3", "string"},
      {"0x1F", "string"},
      {"2024-02-29", "temporal"},
      {"2023-02-29", "string"},
      {"2024-13-01", "string"},
      {"2024-01-05T10:30:00", "temporal"},
      {"2024-01-05 10:30", "temporal"},
      {"2024-01-05T10:30:00.123Z", "temporal"},
      {"2024-01-05T10:30:00+02:00", "temporal"},
      {"2024-01-05T10:30:00-0500", "temporal"},
      {"10:30", "temporal"},
      {"23:59:60", "temporal"},
      {"24:00", "string"},
      {"10:61", "string"},
      {"2024-01-05X10:30", "string"},
      {"2024/01/05", "string"},
      {"hello", "string"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_value_family(c.text), c.family) << c.text;
}

TEST(CsvCodec, RefusesNonAsciiDialectBytes) {
  EXPECT_FALSE(dialect_byte_arg(std::nullopt, "delimiter")->has_value());
  EXPECT_FALSE(dialect_byte_arg(std::string(), "delimiter")->has_value());
  EXPECT_EQ(**dialect_byte_arg(std::string(";x"), "delimiter"), ';');
  auto refused = dialect_byte_arg(std::string("\xC2\xA7"), "delimiter");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("ASCII"), std::string::npos);
  EXPECT_FALSE(dialect_byte_arg(std::string("\xE2\x80\x9C"), "quote").ok());
  EXPECT_EQ(dialect_byte_text('\t'), "\t");
  EXPECT_EQ(dialect_byte_text(static_cast<char>(0xA7)), "\xC2\xA7");
}

}  // namespace
}  // namespace fw::csv
