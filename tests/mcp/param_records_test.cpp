// The argument records of the MCP tools: their published schemas, readings
// (the choice types included) and window forms.
#include <gtest/gtest.h>

#include "mcp/params/api_args.hpp"
#include "mcp/params/calendar_args.hpp"
#include "mcp/params/data_args.hpp"
#include "mcp/params/helper_args.hpp"
#include "mcp/params/secret_args.hpp"
#include "mcp/params/system_args.hpp"

namespace fw::mcp {
namespace {

using params::Json;

// Checks the tools' argument records from three sides: the schema they publish, the errors their
// reader gives and the form sent to the window. The small templates take a record type, so a test
// line needs just the type and some JSON text. read() parses the text and fills the record, and
// error() and window() build on it, while schema() needs no input. Results are compared as dumped
// text, which makes key order and spelling part of what is checked.
template <class Record>
Result<Record> read(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  // Gives the reader the repeated keys that the parser noted. The scope points into parsed, which
  // is declared first and so outlives it.
  json::DuplicatesScope scope(&parsed->duplicates);
  return params::read_tool_arguments<Record>(parsed->value);
}

// Returns an empty string when the record reads, so a case that expects a message also fails if
// its input is accepted.
template <class Record>
std::string error(const std::string& text) {
  auto record = read<Record>(text);
  return record.ok() ? "" : record.message();
}

template <class Record>
std::string schema() {
  const auto& published = params::record_input_schema<Record>();
  EXPECT_TRUE(published.ok());
  return published->dump();
}

// The text goes through the reader first, so the form shows defaults as the reader filled them in.
template <class Record>
std::string window(const std::string& text) {
  auto record = read<Record>(text);
  EXPECT_TRUE(record.ok()) << record.message();
  return params::window_form(*record).dump();
}

// Kept apart because its place varies: keys are sorted, so it opens a plain schema but follows
// "$defs" when a record has nested types.
constexpr std::string_view kDialect = R"("$schema":"https://json-schema.org/draft/2020-12/schema")";

template <class Record>
void expect_publishes() {
  EXPECT_TRUE(params::record_input_schema<Record>().ok()) << Record::kName;
}

// The fold runs the check for each type in turn, and as the check uses EXPECT, one failing record
// does not hide the rest.
template <class... Records>
void expect_all_publish() {
  (expect_publishes<Records>(), ...);
}

TEST(ToolRecords, EverySchemaPublishes) {
  // The list is kept by hand, so a new record is covered here only once it is added.
  expect_all_publish<ListFilesArgs, PathArg, QueryArgs, ConvertArgs, InspectJsonArgs, ServiceArg, ListObjectsArgs,
                     NotesFolderArg, SearchArgs, NotePathArg, AppendArgs, CalendarEventsArgs, AddEventArgs,
                     UpdateEventArgs, EventIdArg, HashArgs, ListenArgs, TrafficArgs, DnsArgs, TcpArgs, HostArg, TextArg,
                     CidrArg, PasswordArgs, PassphraseArgs, UrlArg, ConnectionsArgs, DiskScanArgs, DiskUsageArgs,
                     SecretListArgs, SecretPathArg, SecretRunArgs, SecretAskArgs, ApiFolderArg, ApiPathArg,
                     ApiCreateArgs, ApiUpdateArgs, ApiCurlArgs, ApiMoveArgs, ApiEnvCreateArgs, ApiEnvSetArgs,
                     ApiSecretArgs, ApiEnvNameArg, ApiSendArgs, ApiRunArgs, ApiHistoryArgs>();
}

TEST(ToolRecords, PublishedSchemas) {
  // The port's limits come from its 16-bit type: 0 to 65535, published next to the format name.
  EXPECT_EQ(schema<TcpArgs>(), "{" + std::string(kDialect) +
                                   R"(,"properties":{"host":{"type":"string"},"port":{"format":"uint16",)"
                                   R"("maximum":65535,"minimum":0,"type":"integer"}},"required":["host","port"],)"
                                   R"("type":"object"})");
  EXPECT_EQ(schema<ApiEnvNameArg>(), "{" + std::string(kDialect) +
                                         R"(,"properties":{"name":{"type":"string"}},"required":["name"],)"
                                         R"("type":"object"})");
  // ApiHeader is described once under "$defs" and referred to from headers. The optional fields
  // here publish a null default and accept null, which leaves path as the sole required one.
  EXPECT_EQ(schema<ApiCreateArgs>(),
            R"({"$defs":{"ApiHeader":{"properties":{"name":{"type":"string"},"value":{"description":"Use )"
            R"({{variables}} for anything secret, e.g. \"Bearer {{token}}\".","type":"string"}},)"
            R"("required":["name","value"],"type":"object"}},)" +
                std::string(kDialect) +
                R"(,"properties":{"body":{"default":null,"type":["string","null"]},"headers":{"default":null,)"
                R"("items":{"$ref":"#/$defs/ApiHeader"},"type":["array","null"]},"method":{"default":null,)"
                R"("description":"GET, POST, PUT, PATCH, DELETE, HEAD or OPTIONS. Default GET.","type":["string",)"
                R"("null"]},"name":{"default":null,"description":"The request's name (# @name). Default: the file )"
                R"(name.","type":["string","null"]},"path":{"description":"Where to save it, relative to the )"
                R"(Requests folder; \".http\" is added if missing. Folders are created.\nTaken names get \" 2\", )"
                R"(\" 3\"… added.","type":"string"},"text":{"default":null,"description":"Raw .http text )"
                R"((JetBrains HTTP Client format) for anything the fields don't cover: several\nrequests separated )"
                R"(by ###, @variables, # @directives, scripts. When given, the fields below are ignored.","type":)"
                R"(["string","null"]},"url":{"default":null,"description":"May use {{variables}} from the )"
                R"(environment, e.g. {{baseUrl}}/users.","type":["string","null"]}},"required":["path"],)"
                R"("type":"object"})");
  const std::string passphrase = schema<PassphraseArgs>();
  // Neither of these choice types describes its variants, so each is a plain enum of names.
  EXPECT_NE(passphrase.find(R"("$defs":{"Capitals":{"enum":["none","first","random"],"type":"string"},)"
                            R"("Place":{"enum":["none","end","anywhere"],"type":"string"}})"),
            std::string::npos)
      << passphrase;
  // A field that refers to a definition has no type list of its own to add null to, so it becomes
  // an anyOf of the reference and null.
  EXPECT_NE(passphrase.find(R"("number":{"anyOf":[{"$ref":"#/$defs/Place"},{"type":"null"}],)"
                            R"("description":"A digit in each word: none, end or anywhere."})"),
            std::string::npos)
      << passphrase;
  // With no required field, the keyword is left out altogether instead of being an empty list.
  EXPECT_EQ(passphrase.find("\"required\""), std::string::npos);
  const std::string hash = schema<HashArgs>();
  // One described variant changes the form to oneOf: the names without a description share an
  // enum, and crc32 stands apart as a const that carries its text.
  EXPECT_NE(hash.find(R"("$defs":{"HashAlgorithm":{"oneOf":[{"enum":["md5","sha1","sha256","sha384","sha512"],)"
                      R"("type":"string"},{"const":"crc32","description":"A checksum, not a hash: it has no HMAC form )"
                      R"(and is skipped when a key is given.","type":"string"}]}})"),
            std::string::npos)
      << hash;
  // Here null is added to the array's own type list, and the reference stays inside items, so a
  // list may be null but its elements may not.
  EXPECT_NE(hash.find(R"("algorithms":{"description":"Any of md5, sha1, sha256, sha384, sha512, crc32. Default )"
                      R"(sha256.","items":{"$ref":"#/$defs/HashAlgorithm"},"type":["array","null"]})"),
            std::string::npos)
      << hash;
  // Defaults: a "default" keyword only where the records carry one.
  EXPECT_NE(schema<ListFilesArgs>().find(R"("folder":{"description":"A shared folder or a folder inside one. Omit )"
                                         R"(to list every shared folder.","type":["string","null"]})"),
            std::string::npos);
  // The next few lines cover the kinds of default in turn: null, an empty string, an empty list
  // and false.
  EXPECT_NE(schema<NotesFolderArg>().find(R"("folder":{"default":null,)"), std::string::npos);
  EXPECT_NE(schema<ServiceArg>().find(R"("service":{"default":"",)"), std::string::npos);
  EXPECT_NE(schema<SecretRunArgs>().find(R"("args":{"default":[],)"), std::string::npos);
  // args is missing from the list because it has a default. The names are not sorted as object
  // keys are: program comes before env.
  EXPECT_NE(schema<SecretRunArgs>().find(R"("required":["program","env"])"), std::string::npos);
  EXPECT_NE(schema<ConnectionsArgs>().find(R"("resolve_names":{"default":false,)"), std::string::npos);
  // The quote inside the description appears escaped, since the dumped schema is itself JSON text.
  EXPECT_NE(schema<PasswordArgs>().find(R"("Leave out 0 O 1 l I | ` ' \".")"), std::string::npos);
  // The search includes the quotes and the colon so that it finds the keyword and not the word in
  // a description.
  EXPECT_EQ(schema<CalendarEventsArgs>().find("\"default\":"), std::string::npos);
  EXPECT_EQ(schema<ApiRunArgs>().find("\"required\""), std::string::npos);
  // Asking twice for the same record must give the same text.
  EXPECT_EQ(schema<ApiPathArg>(), schema<ApiPathArg>());
  // These records hold a list of headers, which is a nested record and so needs a definition.
  for (const auto& s : {schema<ApiUpdateArgs>(), schema<ApiCreateArgs>()})
    EXPECT_NE(s.find("$defs"), std::string::npos);
  // Maps and lists of plain strings are written in place, so these records need no definitions.
  for (const auto& s : {schema<ApiSendArgs>(), schema<ApiEnvSetArgs>(), schema<SecretAskArgs>()})
    EXPECT_EQ(s.find("$defs"), std::string::npos);
}

TEST(ToolRecords, ReadingFailures) {
  // The expected text stands first and the reader's own text second. Both are filled in while the
  // table is built, before the first comparison.
  struct Case {
    std::string message;
    std::string got;
  };
  // Two wordings recur. "invalid type" means the wrong kind of JSON, such as 1.5 for a u64, while
  // "invalid value" means the right kind out of range, such as -1 for a u64 or 2147483648, one
  // past the largest i32. A field with a default still refuses null unless its type allows it. A
  // choice is either its exact lower-case name or an object with that name as its single key and
  // null as the value, so an empty object and one with two keys fail alike.
  const std::vector<Case> cases = {
      {"invalid type: integer `0`, expected a string", error<ApiSendArgs>(R"({"path":"a.http","request":0})")},
      {"invalid type: null, expected a boolean", error<ApiRunArgs>(R"({"stop_on_failure":null})")},
      {"invalid value: integer `-1`, expected u64", error<ApiRunArgs>(R"({"delay_ms":-1})")},
      {"invalid type: floating point `1.5`, expected u64", error<ApiRunArgs>(R"({"delay_ms":1.5})")},
      {"invalid value: integer `-5`, expected usize", error<ApiHistoryArgs>(R"({"path":"a","limit":-5})")},
      {"invalid type: integer `1`, expected a string",
       error<ApiEnvCreateArgs>(R"({"name":"n","variables":{"baseUrl":1}})")},
      {"invalid type: string \"x\", expected a sequence", error<ApiEnvSetArgs>(R"({"environment":"e","remove":"x"})")},
      {"invalid type: sequence, expected a map", error<ApiEnvSetArgs>(R"({"environment":"e","set":["a"]})")},
      {"missing field `value`", error<ApiCreateArgs>(R"({"path":"p","headers":[{"name":"A"}]})")},
      {"invalid length 1, expected struct ApiHeader with 2 elements",
       error<ApiCreateArgs>(R"({"path":"p","headers":[["A"]]})")},
      {"invalid type: integer `5`, expected struct ApiHeader", error<ApiCreateArgs>(R"({"path":"p","headers":[5]})")},
      {"missing field `path`", error<ApiCreateArgs>(R"({"text":"GET https://x"})")},
      {"missing field `from`", error<ApiMoveArgs>(R"({"to":"b"})")},
      {"missing field `path`", error<ApiCurlArgs>(R"({"curl":"curl x"})")},
      {"missing field `program`", error<SecretRunArgs>(R"({})")},
      {"missing field `env`", error<SecretRunArgs>(R"({"program":"psql"})")},
      {"invalid type: null, expected a sequence", error<SecretRunArgs>(R"({"program":"p","env":[],"args":null})")},
      {"invalid type: null, expected a string", error<SecretPathArg>(R"({"path":null})")},
      {"invalid type: null, expected a string", error<ServiceArg>(R"({"service":null})")},
      {"invalid value: integer `2147483648`, expected i32",
       error<ListObjectsArgs>(R"({"bucket":"b","max_keys":2147483648})")},
      {"invalid type: string \"x\", expected a boolean", error<UpdateEventArgs>(R"({"id":"1","all_day":"x"})")},
      {"invalid type: null, expected a string", error<AddEventArgs>(R"({"title":"t","start_date":null})")},
      {"invalid value: integer `70000`, expected u16", error<TcpArgs>(R"({"host":"h","port":70000})")},
      {"invalid type: string \"443\", expected u16", error<TcpArgs>(R"({"host":"h","port":"443"})")},
      {"invalid type: null, expected a boolean", error<DiskScanArgs>(R"({"path":"/","full":null})")},
      // The choice types.
      {"unknown variant `First`, expected one of `none`, `first`, `random`",
       error<PassphraseArgs>(R"({"capitals":"First"})")},
      {"invalid value: map, expected map with a single key", error<PassphraseArgs>(R"({"number":{}})")},
      {"invalid value: map, expected map with a single key",
       error<PassphraseArgs>(R"({"number":{"end":null,"none":null}})")},
      {"invalid type: integer `1`, expected unit", error<PassphraseArgs>(R"({"symbol":{"end":1}})")},
      {"invalid type: integer `3`, expected string or map", error<PassphraseArgs>(R"({"symbol":3})")},
      {"invalid type: null, expected string or map", error<HashArgs>(R"({"path":"p","algorithms":[null]})")},
      {"unknown variant `SHA256`, expected one of `md5`, `sha1`, `sha256`, `sha384`, `sha512`, `crc32`",
       error<HashArgs>(R"({"path":"p","algorithms":["SHA256"]})")},
      {"invalid type: string \"sha256\", expected a sequence",
       error<HashArgs>(R"({"path":"p","algorithms":"sha256"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.message);
}

TEST(ToolRecords, ReadingsThatPass) {
  // Three spellings in one text: a choice as a single-key object, a choice as a bare name, and
  // null for a field left unset.
  auto passphrase = read<PassphraseArgs>(R"({"capitals":{"first":null},"number":"anywhere","symbol":null})");
  ASSERT_TRUE(passphrase.ok());
  EXPECT_EQ(passphrase->capitals, vault::Capitals::First);
  EXPECT_EQ(passphrase->number, vault::Place::Anywhere);
  EXPECT_FALSE(passphrase->symbol);
  auto hash = read<HashArgs>(R"({"path":"p","algorithms":["crc32",{"md5":null}]})");
  ASSERT_TRUE(hash.ok());
  // Both spellings may be mixed in one list, and the order given is kept.
  EXPECT_EQ(*hash->algorithms,
            (std::vector<nettools::HashAlgorithm>{nettools::HashAlgorithm::Crc32, nettools::HashAlgorithm::Md5}));
  // An empty string and null mean different things in an update: "" is a value that was given,
  // while null reads as not given.
  auto update = read<UpdateEventArgs>(R"({"id":"1","start_time":"","all_day":null})");
  ASSERT_TRUE(update.ok());
  EXPECT_EQ(update->start_time, std::optional<std::string>(""));
  EXPECT_FALSE(update->all_day);
  // The reader checks that the number fits an i32 and nothing more, so -5 passes here. The missing
  // service becomes an empty string, not an unset value.
  auto objects = read<ListObjectsArgs>(R"({"bucket":"b","max_keys":-5})");
  ASSERT_TRUE(objects.ok());
  EXPECT_EQ(objects->service, "");
  EXPECT_EQ(objects->max_keys, -5);
  // The secret reference in env is plain text to the reader and needs no lookup to pass.
  auto run = read<SecretRunArgs>(R"({"program":"psql","env":["A={{secret:/db#pw}}"]})");
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->args.empty());
  EXPECT_TRUE(read<DnsArgs>(R"({"domain":"x","type":"MX"})").ok());
  // These records have no required field, so an empty object is a complete set of arguments.
  EXPECT_TRUE(read<CalendarEventsArgs>("{}").ok());
  EXPECT_TRUE(read<DiskUsageArgs>("{}").ok());
}

TEST(ToolRecords, WindowForms) {
  // The text "0" stays a string. The integer 0 for the same field is refused, as the failure cases
  // show.
  EXPECT_EQ(window<ApiSendArgs>(R"({"path":"a.http","request":"0"})"),
            R"({"environment":null,"path":"a.http","request":"0"})");
  // A field that was not given is written as null, but one with a default shows that default, so
  // stop_on_failure is false.
  EXPECT_EQ(window<ApiRunArgs>("{}"), R"({"delay_ms":null,"environment":null,"folder":null,"stop_on_failure":false})");
  EXPECT_EQ(window<ApiHistoryArgs>(R"({"path":"a","limit":100})"), R"({"limit":100,"path":"a","request":null})");
  // An empty map stays {}, unlike a missing one, which would be null, so the window can tell the
  // two apart.
  EXPECT_EQ(window<ApiEnvCreateArgs>(R"({"name":"n","variables":{}})"),
            R"({"copy_from":null,"name":"n","variables":{}})");
  // Map entries come out sorted by key, whatever order they were given in.
  EXPECT_EQ(window<ApiEnvSetArgs>(R"({"environment":"e","set":{"b":"2","a":"1"}})"),
            R"({"environment":"e","remove":null,"set":{"a":"1","b":"2"}})");
  // A header given by position is written with its field names, so the window sees one shape for
  // both spellings.
  EXPECT_EQ(window<ApiCreateArgs>(R"({"path":"p","headers":[["Accept","text/plain"]]})"),
            R"({"body":null,"headers":[{"name":"Accept","value":"text/plain"}],"method":null,"name":null,)"
            R"("path":"p","text":null,"url":null})");
  EXPECT_EQ(window<ApiUpdateArgs>(R"({"path":"p"})"),
            R"({"add":false,"body":null,"headers":null,"method":null,"name":null,"path":"p","pre_script":null,)"
            R"("request":null,"script":null,"url":null})");
  EXPECT_EQ(window<SecretAskArgs>(R"({"path":"/gh"})"), R"({"field":null,"path":"/gh","reason":null})");
  EXPECT_EQ(window<SecretListArgs>("{}"), R"({"folder":null,"query":null})");
  // The form carries no record name, so two records with the same single field give the same text.
  EXPECT_EQ(window<SecretPathArg>(R"({"path":""})"), window<ApiPathArg>(R"({"path":""})"));
  // The input has to before from, and the form puts them in key order.
  EXPECT_EQ(window<ApiMoveArgs>(R"({"to":"b","from":"a"})"), R"({"from":"a","to":"b"})");
}

}  // namespace
}  // namespace fw::mcp
