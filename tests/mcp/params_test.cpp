// Argument records: reading with the deserializer texts agents see, the
// published JSON Schema and the window form, on the real records and on a
// probe record that uses every value type.
#include <gtest/gtest.h>

#include "mcp/config.hpp"
#include "mcp/params/helper_args.hpp"
#include "mcp/params/record.hpp"

namespace fw::mcp {
namespace {

using params::Json;
namespace value = params::value;

// Tests the machinery behind argument records, using this small nested record, a Probe that holds
// it and some real records. A record lists its fields once in fields(), and that list drives the
// reader, the published schema and the window form alike. read_error() turns a JSON text into the
// reader's message, which the failure tables compare word for word. The order in fields() matters,
// because a record may also be given as an array whose elements are matched by position.
struct Header {
  std::string name;
  std::string value;
  static constexpr std::string_view kName = "Header";
  static auto fields() {
    return std::tuple{params::required<params::Str>("name", &Header::name),
                      params::required<params::Str>("value", &Header::value)};
  }
};

// Every value type and field kind the records use.
struct Probe {
  std::string host;
  // The plain members have initial values so that a Probe built by hand, as in the window form
  // test, is well defined without the reader.
  uint16_t port = 0;
  std::optional<uint64_t> limit;
  bool full = false;
  std::optional<std::string> cwd;
  std::vector<std::string> args;
  std::optional<std::map<std::string, std::string>> vars;
  std::optional<int32_t> max_keys;
  std::optional<uint64_t> wait;
  std::optional<std::vector<Header>> headers;

  static constexpr std::string_view kName = "Probe";
  // The helper chosen decides what happens when a key is missing. required reports an error,
  // optional leaves the member unset and publishes no default, optional_null_default does the same
  // but publishes null, and defaulted fills in the given value and publishes it.
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("host", &Probe::host),
        required<value::U16>("port", &Probe::port),
        optional<value::Nullable<value::Usize>>("limit", &Probe::limit, "At most 1000."),
        defaulted<Bool>("full", &Probe::full, false, "Walk everything."),
        optional_null_default<OptStr>("cwd", &Probe::cwd),
        defaulted<value::List<Str>>("args", &Probe::args, {}),
        optional<value::Nullable<value::MapOf<Str>>>("vars", &Probe::vars),
        optional<value::Nullable<value::I32>>("max_keys", &Probe::max_keys),
        optional<value::Nullable<value::U64>>("wait", &Probe::wait),
        optional<value::Nullable<value::List<value::Ref<NestedRecord<Header>>>>>("headers", &Probe::headers),
    };
  }
};

// The reader's message for a JSON text, or "" when it reads.
template <class Record>
std::string read_error(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  // Without this scope the reader would see just the parsed value; the cases that expect
  // "duplicate field" depend on the keys it passes on.
  json::DuplicatesScope scope(&parsed->duplicates);
  auto record = params::read_tool_arguments<Record>(parsed->value);
  return record.ok() ? "" : record.message();
}

TEST(ParamsReading, FailuresNameTheFirstFaultInTheRightPrecedence) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The form of a number counts as well as its size. 80.0 and 8e1 are whole but written as
  // floating point, so a u16 refuses both as the wrong type, while 70000 is an integer out of
  // range. 18446744073709551616 is 2 to the power 64, one more than a u64 holds; the parser reads
  // it as floating point, so it too is reported as a wrong type.
  const Case cases[] = {
      {R"({})", "missing field `host`"},
      {R"({"port": 1})", "missing field `host`"},
      // Value errors come before missing keys, the first key in byte order first.
      {R"({"port": "x"})", "invalid type: string \"x\", expected u16"},
      {R"({"host": 5, "port": "x"})", "invalid type: integer `5`, expected a string"},
      {R"({"host": "h", "port": 70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"host": "h", "port": 80.0})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"host": "h", "port": 8e1})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"host": "h", "port": true})", "invalid type: boolean `true`, expected u16"},
      {R"({"host": null, "port": 1})", "invalid type: null, expected a string"},
      {R"({"host": "h", "port": -1})", "invalid value: integer `-1`, expected u16"},
      {R"({"host": "h", "port": 1, "limit": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"host": "h", "port": 1, "limit": 1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"host": "h", "port": 1, "full": null})", "invalid type: null, expected a boolean"},
      {R"({"host": "h", "port": 1, "args": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"host": "h", "port": 1, "vars": []})", "invalid type: sequence, expected a map"},
      {R"({"host": "h", "port": 1, "max_keys": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"host": "h", "port": 1, "wait": 18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"host": "q\"\\", "port": "x"})", "invalid type: string \"x\", expected u16"},
      // Nested records: the positional form and its lengths.
      {R"({"host": "h", "port": 1, "headers": [["Accept"]]})",
       "invalid length 1, expected struct Header with 2 elements"},
      {R"({"host": "h", "port": 1, "headers": [["a", "b", "c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"host": "h", "port": 1, "headers": [7]})", "invalid type: integer `7`, expected struct Header"},
      {R"({"host": "h", "port": 1, "headers": [{"name": "a"}]})", "missing field `value`"},
      // A repeated key in the text keeps the last value, as parsers do.
      {R"({"host": "h", "host": 3, "port": 1})", "duplicate field `host`"},
  };
  // The input is printed on failure because several cases share nearly the same message.
  for (const auto& c : cases) EXPECT_EQ(read_error<Probe>(c.args), c.error) << c.args;
}

TEST(ParamsReading, FillsDefaultsAndLeavesOptionalsNotGiven) {
  // Mixes the lenient cases in one text: an unknown key, a null for an optional field, and headers
  // given both by position and by name.
  auto parsed = json::parse(
      R"({"host": "h", "port": 0, "verbose": true, "cwd": null,
          "headers": [["Accept", "text/plain"], {"name": "X", "value": "y"}]})");
  ASSERT_TRUE(parsed.ok());
  auto probe = params::read_tool_arguments<Probe>(parsed->value);
  ASSERT_TRUE(probe.ok()) << probe.message();
  EXPECT_EQ(probe->host, "h");
  // A port of 0 is accepted, since the reader checks the range of the type and not whether the
  // number is useful.
  EXPECT_EQ(probe->port, 0);
  EXPECT_FALSE(probe->full);
  EXPECT_FALSE(probe->limit.has_value());
  // An explicit null ends up the same as a missing key: the member has no value.
  EXPECT_FALSE(probe->cwd.has_value());
  // args was not given and is not optional, so it holds its default, an empty list.
  EXPECT_TRUE(probe->args.empty());
  ASSERT_TRUE(probe->headers.has_value());
  ASSERT_EQ(probe->headers->size(), 2u);
  EXPECT_EQ((*probe->headers)[0].name, "Accept");
  EXPECT_EQ((*probe->headers)[0].value, "text/plain");
  EXPECT_EQ((*probe->headers)[1].value, "y");
}

TEST(ParamsReading, TheRealRecordsReadAndRefuse) {
  EXPECT_EQ(read_error<CidrArg>(R"({})"), "missing field `cidr`");
  EXPECT_EQ(read_error<CidrArg>(R"({"cidr": 10})"), "invalid type: integer `10`, expected a string");
  // Unknown keys are skipped whatever their value, so extra arguments do not make a call fail.
  EXPECT_EQ(read_error<CidrArg>(R"({"cidr": "10.0.0.0/8", "extra": [1]})"), "");
  EXPECT_EQ(read_error<TextArg>(R"({"text": null})"), "invalid type: null, expected a string");
  // The whole input is of the wrong kind here, so the message names the record instead of a field.
  EXPECT_EQ(read_error<TextArg>(R"("x")"), "invalid type: string \"x\", expected struct TextArg");
  // An array is read as the record's fields by position. TextArg has one field, so no elements is
  // too short and two is too long, each with its own wording.
  EXPECT_EQ(read_error<TextArg>(R"([])"), "invalid length 0, expected struct TextArg with 1 element");
  EXPECT_EQ(read_error<TextArg>(R"(["a", "b"])"), "invalid length 2, expected fewer elements in array");
}

TEST(ParamsReading, McpConfigReadsBothFormsAndRefusesRepeatedKeys) {
  struct Case {
    const char* config;
    const char* error;
  };
  // The configuration follows the same rules as tool arguments. By position, five elements are
  // enough because the sixth has a default, yet the message for four still names the full count of
  // 6. Keys are matched by exact case, so "Port" is an unknown key and does not repeat "port".
  const Case cases[] = {
      {R"({"port": 1, "token": "t", "allowedDirs": [], "groups": ["api"]})", ""},
      {R"([1, "t", [], null, ["api"]])", ""},
      {R"([1, "t", [], null, ["api"], ["x"]])", ""},
      {R"([1, "t", [], null])", "invalid length 4, expected struct McpConfig with 6 elements"},
      {R"([1, "t", [], null, [], [], 7])", "invalid length 7, expected fewer elements in array"},
      {R"({"port": 1, "token": "t", "allowedDirs": []})", "missing field `groups`"},
      {R"({"groups": []})", "missing field `port`"},
      {R"({"port": 1, "port": 2, "token": "t", "allowedDirs": [], "groups": []})", "duplicate field `port`"},
      {R"("config")", "invalid type: string \"config\", expected struct McpConfig"},
      {R"({"Port": 1, "port": 1, "token": "t", "allowedDirs": [], "groups": []})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<McpConfig>(c.config), c.error) << c.config;

  auto parsed = json::parse(R"({"port": 47621, "token": "t", "allowedDirs": ["/a"], "groups": ["api"]})");
  auto config = params::read_tool_arguments<McpConfig>(parsed->value);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->port, 47621);
  // The object leaves out both the disabled tools and the notes folder: the first becomes an empty
  // list, the second stays unset.
  EXPECT_TRUE(config->disabled_tools.empty());
  EXPECT_FALSE(config->notes_root.has_value());
}

TEST(ParamsSchema, PublishedSchemasHaveTheFixedShape) {
  const auto& text = params::record_input_schema<TextArg>();
  ASSERT_TRUE(text.ok());
  // Compared as whole text so that an extra keyword, such as a title, would show up as a
  // difference.
  EXPECT_EQ(text->dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"text":{"type":"string"}},)"
            R"("required":["text"],"type":"object"})");

  const auto& cidr = params::record_input_schema<CidrArg>();
  ASSERT_TRUE(cidr.ok());
  EXPECT_EQ(cidr->dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"cidr":{"description":)"
            R"("An IPv4 or IPv6 network in CIDR form, e.g. 10.0.0.0/16.","type":"string"}},"required":["cidr"],)"
            R"("type":"object"})");

  // A tool without arguments publishes just this; the dialect line and an empty required list are
  // left out.
  EXPECT_EQ(params::empty_input_schema().dump(), R"({"properties":{},"type":"object"})");
}

TEST(ParamsSchema, EveryValueTypeHasItsForm) {
  const auto& schema = params::record_input_schema<Probe>();
  ASSERT_TRUE(schema.ok()) << schema.message();
  const Json& p = (*schema)["properties"];
  EXPECT_EQ(p["host"].dump(), R"({"type":"string"})");
  // The integer types publish different limits: u16 has both ends, the wider unsigned types have a
  // minimum of 0, and i32 has its format name alone.
  EXPECT_EQ(p["port"].dump(), R"({"format":"uint16","maximum":65535,"minimum":0,"type":"integer"})");
  EXPECT_EQ(p["limit"].dump(),
            R"({"description":"At most 1000.","format":"uint","minimum":0,"type":["integer","null"]})");
  EXPECT_EQ(p["full"].dump(), R"({"default":false,"description":"Walk everything.","type":"boolean"})");
  // Both cwd and limit may be null, but cwd alone publishes that as its default, because it was
  // declared with optional_null_default.
  EXPECT_EQ(p["cwd"].dump(), R"({"default":null,"type":["string","null"]})");
  EXPECT_EQ(p["args"].dump(), R"({"default":[],"items":{"type":"string"},"type":"array"})");
  // A map has no fixed keys to list, so the type of its values goes under additionalProperties.
  EXPECT_EQ(p["vars"].dump(), R"({"additionalProperties":{"type":"string"},"type":["object","null"]})");
  EXPECT_EQ(p["max_keys"].dump(), R"({"format":"int32","type":["integer","null"]})");
  EXPECT_EQ(p["wait"].dump(), R"({"format":"uint64","minimum":0,"type":["integer","null"]})");
  EXPECT_EQ(p["headers"].dump(), R"({"items":{"$ref":"#/$defs/Header"},"type":["array","null"]})");
  // Fields with a default or an optional type are left out, which leaves the two declared with
  // required.
  EXPECT_EQ((*schema)["required"].dump(), R"(["host","port"])");
  // The nested record is a bare object schema: the dialect line belongs to the outermost schema.
  EXPECT_EQ((*schema)["$defs"].dump(),
            R"({"Header":{"properties":{"name":{"type":"string"},"value":{"type":"string"}},)"
            R"("required":["name","value"],"type":"object"}})");
  EXPECT_FALSE(schema->contains("title"));

  // A reference made nullable becomes an anyOf with the null schema.
  EXPECT_EQ(params::nullable_form({{"$ref", "#/$defs/Place"}}).dump(),
            R"({"anyOf":[{"$ref":"#/$defs/Place"},{"type":"null"}]})");
  // A type list that already allows null comes back unchanged, so applying the step twice does not
  // add null again.
  EXPECT_EQ(params::nullable_form({{"type", {"string", "null"}}}).dump(), R"({"type":["string","null"]})");
}

TEST(ParamsWindowForm, WritesEveryFieldWithNullForNotGiven) {
  // Filled by hand and not by the reader, so the form is tested on its own.
  Probe probe;
  probe.host = "h";
  probe.port = 8;
  probe.headers = std::vector<Header>{{"Accept", "*/*"}};
  // Optional members without a value become null, while args and full show their actual values, []
  // and false. Keys are sorted, so headers comes before host although it is declared last.
  EXPECT_EQ(params::window_form(probe).dump(),
            R"({"args":[],"cwd":null,"full":false,"headers":[{"name":"Accept","value":"*/*"}],"host":"h",)"
            R"("limit":null,"max_keys":null,"port":8,"vars":null,"wait":null})");
}

}  // namespace
}  // namespace fw::mcp
