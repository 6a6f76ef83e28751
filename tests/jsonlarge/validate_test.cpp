// The streaming validator against simdjson and fixed expectations, fed in
// blocks of every size; the document check with its kind and error context.
#include "jsonlarge/validate.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include "jl_test_util.hpp"
#include "jsonlarge/validate_index.hpp"

namespace fw::jsonlarge {
namespace {

using test::write_file;

struct Outcome {
  bool valid;
  uint64_t offset;
  uint64_t line, column;
  std::string message;
};

// Feeding stops at the first failure, and finish() is asked only when no block has failed. It
// finds the problems that show only at the end of the text, such as the open array in `[1`, placed
// at offset 2, the text's length. An empty text is never fed and goes straight to finish().
Outcome check(std::string_view text, size_t split) {
  JsonStreamValidator v;
  for (size_t i = 0; i < text.size() && !v.failed(); i += split)
    v.feed(text.data() + i, std::min(split, text.size() - i));
  bool ok = !v.failed() && v.finish();
  return {ok, v.error_offset(), v.error_line(), v.error_column(), v.message()};
}

// padded_string copies the text into a buffer with the spare bytes that simdjson may read past the
// end. The parser is static so that its buffers are reused from call to call.
bool simdjson_accepts(const std::string& text) {
  static simdjson::dom::parser parser;
  return !parser.parse(simdjson::padded_string(text)).error();
}

struct Case {
  std::string text;
  bool valid;
  uint64_t offset = 0;  // of the problem, for an invalid text
  bool oracle = true;   // simdjson judges it the same way
};

// One table for both the byte validator and the quick pass, so a case added here tests both.
// Inside a string the offset is that of the breaking byte, not of the character's start: C0 can
// start no UTF-8 character and is refused itself, at 1, while ED can start one, so the A0 after it
// is refused, at 2. `tru`, cut short, is placed at its length, 3.
const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"0", true},
      {"-0", true},
      {"1.5e10", true},
      {"-1.5E-3", true},
      {"1e+2", true},
      {"true", true},
      {"false", true},
      {"null", true},
      {"\"\"", true},
      {R"("a\"b\\\/\b\f\n\r\t\u00e9")", true},
      {"[]", true},
      {"{}", true},
      {" [1, 2] \n", true},
      {"{\"a\":{\"b\":[true,false,null]}}", true},
      {"\"é日本😀\"", true},
      {R"(["\ud83d\ude00"])", true},
      {"\t\r\n[ ]\r\n", true},
      // A lone surrogate escape is grammatical JSON; simdjson refuses it.
      {R"("\ud800")", true, 0, false},
      {"\xEF\xBB\xBF{}", true, 0, false},
      {"", false, 0},
      {"   ", false, 3},
      {"[1, 2] x", false, 7},
      {"01", false, 1},
      {"1.", false, 2},
      {"-", false, 1},
      {"1e", false, 2},
      {".5", false, 0},
      {"+1", false, 0},
      {"[1,]", false, 3},
      {"[,1]", false, 1},
      {"{\"a\":}", false, 5},
      {"{\"a\"::1}", false, 5},
      {"{\"a\":1,}", false, 7},
      {"{\"a\" 1}", false, 5},
      {"{1:2}", false, 1},
      {"[1 2]", false, 3},
      {"tru", false, 3},
      {"trux", false, 3},
      {"\"abc", false, 4},
      {"\"a\nb\"", false, 2},
      {R"("\x")", false, 2},
      {R"("\u12g4")", false, 5},
      {"[", false, 1},
      {"{", false, 1},
      {"[1", false, 2},
      {"\"\xC3\"", false, 2},
      {"\"\xC0\xAF\"", false, 1},
      {"\"\xED\xA0\x80\"", false, 2},
      {"\"\xF4\x90\x80\x80\"", false, 2},
      {"[1]]", false, 3},
      {"{}{}", false, 2},
      {"NaN", false, 0},
      {"[1,,2]", false, 3},
      {std::string("\"a\"\0", 4), false, 3},
      {"\xEF\xBB", false, 0, false},
      {"\xEF\xBB\xBF", false, 3, false},
      {"{}\xEF\xBB\xBF", false, 2},
  };
  return c;
}

TEST(JsonStreamValidator, JudgesEveryCaseAlikeWhateverTheBlockSize) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Outcome whole = check(c.text, c.text.size() + 1);
    EXPECT_EQ(whole.valid, c.valid) << whole.message;
    if (!c.valid) {
      EXPECT_EQ(whole.offset, c.offset) << whole.message;
    }
    if (c.oracle) {
      EXPECT_EQ(simdjson_accepts(c.text), c.valid);
    }
    for (size_t split : {1, 2, 3, 7}) {
      Outcome part = check(c.text, split);
      EXPECT_EQ(part.valid, whole.valid) << "split " << split;
      EXPECT_EQ(part.offset, whole.offset) << "split " << split;
      EXPECT_EQ(part.message, whole.message) << "split " << split;
    }
  }
}

// The sentence the user reads for each kind of problem, the same whether a
// block ends right before the problem or far from it.
TEST(JsonStreamValidator, NamesEachProblemInItsOwnSentence) {
  // Text that stops too early gets an end-of-file sentence, a wrong byte one about the token: `1e`
  // is a number cut off, `[1e+]` an invalid one. At the end of the file the innermost container
  // still open is named: in `[{},` the object is closed, so it is the array.
  const std::pair<std::string, std::string> problems[] = {
      {"]", "expected a value"},
      {"[1,x]", "expected a value"},
      {"\xEF\xBB", "expected a value"},
      {"[1,]", "trailing comma"},
      {"{\"a\":1,}", "trailing comma"},
      {"{1:2}", "expected a member name in double quotes"},
      {"{\"a\":1,2}", "expected a member name in double quotes"},
      {"{\"a\" 1}", "expected `:`"},
      {"{\"a\":1 2}", "expected `,` or `}`"},
      {"[1 2]", "expected `,` or `]`"},
      {"[{}] x", "trailing characters after the value"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\xC3(\"", "invalid UTF-8 in a string"},
      {R"("\x")", "invalid escape in a string"},
      {R"("\u12g4")", "invalid \\u escape: expected four hexadecimal digits"},
      {"[1.]", "invalid number"},
      {"[-x]", "invalid number"},
      {"[1e+]", "invalid number"},
      {"01", "invalid number: a leading zero must not be followed by digits"},
      {"[trux]", "invalid literal"},
      {"1e", "end of file while parsing a number"},
      {"\"abc", "end of file while parsing a string"},
      {"", "end of file while parsing a value"},
      {"nul", "end of file while parsing a value"},
      {"{\"a\":[1],", "end of file while parsing an object"},
      {"[{},", "end of file while parsing an array"},
  };
  for (const auto& [text, sentence] : problems) {
    for (size_t split : {size_t{1}, text.size() + 1}) {
      Outcome o = check(text, split);
      EXPECT_FALSE(o.valid) << ::testing::PrintToString(text);
      EXPECT_EQ(o.message, sentence) << ::testing::PrintToString(text) << " split " << split;
    }
  }
}

TEST(JsonStreamValidator, ReportsLineAndByteColumn) {
  struct Pos {
    std::string text;
    uint64_t line, column;
  };
  const Pos positions[] = {
      {"[1, 2] x", 1, 8},
      {"{\n  \"a\": 1,\n  \"b\": x\n}", 3, 8},
      {"[1,\n", 2, 1},
      {"[\r\n\"é\", é]", 2, 7},
  };
  for (const auto& p : positions) {
    Outcome o = check(p.text, 5);
    EXPECT_FALSE(o.valid) << p.text;
    EXPECT_EQ(o.line, p.line) << p.text;
    EXPECT_EQ(o.column, p.column) << p.text;
    EXPECT_EQ(o.message.find(" at line "), std::string::npos);
  }
}

TEST(JsonStreamValidator, AcceptsNestingOfAnyDepth) {
  // A validator that called itself once per level could run out of stack at this depth. The second
  // text nests 10000 levels, objects and arrays by turns, so each closer has to be matched with
  // the right kind of opener.
  const size_t depth = 200000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(check(deep, 4096).valid);
  std::string objects;
  for (size_t i = 0; i < 5000; ++i) objects += "{\"k\":[";
  objects += "1";
  for (size_t i = 0; i < 5000; ++i) objects += "]}";
  EXPECT_TRUE(check(objects, 1000).valid);
  EXPECT_FALSE(check(deep.substr(0, deep.size() - 1), 4096).valid);
}

// Random documents and single-byte damage to them: the verdict must agree
// with simdjson's. (No 'e' among the damage: simdjson refuses exponents
// beyond the range of a double, which are grammatical JSON.)
TEST(JsonStreamValidator, AgreesWithSimdjsonOnDamagedDocuments) {
  std::mt19937_64 rng(20240611);
  const unsigned char damage[] = {'"', '\\', ',', ':', '[',  ']',  '{',  '}', ' ',
                                  'a', '0',  '-', '.', '\n', 0x80, 0xC3, 0x01};
  int invalid = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = test::random_value(rng, 4).dump(round % 3 == 0 ? 2 : -1);
    ASSERT_TRUE(check(text, 64).valid) << text;
    if (text.empty()) continue;
    for (int k = 0; k < 5; ++k) {
      std::string bad = text;
      size_t at = std::uniform_int_distribution<size_t>(0, bad.size() - 1)(rng);
      bad[at] = static_cast<char>(damage[std::uniform_int_distribution<size_t>(0, sizeof damage - 1)(rng)]);
      // The damage may leave the document valid, as when a letter inside a string becomes another
      // one, so simdjson is asked for the verdict instead of taking a refusal for granted.
      bool ours = check(bad, 13).valid;
      EXPECT_EQ(ours, simdjson_accepts(bad)) << ::testing::PrintToString(bad);
      invalid += !ours;
    }
  }
  // Of the 2000 damaged texts more than 500 must be invalid, or the agreement would say little
  // about refusals.
  EXPECT_GT(invalid, 500);
}

// False means that the quick pass does not vouch for the text, not that the text is invalid: it
// also answers false for a valid array holding a number of 300 digits.
bool quick(std::string_view text, size_t split) {
  JsonIndexCheck q;
  for (size_t i = 0; i < text.size(); i += split)
    if (!q.feed(text.data() + i, std::min(split, text.size() - i))) return false;
  return q.finish();
}

// The quick pass over windows read in place, as the document check hands
// them over: each window followed by the document's next bytes, the last by
// spaces.
bool scanned(std::string_view text, size_t window) {
  JsonIndexCheck q;
  for (size_t at = 0;; at += window) {
    // A window that reaches exactly to the end is the last, so no empty one follows it: 64 bytes
    // in windows of 64 take one, 100 bytes take two, of 64 and 36. An empty text still makes one
    // window, of length 0.
    bool last = text.size() - at <= window;
    // substr stops at the end of the text, and resize then fills the block up with spaces. The
    // length passed to scan leaves the pad out, as those bytes belong to the next window.
    std::string block(text.substr(at, window + JsonIndexCheck::kScanPad));
    block.resize(window + JsonIndexCheck::kScanPad, ' ');
    if (!q.scan(block.data(), last ? text.size() - at : window, last)) return false;
    if (last) return q.finish();
  }
}

// The quick pass as the document check runs it on several threads: the
// carries found first, window after window, then the windows indexed in
// reverse order, each knowing only what it enters with, and the grammar
// over them in file order.
bool indexed_apart(std::string_view text, size_t window) {
  std::vector<std::string> blocks;
  // Starts with the state at the beginning of the document, so carries[i] is what window i enters
  // with and carries[n] is what the last window leaves behind.
  std::vector<JsonIndexCheck::Carry> carries{{}};
  for (size_t at = 0;; at += window) {
    bool last = text.size() - at <= window;
    std::string block(text.substr(at, window + JsonIndexCheck::kScanPad));
    block.resize(window + JsonIndexCheck::kScanPad, ' ');
    carries.push_back(JsonIndexCheck::carry_after(block.data(), last ? text.size() - at : window, carries.back()));
    blocks.push_back(std::move(block));
    if (last) break;
  }
  const size_t n = blocks.size();
  std::vector<std::vector<uint32_t>> index(n);
  std::vector<size_t> count(n);
  bool indexed = true;
  // The test comes before the count goes down, so the unsigned i runs from n - 1 to 0. Going
  // backwards shows that no window needs an earlier one to be indexed first; the carries already
  // hold what it has to know.
  for (size_t i = n; i-- > 0;) {
    size_t len = i + 1 == n ? text.size() - i * window : window;
    index[i].resize(window + 64);
    // `&=` does not short-circuit, so the remaining windows are indexed even after one has failed.
    indexed &= JsonIndexCheck::index_window_from(blocks[i].data(), len, i == 0, i + 1 == n, carries[i], index[i].data(),
                                                 count[i]);
  }
  if (!indexed) return false;
  // One checker takes all windows in file order, because a bracket opened in one window may be
  // closed in a later one.
  JsonIndexCheck q;
  for (size_t i = 0; i < n; ++i)
    if (!q.check_window(blocks[i].data(), index[i].data(), count[i])) return false;
  q.windows_done(carries[n]);
  return q.finish();
}

// The quick pass must give the byte validator's verdict: a document it
// accepts wrongly would be reported valid.
TEST(JsonIndexCheck, GivesTheByteValidatorsVerdict) {
  for (const Case& c : cases()) {
    for (size_t split : {size_t{1}, size_t{3}, size_t{64}, c.text.size() + 1})
      EXPECT_EQ(quick(c.text, split), c.valid) << ::testing::PrintToString(c.text) << " split " << split;
    // The texts in the table are all shorter than 64 bytes, so both sizes hold them in one window.
    // The random documents below and the next test put window borders inside the text.
    for (size_t window : {size_t{64}, size_t{1 << 20}}) {
      EXPECT_EQ(scanned(c.text, window), c.valid) << ::testing::PrintToString(c.text) << " window " << window;
      EXPECT_EQ(indexed_apart(c.text, window), c.valid) << ::testing::PrintToString(c.text) << " apart " << window;
    }
  }

  std::mt19937_64 rng(7);
  // An `e` may be among the damage here, because the byte validator is the judge and not simdjson:
  // an exponent beyond the range of a double does not matter.
  const unsigned char damage[] = {'"', '\\', ',', ':',  '[',  ']', '{',  '}',  ' ',  'a',  '0',
                                  '-', '.',  'e', '\n', '\t', 'u', 0x80, 0xC3, 0xE2, 0x01, 0x7F};
  for (int round = 0; round < 300; ++round) {
    std::string text = test::random_value(rng, 5).dump(round % 3 == 0 ? 2 : -1);
    for (int k = 0; k < 8; ++k) {
      std::string bad = text;
      if (k > 0) {
        size_t at = std::uniform_int_distribution<size_t>(0, bad.size() - 1)(rng);
        bad[at] = static_cast<char>(damage[std::uniform_int_distribution<size_t>(0, sizeof damage - 1)(rng)]);
      }
      bool slow = check(bad, bad.size() + 1).valid;
      for (size_t split : {size_t{5}, size_t{4096}})
        EXPECT_EQ(quick(bad, split), slow) << ::testing::PrintToString(bad) << " split " << split;
      EXPECT_EQ(scanned(bad, 64), slow) << ::testing::PrintToString(bad) << " windows of 64";
      EXPECT_EQ(indexed_apart(bad, 64), slow) << ::testing::PrintToString(bad) << " indexed apart";
    }
  }
}

// Escapes, multi-byte characters and scalars placed across every position
// of a 64-byte chunk and of the blocks they arrive in.
TEST(JsonIndexCheck, HandlesTokensAcrossChunkAndBlockBorders) {
  // The backslashes before a quote decide whether it ends the string: after one it is escaped,
  // after two it closes the string, after three it is escaped again. `"\\""` therefore closes at
  // its second quote, and the third opens a new string.
  const std::pair<std::string, bool> tokens[] = {
      {R"("a\\")", true},
      {R"("\"")", true},
      {R"("\\\"")", true},
      {R"("\u00e9x")", true},
      {"\"\xE6\x97\xA5\xF0\x9F\x98\x80\"", true},
      {"-12.5e+3", true},
      {"false", true},
      {R"("\\"")", false},
      {R"("\u00g9")", false},
      {"\"\xE6\x97\"", false},
      {"1.e3", false},
      {"\"a\tb\"", false},
      {"fals", false},
      {"nul1", false},
  };
  for (const auto& [token, valid] : tokens) {
    // The bracket and up to 139 spaces move the first token over the starts 1 to 140, which is
    // more than two chunks of 64 bytes. The copy after the comma crosses the borders at other
    // shifts.
    for (size_t shift = 0; shift < 140; ++shift) {
      std::string text = "[" + std::string(shift, ' ') + token + "," + token + "]";
      for (size_t split : {size_t{1}, size_t{9}, size_t{64}, size_t{65}, size_t{1 << 20}})
        ASSERT_EQ(quick(text, split), valid) << token << " shift " << shift << " split " << split;
      for (size_t window : {size_t{64}, size_t{128}}) {
        ASSERT_EQ(scanned(text, window), valid) << token << " shift " << shift << " window " << window;
        ASSERT_EQ(indexed_apart(text, window), valid) << token << " shift " << shift << " apart " << window;
      }
    }
  }
}

// A number too long for the quick pass's window is left to the byte
// validator: the document is still judged valid, a damaged one still placed.
TEST(JsonValidateDocument, JudgesWhatTheQuickPassLeavesOpen) {
  auto dir = fw::test::fresh_dir("validate-long");
  std::string digits(300, '7');
  // Shows that the next document really depends on the byte validator: the quick pass gives up on
  // these 300 digits although the text is valid.
  EXPECT_FALSE(quick("[" + digits + "]", 4096));
  JobProgress progress;
  write_file(dir / "long.json", "[" + digits + ", 1]");
  auto ok = json_validate_document(dir / "long.json", progress);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->valid);
  EXPECT_EQ(progress.bytes_done.load(), 305u);  // the second reading starts again from 0
  write_file(dir / "bad.json", "[\n" + digits + "x]");
  auto bad = json_validate_document(dir / "bad.json", progress);
  ASSERT_TRUE(bad.ok());
  ASSERT_TRUE(bad->error);
  EXPECT_EQ(bad->error->line, 2u);
  EXPECT_EQ(bad->error->column, 301u);
}

// A document of several read blocks: tokens of every kind cross the block
// borders, and damage just after a border is still found and placed.
TEST(JsonValidateDocument, JudgesDocumentsOfManyBlocks) {
  auto dir = fw::test::fresh_dir("validate-blocks");
  std::string text = "\xEF\xBB\xBF[\n";
  const char* items[] = {"\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"", "-12.5e+3", "\"a\\\"b\\u00e9\"", "true",
                         "{\"k\": [null, false]}"};
  // Five items and seven indents repeat together only after 35 lines, so the tokens keep shifting
  // against the block borders. The comma after the last item needs another value, which is the 0
  // added below.
  for (size_t i = 0; text.size() < 3 * kBlockBytes; ++i) text += std::string(i % 7, ' ') + items[i % 5] + ",\n";
  text += "0]\n";
  write_file(dir / "big.json", text);
  JobProgress progress;
  auto ok = json_validate_document(dir / "big.json", progress);
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_TRUE(ok->valid);
  EXPECT_EQ(progress.bytes_done.load(), text.size());

  // The last byte of the first block, the first two of the second, and the third byte of the
  // third. 0x01 is not allowed anywhere in JSON, inside a string or outside, so the damage is a
  // problem whatever token it hits.
  for (size_t at : {kBlockBytes - 1, kBlockBytes, kBlockBytes + 1, 2 * kBlockBytes + 2}) {
    std::string bad = text;
    bad[at] = '\x01';
    write_file(dir / "bad.json", bad);
    auto r = json_validate_document(dir / "bad.json", progress);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->error) << at;
    Outcome expected = check(bad, bad.size());
    EXPECT_EQ(r->error->line, expected.line) << at;
    EXPECT_EQ(r->error->column, expected.column) << at;
  }
}

TEST(JsonValidateDocument, NamesTheKindOfAValidDocument) {
  auto dir = fw::test::fresh_dir("validate-kind");
  const std::pair<std::string, const char*> kinds[] = {
      {"  [1, 2]  \n", "array"}, {"\"a\"", "string"},  {"-1", "number"},   {"\xEF\xBB\xBF {\"a\":1}", "object"},
      {"\ntrue", "boolean"},     {"false", "boolean"}, {" null ", "null"},
  };
  for (const auto& [text, kind] : kinds) {
    write_file(dir / "doc.json", text);
    JobProgress progress;
    auto r = json_validate_document(dir / "doc.json", progress);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(r->valid) << text;
    ASSERT_TRUE(r->top_level.has_value());
    EXPECT_EQ(*r->top_level, kind);
    EXPECT_FALSE(r->error.has_value());
    EXPECT_EQ(progress.bytes_done.load(), text.size());
    EXPECT_EQ(progress.bytes_total.load(), text.size());
  }
}

std::vector<uint64_t> context_lines(const ValidationResult& r) {
  std::vector<uint64_t> out;
  for (const auto& c : r.error->context) out.push_back(c.line);
  return out;
}

TEST(JsonValidateDocument, ShowsTheLinesAroundAProblem) {
  auto dir = fw::test::fresh_dir("validate-context");
  auto validate = [&](const std::string& text) {
    write_file(dir / "doc.json", text);
    JobProgress progress;
    auto r = json_validate_document(dir / "doc.json", progress);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r->valid);
    EXPECT_FALSE(r->top_level.has_value());
    return *r;
  };

  std::string twenty = "[\n";
  for (int i = 2; i <= 19; ++i) twenty += (i == 10 ? "  x,\n" : "  1,\n");
  twenty += "  1]\n";
  auto r = validate(twenty);
  EXPECT_EQ(r.error->line, 10u);
  EXPECT_EQ(context_lines(r), (std::vector<uint64_t>{8, 9, 10, 11, 12}));
  EXPECT_EQ(r.error->context[2].text, "  x,");

  r = validate("[1, 2] x");
  EXPECT_EQ(r.error->line, 1u);
  EXPECT_EQ(r.error->column, 8u);
  EXPECT_EQ(context_lines(r), (std::vector<uint64_t>{1}));

  r = validate("[1,\r\n x,\r\n2,\n3,\n4,\n5]");
  EXPECT_EQ(r.error->line, 2u);
  EXPECT_EQ(context_lines(r), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(r.error->context[0].text, "[1,");

  // An error far into a long line: that line from 120 bytes before it.
  std::string long_line = "[" + std::string(498, ' ') + "x" + std::string(1000, ' ') + "]";
  r = validate("[\n" + long_line + "\n]\n");
  EXPECT_EQ(r.error->line, 2u);
  EXPECT_EQ(r.error->column, 500u);
  ASSERT_EQ(r.error->context.size(), 3u);
  const ContextLine& at = r.error->context[1];
  // The x is byte 500 of its line, so the part shown starts at 500 - 120 = 380 and has the x at
  // index 120. The line is 1501 bytes long: 379 lie before the part, 240 are in it and 882 come
  // after it.
  EXPECT_EQ(at.start_column, 380u);
  EXPECT_EQ(at.text.size(), 240u);
  EXPECT_EQ(at.text[120], 'x');
  EXPECT_EQ(at.clipped_after, long_line.size() - 379 - 240);
  EXPECT_EQ(r.error->context[0].start_column, 1u);
  EXPECT_EQ(r.error->context[0].clipped_after, 0u);
}

TEST(JsonValidateDocument, FailsOnAMissingFileAndWhenCancelled) {
  auto dir = fw::test::fresh_dir("validate-fail");
  JobProgress progress;
  auto missing = json_validate_document(dir / "none.json", progress);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "Cannot open " + (dir / "none.json").string() + ": No such file or directory");

  write_file(dir / "doc.json", "[1]");
  // Set before the call, so the check must notice the flag even for a file of three bytes. A
  // missing file and a cancel fail the call itself, while an invalid document is a successful call
  // whose result holds an error.
  progress.cancel = true;
  auto cancelled = json_validate_document(dir / "doc.json", progress);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.message(), "Cancelled");
}

}  // namespace
}  // namespace fw::jsonlarge
