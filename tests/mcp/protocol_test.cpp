// MCP request handling: version agreement, the `_meta` rules, the answer to
// each method and the tool list and calls over a session's router.
#include "mcp/protocol.hpp"

#include <gtest/gtest.h>

#include "mcp/tools/call.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Metadata of a complete 2026-07-28 request. Both fields are needed: with the version alone,
// `tools/list` answers -32602 and names clientCapabilities, as a row of the methods table shows.
const json kMeta26 = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                      {"io.modelcontextprotocol/clientCapabilities", json::object()}};

// Runs each test against a fresh handler and session, calling the handler directly with no
// transport between. What one request leaves in the session, such as `agreed_version` and
// `requires_meta`, is there for the next, so the order of calls within a test matters.
class Protocol : public ::testing::Test {
 protected:
  void SetUp() override { use_groups({"helpers"}); }

  // Replaces the session together with the handler, so a test that calls this midway has to
  // initialize again before it sends requests without `_meta`. The function returns void because
  // ASSERT_TRUE leaves it with a plain return.
  void use_groups(std::vector<std::string> groups, std::vector<std::string> disabled = {}) {
    McpConfig config;
    config.groups = std::move(groups);
    config.disabled_tools = std::move(disabled);
    auto made = new_session_handler(make_mcp_server(nullptr, config));
    // Checked before `*made` is read, as there is no handler to take after a failure.
    ASSERT_TRUE(made.ok());
    handler = *made;
    session = std::make_unique<SessionData>();
  }

  // The default `nullptr` becomes a JSON null, which stands for a request without params. The
  // context is new for each request; only the session carries over.
  RpcOutcome ask(std::string_view method, const json& params = nullptr) {
    RequestContext context;
    return handler->handle_mcp_request(*session, method, params, context);
  }

  // The answer as text: the result, or "error {code} {message}" and the data.
  std::string answer(std::string_view method, const json& params = nullptr) {
    // Kept in a local because the pointer and the reference taken below point into it.
    RpcOutcome outcome = ask(method, params);
    // An ordered_json dumps its members in insertion order, so comparing this text also pins the
    // order of the members.
    if (auto* result = std::get_if<ordered_json>(&outcome)) return result->dump();
    // Throws std::bad_variant_access, which fails the test, if the outcome is neither a result nor
    // an RpcError.
    const auto& error = std::get<RpcError>(outcome);
    std::string text = "error " + std::to_string(error.code) + " " + error.message;
    if (error.data) text += " " + error.data->dump();
    return text;
  }

  // Drops the answer, so a refused initialize shows only in the checks that follow it.
  void initialize(const char* version = "2025-11-25") {
    answer("initialize", {{"protocolVersion", version}, {"capabilities", json::object()}});
  }

  std::shared_ptr<McpSessionHandler> handler;
  std::unique_ptr<SessionData> session;
};

TEST_F(Protocol, InitializeAgreesOnAVersion) {
  struct Case {
    // A json and not a string, so that the number 5 can be asked for as well.
    json asked;
    const char* agreed;
  };
  // The three older versions are agreed as asked. Anything else gets 2025-11-25, and so does
  // 2026-07-28, although requests may name that version in their `_meta`.
  const Case cases[] = {{"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"},
                        {"2025-03-26", "2025-03-26"}, {"2026-07-28", "2025-11-25"},
                        {"2099-01-01", "2025-11-25"}, {"2025-01-01", "2025-11-25"},
                        {"1.0", "2025-11-25"},        {5, "2025-11-25"}};
  for (const auto& c : cases) {
    // Five cases in a row expect 2025-11-25; in a shared session a value left by the case before
    // could pass for the new one.
    session = std::make_unique<SessionData>();
    auto outcome = ask("initialize", {{"protocolVersion", c.asked}});
    const auto& info = std::get<ordered_json>(outcome);
    EXPECT_EQ(info["protocolVersion"], c.agreed) << c.asked;
    EXPECT_EQ(session->agreed_version, c.agreed);
  }
}

TEST_F(Protocol, ServerInformationIsExact) {
  std::string info = answer("initialize", {{"protocolVersion", "2025-11-25"}});
  // The instructions contain quotation marks, so they go through dump() to be quoted and escaped
  // as they are in the answer.
  EXPECT_EQ(info, R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{}},)"
                  R"("serverInfo":{"name":"fennowick","version":"0.1.0"},"instructions":)" +
                      json(std::string(kInstructions)).dump() + "}");
  // Counts bytes, not characters: the dash looked for below takes three bytes in UTF-8. An edit
  // that changes the length has to change this number too.
  EXPECT_EQ(kInstructions.size(), 1305u);
  EXPECT_TRUE(kInstructions.starts_with("Fennowick is a desktop toolbox running on the user's machine."));
  EXPECT_NE(kInstructions.find("shared \u2014 call list_shared_folders"), std::string_view::npos);
  EXPECT_NE(kInstructions.find("\"Please approve this in the Fennowick window.\""), std::string_view::npos);
  EXPECT_NE(kInstructions.find("Fennowick' API Client"), std::string_view::npos);
}

TEST_F(Protocol, MethodsAnswerAsTheTableSays) {
  initialize();
  struct Case {
    const char* method;
    json params;
    const char* answer;
  };
  // All rows share one initialized session. Without `_meta` the agreed version applies, except
  // that server/discover asks for metadata even then. With kMeta26 the same method can answer
  // differently: ping turns from {} into -32601, and lists gain resultType, ttlMs and cacheScope.
  // The last row lacks the capabilities too, yet gets -32022, so the version is judged before the
  // missing field.
  const Case cases[] = {
      {"ping", nullptr, "{}"},
      {"resources/list", nullptr, R"({"resources":[]})"},
      {"prompts/list", json::object(), R"({"prompts":[]})"},
      {"resources/templates/list", nullptr, R"({"resourceTemplates":[]})"},
      {"completion/complete", nullptr, R"({"completion":{"values":[]}})"},
      {"resources/read", nullptr, "error -32601 resources/read"},
      {"prompts/get", nullptr, "error -32601 prompts/get"},
      {"subscriptions/listen", nullptr, "error -32601 subscriptions/listen"},
      {"logging/setLevel", nullptr, "error -32601 logging/setLevel"},
      {"tasks/get", nullptr, "error -32601 tasks/get"},
      {"Tools/List", nullptr, "error -32601 Tools/List"},
      {"made/up", nullptr, "error -32601 made/up"},
      // New-version requests carry their metadata.
      {"ping", {{"_meta", kMeta26}}, "error -32601 ping"},
      {"resources/list",
       {{"_meta", kMeta26}},
       R"({"resultType":"complete","ttlMs":0,"cacheScope":"private","resources":[]})"},
      {"completion/complete", {{"_meta", kMeta26}}, R"({"resultType":"complete","completion":{"values":[]}})"},
      {"subscriptions/listen", {{"_meta", kMeta26}}, "error -32601 subscriptions/listen"},
      {"tools/list",
       {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}},
       "error -32602 request _meta is missing or has malformed required fields: "
       "io.modelcontextprotocol/clientCapabilities"},
      {"server/discover", nullptr,
       "error -32602 request _meta is missing or has malformed required fields: "
       "io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"},
      {"ping",
       {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2024-01-01"}}}},
       R"(error -32022 Unsupported protocol version {"requested":"2024-01-01","supported":)"
       R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.method, c.params), c.answer) << c.method << " " << c.params;
  // A request of an older version is not strict: unreadable capabilities pass.
  json older = {{"io.modelcontextprotocol/protocolVersion", "2025-11-25"},
                {"io.modelcontextprotocol/clientCapabilities", "none"}};
  EXPECT_TRUE(std::holds_alternative<ordered_json>(ask("tools/list", {{"_meta", older}})));
}

TEST_F(Protocol, DiscoverNamesTheServer) {
  initialize();
  // The session agreed on 2025-11-25, but the version in the request's own `_meta` decides how it
  // is answered.
  auto outcome = ask("server/discover", {{"_meta", kMeta26}});
  const auto& result = std::get<ordered_json>(outcome);
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  // Comparing the keys as a list checks their order as well as that there are no others.
  EXPECT_EQ(keys, (std::vector<std::string>{"resultType", "supportedVersions", "capabilities", "instructions", "ttlMs",
                                            "cacheScope", "_meta"}));
  EXPECT_EQ(result["_meta"].dump(), R"({"io.modelcontextprotocol/serverInfo":{"name":"fennowick","version":"0.1.0"}})");
  EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{}})");
}

TEST_F(Protocol, RequestsBeforeInitializeNeedTheirMetadata) {
  EXPECT_EQ(answer("ping"), "{}");
  EXPECT_EQ(answer("tools/list"),
            "error -32602 request _meta is missing or has malformed required fields: "
            "io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities");
  json unknown = {{"io.modelcontextprotocol/protocolVersion", "2020-01-01"},
                  {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  EXPECT_TRUE(answer("tools/list", {{"_meta", unknown}}).starts_with("error -32022 Unsupported protocol version"));
  // A refused version must leave the session as it was; only the accepted request below sets the
  // flag.
  EXPECT_FALSE(session->requires_meta);
  json old = {{"io.modelcontextprotocol/protocolVersion", "2025-06-18"},
              {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  // Metadata naming an older version is accepted, and the answer keeps the older form without
  // resultType.
  EXPECT_EQ(answer("resources/list", {{"_meta", old}}), R"({"resources":[]})");
  EXPECT_TRUE(session->requires_meta);
  // From then on every request is strict.
  EXPECT_TRUE(answer("resources/list").starts_with("error -32602 request _meta is missing"));
  // Ping goes at once while the session was never initialized.
  EXPECT_EQ(answer("ping"), "{}");
}

TEST_F(Protocol, ToolListIsSortedAndHintsAreThoseSet) {
  initialize();
  std::string listed = answer("tools/list", {{"cursor", "ignored"}});
  // `auto` makes a copy here, which is needed because the parsed document is a temporary that ends
  // with this statement.
  auto tools = json::parse(listed)["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"cidr_info", "decode_certificate", "decode_jwt", "decode_keystore",
                                             "generate_passphrase", "generate_password"}));
  // Compared as raw text, since parsing into json would sort the members and hide their order.
  EXPECT_TRUE(listed.starts_with(
      R"({"tools":[{"name":"cidr_info","description":"Network, netmask, broadcast, host range and address count )"
      R"(for an IPv4 or IPv6 CIDR.","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema",)"));
  // The closing braces are part of the match: the annotations hold these two hints and nothing
  // after them, and they end the tool's entry.
  EXPECT_NE(listed.find(R"("annotations":{"readOnlyHint":true,"openWorldHint":false}})"), std::string::npos);
  // Searches the whole list, so the word in a tool's description or schema would fail this too.
  EXPECT_EQ(listed.find("title"), std::string::npos);

  auto new_version = answer("tools/list", {{"_meta", kMeta26}});
  // The tool list is "public" where resources/list answers "private".
  EXPECT_TRUE(new_version.starts_with(R"({"resultType":"complete","ttlMs":0,"cacheScope":"public","tools":[)"));

  // With no group on, the list is empty and a call to a known tool fails just like a call to an
  // unknown one.
  use_groups({});
  initialize();
  EXPECT_EQ(answer("tools/list"), R"({"tools":[]})");
  EXPECT_EQ(answer("tools/call", {{"name", "cidr_info"}, {"arguments", {{"cidr", "10.0.0.0/8"}}}}),
            "error -32602 tool not found");
}

TEST_F(Protocol, ToolCallsAnswerOneTextItem) {
  initialize();
  struct Case {
    json params;
    const char* answer;
  };
  const Case cases[] = {
      {{{"name", "cidr_info"}, {"arguments", {{"cidr", "10.0.0.0/31"}}}},
       R"({"content":[{"type":"text","text":"{\n  \"addresses\": 2,\n  \"broadcast\": \"10.0.0.1\",\n  )"
       R"(\"first_host\": \"10.0.0.0\",\n  \"input_was_network_address\": true,\n  \"last_host\": \"10.0.0.1\",\n  )"
       R"(\"netmask\": \"255.255.255.254\",\n  \"network\": \"10.0.0.0/31\",\n  \"usable_hosts\": 2,\n  )"
       R"(\"wildcard\": \"0.0.0.1\"\n}"}],"isError":false})"},
      {{{"name", "cidr_info"}, {"arguments", {{"cidr", "nope"}}}},
       R"({"content":[{"type":"text","text":"Expected address/prefix, e.g. 10.0.0.0/16."}],"isError":true})"},
      {{{"name", "cidr_info"}},
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing field `cidr`"}],)"
       R"("isError":true})"},
      {{{"name", "cidr_info"}, {"arguments", nullptr}},
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing field `cidr`"}],)"
       R"("isError":true})"},
      {{{"name", "decode_jwt"}, {"arguments", {{"text", 5}}}},
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: invalid type: integer `5`, )"
       R"(expected a string"}],"isError":true})"},
      {{{"name", "CIDR_INFO"}, {"arguments", {{"cidr", "10.0.0.0/8"}}}}, "error -32602 tool not found"},
      {{{"name", "cidr_info"}, {"arguments", json::array()}},
       "error -32602 Invalid params: arguments must be an object"},
      {{{"name", "cidr_info"}, {"arguments", {{"cidr", "::/0"}}}, {"_meta", kMeta26}},
       R"({"resultType":"complete","content":[{"type":"text","text":"{\n  \"addresses\": \"2^128\",\n  )"
       R"(\"first_address\": \"::\",\n  \"last_address\": \"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff\",\n  )"
       R"(\"network\": \"::/0\"\n}"}],"isError":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer("tools/call", c.params), c.answer) << c.params;

  // Disabling one tool leaves the rest of its group working: decode_jwt still runs and itself
  // objects to "a.b", which has two parts.
  use_groups({"helpers"}, {"cidr_info"});
  initialize();
  EXPECT_EQ(answer("tools/call", {{"name", "cidr_info"}, {"arguments", {{"cidr", "10.0.0.0/8"}}}}),
            "error -32602 tool not found");
  EXPECT_TRUE(answer("tools/call", {{"name", "decode_jwt"}, {"arguments", {{"text", "a.b"}}}})
                  .find("A JWT has three dot-separated parts.") != std::string::npos);
}

}  // namespace
}  // namespace fw::mcp
