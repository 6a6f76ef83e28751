// The argument-reader framework's reasons, as a JSON deserializer words them.
#include "app/json_reader.hpp"

#include <gtest/gtest.h>

#include "base/secret_memory.hpp"
#include "support/memory_scan.hpp"

namespace demo {

using fw::json::Json;
using fw::json::RecordReader;
using fw::json::Tag;

enum class Combine { All, Any };
inline Combine read_json(const Json& v, Tag<Combine>) {
  // The cast works only while the enumerators stand in the same order as this name list: "all" is
  // index 0 and becomes All, "any" is index 1 and becomes Any. A new variant has to go into both
  // at the same position.
  return static_cast<Combine>(fw::json::read_variant(v, "enum Combine", {"all", "any"}));
}

struct Window {
  uint64_t start = 0;
  std::optional<uint32_t> limit;
  std::vector<std::string> columns;
  Combine combine = Combine::All;
};
inline Window read_json(const Json& v, Tag<Window>) {
  // The order of these names matters as well: a record may also come as an array, and [1, 10,
  // ["a"], "any"] is read by position as start, limit, columns, combine. No flags are given, so an
  // unknown field such as "extra" passes.
  RecordReader r(v, "struct Window", {"start", "limit", "columns", "combine"});
  Window w;
  w.start = r.required<uint64_t>("start");
  // An absent limit and a null one are both accepted. 4294967296, one more than a uint32_t holds,
  // is refused rather than wrapped to 0.
  w.limit = r.optional<uint32_t>("limit");
  w.columns = r.or_default<std::vector<std::string>>("columns", {});
  w.combine = r.or_default<Combine>("combine", Combine::All);
  r.finish();
  return w;
}

struct Strict {
  std::string bucket;
};
inline Strict read_json(const Json& v, Tag<Strict>) {
  // With both flags on, a second "bucket" or an unlisted "region" is an error, where Window would
  // let an extra field pass.
  RecordReader r(v, "struct Strict", {"bucket"}, {.deny_unknown_fields = true, .deny_duplicate_fields = true});
  return Strict{r.required<std::string>("bucket")};
}

struct Source {
  std::string kind;
  std::string where;
};
inline Source read_json(const Json& v, Tag<Source>) {
  // The tag is read before the record because it decides which field the record must have: index 0
  // asks for "path", index 1 for "url". So {"kind": "url", "path": "/a"} fails with a missing
  // `url`, and an unknown kind fails before either field is looked for.
  size_t tag = fw::json::read_tag(v, "internally tagged enum Source", "kind", {"local", "url"});
  RecordReader r(v, "struct variant Source", {"kind", tag == 0 ? "path" : "url"});
  return Source{tag == 0 ? "local" : "url", r.required<std::string>(tag == 0 ? "path" : "url")};
}

}  // namespace demo

namespace fw::json {
namespace {

// Turns a decode into one comparable string: "ok", or the reason it failed. Parse failures get a
// prefix, so a row that expects a decode reason cannot pass on malformed text.
template <class T>
std::string reason(const std::string& text) {
  auto doc = parse(text);
  if (!doc) return "parse: " + doc.message();
  // The parsed value keeps just the last of two equal keys, so the duplicates noted while parsing
  // are handed over separately; Strict's duplicate check depends on them.
  auto r = try_decode<T>(doc->value, &doc->duplicates);
  return r ? "ok" : r.message();
}

TEST(JsonReader, Reasons) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // "Invalid type" and "invalid value" are distinct: 2.0 is a floating point number and so the
  // wrong type for u64 although it is whole, while -3 is an integer and merely out of range.
  const Case window_cases[] = {
      {R"({"start": 1})", "ok"},
      {R"({"start": 1, "limit": null, "columns": null})", "ok"},
      {R"([1, 10, ["a"], "any"])", "ok"},
      {R"([1])", "invalid length 1, expected struct Window with 4 elements"},
      {R"([1, 2, [], "all", 5])", "invalid length 5, expected fewer elements in array"},
      {R"({})", "missing field `start`"},
      {R"({"start": "1"})", "invalid type: string \"1\", expected u64"},
      {R"({"start": -3})", "invalid value: integer `-3`, expected u64"},
      {R"({"start": 2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"start": 1, "limit": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"start": 1, "columns": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"start": 1, "columns": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"start": 1, "columns": ["a", "b\u0000c"]})",
       "invalid value: string \"b\\0c\", expected a path, host or name without NUL characters"},
      {R"({"start": 1, "combine": "none"})", "unknown variant `none`, expected one of `all`, `any`"},
      {R"({"start": 1, "combine": true})", "invalid type: boolean `true`, expected enum Combine"},
      {R"("text")", "invalid type: string \"text\", expected struct Window"},
      {R"(null)", "invalid type: null, expected struct Window"},
      {R"({"start": 1, "extra": 2})", "ok"},
  };
  for (const auto& c : window_cases) EXPECT_EQ(reason<demo::Window>(c.text), c.expected) << c.text;

  // In these raw strings \" and \n are JSON escapes for the parser to decode. A decoded quote or
  // newline is accepted in a bucket; a decoded NUL is not.
  const Case strict_cases[] = {
      {R"({"bucket": "b"})", "ok"},
      {R"({"bucket": "a", "bucket": "b"})", "duplicate field `bucket`"},
      {R"({"bucket": "b", "region": "x"})", "unknown field `region`, expected `bucket`"},
      {R"({"bucket": "quote\"d\n"})", "ok"},
      {R"({"bucket": {"a": 1}})", "invalid type: map, expected a string"},
      {R"({"bucket": "b\u0000"})",
       "invalid value: string \"b\\0\", expected a path, host or name without NUL characters"},
  };
  for (const auto& c : strict_cases) EXPECT_EQ(reason<demo::Strict>(c.text), c.expected) << c.text;

  const Case source_cases[] = {
      {R"({"kind": "local", "path": "/a"})", "ok"},
      {R"({"kind": "url", "url": "http://h/"})", "ok"},
      {R"({"path": "/a"})", "missing field `kind`"},
      {R"({"kind": "s3"})", "unknown variant `s3`, expected one of `local`, `url`"},
      {R"({"kind": "url", "path": "/a"})", "missing field `url`"},
      {R"({"kind": "local", "path": "keep.md\u0000.txt"})",
       "invalid value: string \"keep.md\\0.txt\", expected a path, host or name without NUL characters"},
      {R"([1])", "invalid type: sequence, expected internally tagged enum Source"},
  };
  for (const auto& c : source_cases) EXPECT_EQ(reason<demo::Source>(c.text), c.expected) << c.text;
}

TEST(JsonReader, DescribesValuesLikeADeserializer) {
  EXPECT_EQ(describe_unexpected(Json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(describe_unexpected(Json(false)), "boolean `false`");
  EXPECT_EQ(describe_unexpected(Json(-2)), "integer `-2`");
  EXPECT_EQ(describe_unexpected(Json(0.25)), "floating point `0.25`");
  EXPECT_EQ(describe_unexpected(Json::array()), "sequence");
}

TEST(JsonReader, DuplicatesAreKeptApartPerObject) {
  // Both inner objects have a key "x", but only the one under "a" repeats it, so a record kept by
  // key name alone would wrongly mark "b" too.
  auto doc = parse(R"({"a": {"x": 1, "x": 2}, "b": {"x": 3}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->value["a"]["x"], 2);  // the later value wins
  ASSERT_NE(doc->duplicates.find(doc->value["a"]), nullptr);
  EXPECT_EQ(doc->duplicates.find(doc->value["b"]), nullptr);
  EXPECT_FALSE(parse("{").ok());
  // A raw NUL is no end of the text: what follows it is not ignored.
  auto cut = parse(std::string("{\"a\":1}\0{", 9));
  // The nine bytes are the seven of {"a":1}, the NUL and one brace. Built without the explicit
  // length, the string would end at the NUL and be a valid document.
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.message(), "The JSON text holds a NUL byte.");
}

// Free text may hold any character; a name the system resolves may not.
TEST(JsonReader, NulIsRefusedOnlyOutsideFreeText) {
  auto doc = parse(R"({"content": "a\u0000b", "host": "127.0.0.1\u0000evil"})");
  ASSERT_TRUE(doc);
  EXPECT_NO_THROW(refuse_nul("content", doc->value["content"]));
  EXPECT_THROW(refuse_nul("host", doc->value["host"]), DecodeError);
  // The first element is harmless, so this throws only if the elements of an array are checked
  // beyond the first.
  EXPECT_THROW(refuse_nul("paths", Json::array({"a", doc->value["host"]})), DecodeError);
}

// Repeats `open` and `close` `depth` times around `inner`: depth 2 with "[", "1" and "]" gives
// [[1]]. For objects `open` carries the key as well.
std::string nested(size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonReader, DepthIsCappedBeforeAnythingWalksTheDocument) {
  EXPECT_TRUE(parse(nested(kMaxDepth, "[", "1", "]")).ok());
  EXPECT_TRUE(parse(nested(kMaxDepth, "{\"a\":", "1", "}")).ok());
  // One level over the cap is refused even when the innermost array is empty. The last text is 8
  // MiB of brackets that are never closed: it must be refused for its depth, not as unfinished
  // JSON.
  for (const auto& text : {nested(kMaxDepth + 1, "[", "", "]"), nested(kMaxDepth + 1, "{\"k\":", "0", "}"),
                           nested(50'000, "[", "", "]"), std::string(8 << 20, '[')}) {
    auto doc = parse(text);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.message(), too_deep_sentence());
    EXPECT_EQ(nesting_problem(text), too_deep_sentence());
  }
  EXPECT_EQ(too_deep_sentence(), "The JSON text nests arrays and objects more than 128 levels deep.");
  // Brackets inside strings (escaped quotes included) do not nest.
  std::string quoted = "[\"" + std::string(1000, '[') + "\\\"\"]";
  EXPECT_EQ(nesting_problem(quoted), std::nullopt);
  EXPECT_TRUE(parse(quoted).ok());
}

// Text read from a socket arrives in pieces cut anywhere, inside strings and
// escapes too: the scan answers as it does for the whole text.
TEST(JsonReader, NestingScanInPiecesAgreesWithTheWholeText) {
  struct Case {
    std::string text;
    bool too_deep;
    uint64_t values;
  };
  // The expected counts equal the opening brackets plus the commas outside strings. The third text
  // has three brackets and four such commas, giving 7; the comma inside "x,y\\" does not count.
  const Case cases[] = {
      {std::string(kMaxDepth, '[') + "\"\\\"[[,\"" + std::string(kMaxDepth, ']'), false, kMaxDepth},
      {std::string(kMaxDepth + 1, '[') + "1" + std::string(kMaxDepth + 1, ']'), true, kMaxDepth + 1},
      {R"({"a":[1,2,{"b":"x,y\\"},3],"c":"\\\"{"})", false, 7},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(nesting_problem(c.text).has_value(), c.too_deep) << c.text;
    // The cuts run from 0 to the full size, so an empty first piece and an empty last piece are
    // covered too. Each cut needs a new scan, because a scan carries its state from one feed to
    // the next.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      NestingScan scan;
      auto first = scan.feed(std::string_view(c.text).substr(0, cut));
      auto second = scan.feed(std::string_view(c.text).substr(cut));
      EXPECT_EQ(second.has_value(), c.too_deep) << c.text << " cut at " << cut;
      if (first) {
        EXPECT_TRUE(second) << "a refusal holds for the later pieces";
      }
      // For a refused text the count is not compared, so the number in that row has no effect.
      if (!c.too_deep) {
        EXPECT_EQ(scan.values(), c.values) << c.text << " cut at " << cut;
      }
    }
  }
}

TEST(JsonReader, DuplicateKeysAtEveryDepthAndInReplacedValues) {
  // Each level repeats a key: the duplicates of every level are found, and
  // the text's long keys are not copied once per level below them.
  std::string key(100'000, 'k');
  std::string text;
  // Each level gives "d" twice and nests the next level under the long key, down to exactly the
  // permitted depth. The text is about 12.8 MB; copying the keys once per level below them would
  // take hundreds of megabytes.
  for (size_t i = 0; i < kMaxDepth; ++i) text += "{\"d\": 1, \"d\": 2, \"" + key + "\":";
  text += "0";
  for (size_t i = 0; i < kMaxDepth; ++i) text += "}";
  auto doc = parse(text);
  ASSERT_TRUE(doc);
  // Points into doc and owns nothing; each step moves down through the long key to the next
  // object.
  const Json* at = &doc->value;
  for (size_t i = 0; i < kMaxDepth; ++i) {
    auto* keys = doc->duplicates.find(*at);
    ASSERT_NE(keys, nullptr) << i;
    EXPECT_EQ(*keys, std::vector<std::string>{"d"});
    at = &(*at)[key];
  }
  // An object that a later duplicate replaced is gone; nothing else is
  // marked in its place.
  for (const char* replaced : {R"({"a": {"x": 1, "x": 2}, "a": 5})", R"({"a": [{"x": 1, "x": 1}], "a": []})",
                               R"({"a": {"x": 1, "x": 2}, "a": {"y": 1}})"}) {
    auto r = parse(replaced);
    ASSERT_TRUE(r) << replaced;
    auto* keys = r->duplicates.find(r->value);
    ASSERT_NE(keys, nullptr) << replaced;
    EXPECT_EQ(*keys, std::vector<std::string>{"a"}) << replaced;
    // Only the last text puts an object in the replaced one's place. {"y": 1} repeats nothing, so
    // it must not inherit the mark of the object it replaced.
    if (r->value["a"].is_object()) {
      EXPECT_EQ(r->duplicates.find(r->value["a"]), nullptr) << replaced;
    }
  }
}

// A string value passes through the parser's scratch copies on its way into
// the document; once the document's strings are wiped, no copy is left in
// the process, wherever in the text the value stood.
TEST(JsonReader, AWipedDocumentLeavesNoCopyOfAStringBehind) {
  // One secret serves all the cases, so a copy left behind by one may make later ones fail too;
  // look at the first failure.
  test::MaskedSecret secret;
  const std::string long_tail(300, 't');
  struct Case {
    const char* where;
    std::string head, tail;
  };
  const Case cases[] = {
      {"deep inside a string", R"({"a":")" + std::string(40, 'x'), R"("})"},
      {"after escaped quotes, before a long tail", R"({"a":[")" + std::string(R"(\"\"\"\"\"\"\"\")"),
       long_tail + R"("]})"},
      {"after white space and brackets", "[" + std::string(200, ' ') + R"([[{"a":"xxxxxxxxxxxxxxxxxxxxxxxx)",
       long_tail + R"("}]]])"},
      // The object grows past the value's key several times.
      {"before more keys of its object", R"({"env":[["K",")", R"("]],"mask":[],"paths":[],"d":1,"e":2,"f":3})"},
      {"under a key given twice", R"({"a":")", R"(","a":"later"})"},
  };
  for (const auto& c : cases) {
    {
      // The text lives in secret pages, so the test leaves no copy of its own.
      SecretString text;
      text.reserve(1024);
      text += c.head;
      std::string value = secret.reveal();
      text += value;
      // reveal() hands out an ordinary string. It is wiped before the parse, or the search below
      // could find the test's own copy.
      wipe(value);
      text += c.tail;
      auto doc = parse(std::string_view(text.data(), text.size()));
      ASSERT_TRUE(doc) << c.where << ": " << doc.message();
      // Wiping has to come before the document is destroyed, since freeing memory does not clear
      // it. In the case of the key given twice the first value is no longer in the document, so
      // this call cannot reach it and the parser must have left no copy itself.
      wipe_strings(doc->value);
    }
    // The search runs after the inner block has ended, when the text and the document are both
    // gone.
    EXPECT_FALSE(secret.in_process_memory()) << c.where;
  }
}

}  // namespace
}  // namespace fw::json
