// decode_jwt and cidr_info as agents get them, the result text rules, and
// the call wrapper's activity entry.
#include "mcp/tools/helper_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "appdb/app_database.hpp"
#include "appdb/kv_store_service.hpp"
#include "base/utf8.hpp"
#include "mcp/activity_log.hpp"
#include "mcp/base64url.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;

// The signature goes in as it stands, unencoded, since nothing here checks it. Passing "" still
// gives a token of three parts, the last one empty after its dot.
std::string jwt(const json& header, const json& payload, std::string signature = "sig") {
  return base64url_encode(header.dump()) + "." + base64url_encode(payload.dump()) + "." + signature;
}

// Covers one token with all three time claims: whitespace around it is ignored, both JSON parts
// come back whole, and each claim becomes a UTC text. An exp of 0 is the start of 1970, so the
// token counts as expired; 0 must not be taken for a missing claim.
TEST(DecodeJwt, DecodesHeaderPayloadAndTimes) {
  const json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const json payload = {{"sub", "u1"}, {"iat", 1700000000}, {"exp", 0}, {"nbf", 4102444800LL}};
  auto decoded = decode_jwt_text("  \n" + jwt(header, payload) + "\r\n ");
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  EXPECT_EQ((*decoded)["header"], header);
  EXPECT_EQ((*decoded)["payload"], payload);
  EXPECT_EQ((*decoded)["times"]["iat"], "2023-11-14T22:13:20+00:00");
  EXPECT_EQ((*decoded)["times"]["exp"], "1970-01-01T00:00:00+00:00");
  EXPECT_EQ((*decoded)["times"]["nbf"], "2100-01-01T00:00:00+00:00");
  EXPECT_EQ((*decoded)["expired"], true);
  EXPECT_EQ((*decoded)["signature_verified"], false);
  EXPECT_EQ((*decoded)["note"], "Decoded only; the signature was not checked.");
}

// Only a claim that is an integer within the signed 64-bit range counts. Without such an exp,
// expired is null rather than false, so "unknown" stays apart from "still valid".
TEST(DecodeJwt, TimesAndExpiryFollowTheIntegerRule) {
  struct Case {
    json payload;
    const char* times;
    json expired;
  };
  // An array payload has no claims at all. 1.5e9 is a floating-point number although its value is
  // whole, and 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so both
  // are passed over. An iat of -86400 is valid and lands one day before 1970.
  const Case cases[] = {
      {json::array({1, 2}), "{}", nullptr},
      {{{"exp", 1.5e9}}, "{}", nullptr},
      {{{"exp", 9223372036854775808ULL}}, "{}", nullptr},
      {{{"exp", 4102444800LL}}, R"({"exp":"2100-01-01T00:00:00+00:00"})", false},
      {{{"iat", -86400}}, R"({"iat":"1969-12-31T00:00:00+00:00"})", nullptr},
      // An exp no calendar can hold still decides expiry.
      {{{"exp", 9223372036854775807LL}}, "{}", false},
      {{{"exp", "soon"}, {"nbf", true}}, "{}", nullptr},
  };
  for (const auto& c : cases) {
    auto decoded = decode_jwt_text(jwt({{"alg", "none"}}, c.payload, ""));
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    // Comparing the dumped text tells an empty object, which dumps as {}, from a missing value,
    // which would dump as null.
    EXPECT_EQ((*decoded)["times"].dump(), c.times) << c.payload;
    EXPECT_EQ((*decoded)["expired"], c.expired) << c.payload;
  }
}

// The number of parts is checked first, then the Base64url, then the JSON. In most rows the header
// is good, so the error comes from the payload; the last row swaps them to make the header fail.
TEST(DecodeJwt, RefusesMalformedTokens) {
  const std::string header = base64url_encode(R"({"alg":"none"})");
  struct Case {
    std::string token;
    std::string error;
  };
  // The symbol is the character's code and the offset counts from 0 within its own part: in "ab+c"
  // the + is code 43 at offset 2. Five symbols can't end on a whole byte. Three symbols carry 18
  // bits for 16 bits of data, so the last two must be zero, and K, value 10 or binary 001010,
  // leaves one set.
  const Case cases[] = {
      {"abc.def", "A JWT has three dot-separated parts."},
      {"a.b.c.d", "A JWT has three dot-separated parts."},
      {"", "A JWT has three dot-separated parts."},
      {header + ".ab+c.", "Not Base64url: Invalid symbol 43, offset 2."},
      {header + ".ab/c.", "Not Base64url: Invalid symbol 47, offset 2."},
      {header + ".abcde.", "Not Base64url: Invalid input length."},
      // "eyJ9" would be {"} with set bits after the last byte in "eyK".
      {header + ".eyK.", "Not Base64url: Invalid last symbol 75, offset 2."},
      {base64url_encode("nope") + "." + header + ".", "Not JSON: "},
  };
  // Only the start of each message is compared, because the JSON refusal goes on with the reason
  // and the place.
  for (const auto& c : cases) {
    auto decoded = decode_jwt_text(c.token);
    ASSERT_FALSE(decoded.ok()) << c.token;
    EXPECT_TRUE(decoded.message().starts_with(c.error)) << c.token << " → " << decoded.message();
  }
  // Padding is dropped before decoding.
  auto padded = decode_jwt_text(header + "==." + base64url_encode(R"({"a":1})") + "=.");
  // The padding is even the wrong length: the 14-byte header would take one = and gets two, the
  // 7-byte payload would take two and gets one. Both still decode.
  ASSERT_TRUE(padded.ok()) << padded.message();
  EXPECT_EQ((*padded)["payload"]["a"], 1);
}

// A header can carry a key id or other private text, so the refusal gives only the reason and the
// place. Columns count from 1: the stray x is byte 27, text of 24 bytes ends early at column 25,
// and "nope" fails at column 2, where the o breaks off a possible null.
TEST(DecodeJwt, AHeaderThatIsNotJsonNeverEchoesItsBytes) {
  const std::string payload = base64url_encode(R"({"a":1})");
  struct Case {
    std::string header;
    std::string error;
  } cases[] = {
      {R"({"kid":"secret-kid-1234", x})",
       "Not JSON: invalid literal, expected string literal at line 1, column 27. Check that the whole token was "
       "copied."},
      {R"({"kid":"secret-kid-1234")",
       "Not JSON: unexpected end of input, expected '}' at line 1, column 25. Check that the whole token was copied."},
      {"nope", "Not JSON: invalid literal at line 1, column 2. Check that the whole token was copied."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_jwt_text(base64url_encode(c.header) + "." + payload + ".");
    ASSERT_FALSE(decoded.ok()) << c.header;
    EXPECT_EQ(decoded.message(), c.error) << c.header;
    EXPECT_EQ(decoded.message().find("secret-kid"), std::string::npos);
    EXPECT_TRUE(fw::test::is_plain_sentence(decoded.message()));
  }
}

// IPv4 and IPv6 answers have different keys. IPv4 counts are JSON numbers; IPv6 counts are
// strings, since a /64 already holds 2^64 addresses, one more than an unsigned 64-bit integer can,
// and ::/0 is written as "2^128".
TEST(CidrSummary, SummarisesNetworks) {
  struct Case {
    const char* cidr;
    const char* answer;
  };
  const Case cases[] = {
      {"10.1.2.3/16",
       R"({"addresses":65536,"broadcast":"10.1.255.255","first_host":"10.1.0.1","input_was_network_address":false,)"
       R"("last_host":"10.1.255.254","netmask":"255.255.0.0","network":"10.1.0.0/16","usable_hosts":65534,)"
       R"("wildcard":"0.0.255.255"})"},
      {"192.168.1.4/31",
       R"({"addresses":2,"broadcast":"192.168.1.5","first_host":"192.168.1.4","input_was_network_address":true,)"
       R"("last_host":"192.168.1.5","netmask":"255.255.255.254","network":"192.168.1.4/31","usable_hosts":2,)"
       R"("wildcard":"0.0.0.1"})"},
      {"192.168.1.4/32",
       R"({"addresses":1,"broadcast":"192.168.1.4","first_host":"192.168.1.4","input_was_network_address":true,)"
       R"("last_host":"192.168.1.4","netmask":"255.255.255.255","network":"192.168.1.4/32","usable_hosts":1,)"
       R"("wildcard":"0.0.0.0"})"},
      {" 0.0.0.0/+0\n",
       R"({"addresses":4294967296,"broadcast":"255.255.255.255","first_host":"0.0.0.1",)"
       R"("input_was_network_address":true,"last_host":"255.255.255.254","netmask":"0.0.0.0","network":"0.0.0.0/0",)"
       R"("usable_hosts":4294967294,"wildcard":"255.255.255.255"})"},
      {"2001:db8::1/64", R"({"addresses":"18446744073709551616","first_address":"2001:db8::","last_address":)"
                         R"("2001:db8::ffff:ffff:ffff:ffff","network":"2001:db8::/64"})"},
      {"::/0", R"({"addresses":"2^128","first_address":"::","last_address":)"
               R"("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff","network":"::/0"})"},
      {"2001:DB8:0:1:0:0:0:5/128", R"({"addresses":"1","first_address":"2001:db8:0:1::5","last_address":)"
                                   R"("2001:db8:0:1::5","network":"2001:db8:0:1::5/128"})"},
      {"::ffff:10.0.0.1/120", R"({"addresses":"256","first_address":"::ffff:10.0.0.0","last_address":)"
                              R"("::ffff:10.0.0.255","network":"::ffff:10.0.0.0/120"})"},
  };
  for (const auto& c : cases) {
    auto summary = cidr_summary(c.cidr);
    ASSERT_TRUE(summary.ok()) << c.cidr << ": " << summary.message();
    // The whole text is compared, so an added key, or a count that changes from number to string,
    // fails here.
    EXPECT_EQ(summary->dump(), c.answer) << c.cidr;
  }
}

TEST(CidrSummary, RefusesWithTheFixedSentences) {
  struct Case {
    const char* cidr;
    const char* error;
  };
  // A prefix that parses but is too large gets the range sentence, as 33 does; 4294967296 is 2^32,
  // too big for 32 bits, and is reported as no number. "8/8" counts as one bad prefix. A space
  // before the slash, a leading zero and a zone such as %eth0 all make the address invalid.
  const Case cases[] = {
      {"10.0.0.0", "Expected address/prefix, e.g. 10.0.0.0/16."},
      {"10.0.0.0/33", "An IPv4 prefix is 0\u201332."},
      {"::/129", "An IPv6 prefix is 0\u2013128."},
      {"10.0.0.0/ab", "The prefix length is not a number."},
      {"10.0.0.0/", "The prefix length is not a number."},
      {"10.0.0.0/-1", "The prefix length is not a number."},
      {"10.0.0.0/8/8", "The prefix length is not a number."},
      {"10.0.0.0/4294967296", "The prefix length is not a number."},
      {"10.0.0.0 /8", "invalid IP address syntax"},
      {"10.0.0/8", "invalid IP address syntax"},
      {"010.0.0.0/8", "invalid IP address syntax"},
      {"fe80::1%eth0/64", "invalid IP address syntax"},
      {"example/8", "invalid IP address syntax"},
  };
  for (const auto& c : cases) {
    auto summary = cidr_summary(c.cidr);
    ASSERT_FALSE(summary.ok()) << c.cidr;
    EXPECT_EQ(summary.message(), c.error) << c.cidr;
  }
}

TEST(ResultText, WritesIndentedJsonAndTruncatesByCharacter) {
  // The plain json type sorts its keys, so z comes out last. NAN has no JSON form and becomes
  // null, empty containers stay on one line, and neither the slash nor é is escaped.
  json value = {{"z", 1}, {"a", json::array()}, {"m", {{"x", "/é"}}}, {"e", json::object()}, {"n", NAN}};
  auto text = result_json(value);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"a\": [],\n  \"e\": {},\n  \"m\": {\n    \"x\": \"/é\"\n  },\n  \"n\": null,\n  \"z\": 1\n}");

  // An ordered value keeps the order in which its keys were set, so z stays before a.
  nlohmann::ordered_json typed;
  typed["z"] = 1;
  typed["a"] = 2;
  EXPECT_EQ(*result_json(typed), "{\n  \"z\": 1,\n  \"a\": 2\n}");

  EXPECT_EQ(truncate_output(std::string(kOutputCharLimit, 'x')).size(), kOutputCharLimit);
  std::string longer = truncate_output(std::string(kOutputCharLimit + 1, 'x'));
  // The marker comes on top of the limit: a line break, the ellipsis, a space and 18 characters in
  // brackets make 21. Counting characters matters here, as the ellipsis alone takes three bytes.
  EXPECT_EQ(utf8_char_count(longer), kOutputCharLimit + 21);
  EXPECT_TRUE(longer.ends_with("x\n\u2026 (output truncated)"));

  // The 100,000th character is four bytes long: cut after it, never inside.
  std::string wide = std::string(kOutputCharLimit - 1, 'x') + "\U0001F600" + "yz";
  std::string cut = truncate_output(wide);
  EXPECT_EQ(cut, std::string(kOutputCharLimit - 1, 'x') + "\U0001F600" + std::string(kTruncationMarker));

  // The byte 0xff can't occur in UTF-8. The failure must come back as an error result with a fixed
  // sentence, not as an exception from the JSON library.
  auto invalid = result_json(json(std::string("\xff")));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.message(), "The result holds text that is not valid UTF-8.");
}

// The entries the window would see, in the order they arrive.
class EventLog : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    if (event == "mcp-log") entries.push_back(payload);
  }
  // Public so that a test can hold it while reading entries, as emit does while adding to them.
  std::mutex mutex;
  std::vector<nlohmann::ordered_json> entries;
};

// The result has two layers: a RouteError when the arguments can't be read, otherwise a
// ToolOutcome, which can itself be a failure reported by the tool.
RouteResult call(const Tool& tool, McpServer& server, const json& args) {
  RequestContext context;
  return tool.route(server, args, context);
}

// Four calls leave three entries: a success, a failure inside the tool and a token decode, while
// the call with unreadable arguments leaves none. The exact counts hold only if nothing else has
// logged to this app or its database before.
TEST(ToolCall, WritesOneActivityEntryPerFinishedCall) {
  App& app = test::headless_app();
  auto events = std::make_shared<EventLog>();
  app.add_event_sink(events);
  auto server = make_mcp_server(&app, McpConfig{});
  auto catalog = build_tool_catalog();
  ASSERT_TRUE(catalog.ok());
  const Tool* cidr = catalog->find("cidr_info");
  const Tool* jwt_tool = catalog->find("decode_jwt");
  ASSERT_TRUE(cidr && jwt_tool);

  auto ok = call(*cidr, *server, {{"cidr", "10.0.0.0/8"}});
  ASSERT_TRUE(std::holds_alternative<ToolOutcome>(ok));
  const auto& ok_outcome = std::get<ToolOutcome>(ok);
  ASSERT_TRUE(ok_outcome.ok());
  auto bad = call(*cidr, *server, {{"cidr", "10.0.0.0"}});
  ASSERT_FALSE(std::get<ToolOutcome>(bad).ok());
  // A token never reaches the log: the summary is empty.
  auto token = call(*jwt_tool, *server, {{"text", jwt({{"alg", "none"}}, {{"sub", "x"}})}});
  ASSERT_TRUE(std::get<ToolOutcome>(token).ok());
  // Arguments that do not read are refused before the tool runs: no entry.
  auto unread = call(*cidr, *server, {{"cidr", 5}});
  ASSERT_TRUE(std::holds_alternative<RouteError>(unread));
  // This is the JSON-RPC code for invalid params.
  EXPECT_EQ(std::get<RouteError>(unread).code, -32602);
  EXPECT_EQ(std::get<RouteError>(unread).message,
            "failed to deserialize parameters: invalid type: integer `5`, expected a string");

  std::lock_guard lock(events->mutex);
  ASSERT_EQ(events->entries.size(), 3u);
  const auto& first = events->entries[0];
  EXPECT_TRUE(first.dump().starts_with(R"({"atMs":)"));
  EXPECT_EQ(first["tool"], "cidr_info");
  EXPECT_EQ(first["summary"], "10.0.0.0/8");
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["detail"], std::to_string(utf8_char_count(*ok_outcome)) + " characters returned");
  EXPECT_EQ(first["approval"], false);
  EXPECT_EQ(first["full"], "");
  EXPECT_EQ(first["secrets"], nlohmann::ordered_json::array());
  // The bound is a moment in November 2023 in milliseconds, so a time written in seconds, about a
  // thousand times smaller, would fail.
  EXPECT_GT(first["atMs"].get<uint64_t>(), 1700000000000ULL);
  EXPECT_EQ(events->entries[1]["ok"], false);
  EXPECT_EQ(events->entries[1]["detail"], "Expected address/prefix, e.g. 10.0.0.0/16.");
  EXPECT_EQ(events->entries[2]["tool"], "decode_jwt");
  EXPECT_EQ(events->entries[2]["summary"], "");

  // The same entries are in memory and stored, oldest first in memory.
  auto& state = app.state().get<McpState>();
  {
    std::vector<McpLogEntry> log = state.log_entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front().tool, "cidr_info");
  }
  auto db = app.state().shared<appdb::AppDatabase>();
  auto db_lock = db->lock();
  ASSERT_TRUE(db_lock.ok());
  auto rows =
      appdb::kv_list_history(db_lock->connection(), kActivityNamespace, kActivityKey, std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  // The stored rows come newest first, unlike the log in memory, so back() is the first call.
  auto stored = json::parse(rows->back().value);
  // Checked on the raw text, because parsing into the sorted json type loses the stored key order.
  EXPECT_EQ(rows->back().value.substr(0, 8), R"({"atMs":)");
  auto entry = fw::json::decode<McpLogEntry>(stored);
  EXPECT_EQ(entry.tool, "cidr_info");
  EXPECT_TRUE(entry.ok);
}

// Only McpState is managed here, so logging has to work with no database to write to. After 1,001
// entries the first has been dropped, which leaves 2 to 1001.
TEST(ActivityLog, MemoryKeepsTheNewestThousandWithoutADatabase) {
  App app;
  app.state().manage(std::make_shared<McpState>());
  for (uint64_t i = 1; i <= 1001; ++i) {
    McpLogEntry entry;
    entry.at_ms = i;
    entry.tool = "probe";
    log_activity(app, entry);
  }
  auto& state = app.state().get<McpState>();
  std::vector<McpLogEntry> log = state.log_entries();
  ASSERT_EQ(log.size(), 1000u);
  EXPECT_EQ(log.front().at_ms, 2u);
  EXPECT_EQ(log.back().at_ms, 1001u);
}

// Eight calls overlap on their own threads, and each must read back the text it set itself. The
// pause between setting and reading gives the others time to overwrite a value that was wrongly
// shared.
TEST(ToolCall, ContextValuesAreThePerCallOnes) {
  auto server = make_mcp_server(nullptr, McpConfig{});
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      (void)logged_tool_call(*server, "probe", "", [&] {
        set_call_full("call " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen[i] = current_tool_call()->full;
        return ToolOutcome(std::string("done"));
      });
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], "call " + std::to_string(i));
  // This thread made no call of its own, so it has no current one.
  EXPECT_EQ(current_tool_call(), nullptr);
}

TEST(ToolCatalog, GroupsFilterTheRouter) {
  struct Case {
    std::vector<std::string> groups;
    std::vector<std::string> disabled;
    std::vector<std::string> tools;
  };
  // Group names match by exact case, no groups means no tools, and a disabled name that doesn't
  // exist is ignored. The names are expected in alphabetical order.
  const Case cases[] = {
      {{"helpers"},
       {},
       {"cidr_info", "decode_certificate", "decode_jwt", "decode_keystore", "generate_passphrase",
        "generate_password"}},
      {{"helpers"},
       {"decode_jwt", "decode_keystore", "generate_passphrase", "generate_password"},
       {"cidr_info", "decode_certificate"}},
      {{}, {}, {}},
      {{"Helpers"}, {}, {}},
      {{"secrets"}, {"secret_read", "nothing_here"}, {"secret_ask", "secret_list", "secret_run"}},
  };
  for (const auto& c : cases) {
    McpConfig config;
    config.groups = c.groups;
    config.disabled_tools = c.disabled;
    auto router = build_tool_router(*make_mcp_server(nullptr, config));
    ASSERT_TRUE(router.ok());
    EXPECT_EQ(router->names(), c.tools);
  }
  // Every group but api: the whole catalogue without the api tools.
  McpConfig config;
  config.groups = {"data", "system", "helpers", "storage", "workspace", "secrets"};
  // Built from the catalogue itself, so a new tool in a listed group needs no change here, while
  // one in a new group fails until that group is added above.
  std::vector<std::string> expected;
  for (const auto& name : build_tool_catalog()->names())
    if (tool_group(name) != "api") expected.push_back(name);
  EXPECT_EQ(build_tool_router(*make_mcp_server(nullptr, config))->names(), expected);
}

TEST(ToolCatalog, GroupsFollowTheName) {
  struct Case {
    const char* name;
    const char* group;
  };
  // For api and secret the underscore is part of the prefix: "api_" belongs to api, but "api"
  // alone doesn't. Names that match nothing, including the empty one and those differing in case,
  // fall back to workspace.
  const Case cases[] = {
      {"hash_file", "data"},
      {"list_shared_folders", "data"},
      {"network_connections", "system"},
      {"decode_keystore", "helpers"},
      {"storage_list_objects", "storage"},
      {"api_send", "api"},
      {"api_", "api"},
      {"api", "workspace"},
      {"secret_run", "secrets"},
      {"secret_", "secrets"},
      {"secret", "workspace"},
      {"notes_read", "workspace"},
      {"calendar_list", "workspace"},
      {"Hash_file", "workspace"},
      {"", "workspace"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_group(c.name), c.group) << c.name;
  EXPECT_EQ(asks_in_app("api_run"), "Approve once when any request is not GET or HEAD");
  EXPECT_FALSE(asks_in_app("cidr_info").has_value());
}

}  // namespace
}  // namespace fw::mcp
