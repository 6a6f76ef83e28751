// The window's command-channel protocol, without a window: request paths,
// the invoke key, building invocations, routing, and how channel traffic is
// packed for the page.
#include "platform/ipc_protocol.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cctype>
#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "base/secret_memory.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "support/memory_scan.hpp"
#include "support/test_support.hpp"

namespace fw::shell {
namespace {

// Runs the functions that turn a request into a call and a reply into a script, mostly over tables
// of cases with exact expected output. On the way in, a path gives a command name or message
// number, make_invocation joins name, content type, body and headers, and route_invocation passes
// the result, with a responder attached, to a plugin host or a command table. On the way out, the
// script builders write a payload into the script or park it in a MessageStore, where take finds
// it by number. The tests build their own stores, apps and hosts; the counter g_calls is the only
// changing state at file scope.
TEST(IpcPaths, CommandNameIsDecodedFromTheInvokePathOnly) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  // The prefix counts only with its closing slash: "/ipc/" gives an empty name, while "/ipc" and
  // "/ipcx/kv_get" give none. An encoded slash stays part of the name, so "/ipc/a%2Fb" gives
  // "a/b".
  const Case cases[] = {
      {"/ipc/kv_get", "kv_get"},
      {"/ipc/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"/ipc/a%2Fb", "a/b"},
      {"/ipc/", ""},
      {"/ipc", std::nullopt},
      {"/ipcx/kv_get", std::nullopt},
      {"/ipc-message/3", std::nullopt},
      {"/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_from_path(c.path), c.name) << c.path;
}

TEST(IpcPaths, MessageNumberMustBeAPlainDecimal) {
  struct Case {
    const char* path;
    std::optional<uint64_t> id;
  };
  // 18446744073709551615 is the largest uint64_t, and one more must give no number rather than
  // wrap round to 0. A sign, a trailing letter or a lack of digits gives none either, so "7x" is
  // not taken for message 7.
  const Case cases[] = {
      {"/ipc-message/7", 7},
      {"/ipc-message/18446744073709551615", 18446744073709551615ull},
      {"/ipc-message/", std::nullopt},
      {"/ipc-message/7x", std::nullopt},
      {"/ipc-message/-1", std::nullopt},
      {"/ipc-message/18446744073709551616", std::nullopt},
      {"/ipc/7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(message_from_path(c.path), c.id) << c.path;
}

TEST(InvokeKey, IsFreshHexAndOnlyTheExactKeyMatches) {
  const std::string key = make_invoke_key();
  ASSERT_EQ(key.size(), 64u);
  // The cast is needed because isdigit is undefined for negative char values other than EOF.
  for (char c : key) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << key;
  EXPECT_NE(make_invoke_key(), key);

  std::string last_changed = key;
  // The new last character is '1' when the key ends in '0' and '0' otherwise, so it differs for
  // certain. A comparison that stops before the end would miss it.
  last_changed.back() = last_changed.back() == '0' ? '1' : '0';
  const std::string longer = key + "0";
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(key_matches(key, key));
  // These are a missing header, an empty one, one changed character, one too many, the first 63
  // alone and a changed letter case. The views point into the strings above, which must outlive
  // the loop.
  for (std::optional<std::string_view> wrong :
       {std::optional<std::string_view>(), std::optional<std::string_view>(""),
        std::optional<std::string_view>(last_changed), std::optional<std::string_view>(longer),
        std::optional<std::string_view>(std::string_view(key).substr(0, 63)), std::optional<std::string_view>(upper)}) {
    if (wrong && *wrong == key) continue;  // a key of digits only has no upper case
    EXPECT_FALSE(key_matches(key, wrong)) << (wrong ? std::string(*wrong) : "(none)");
  }
  // No key configured is never a match, not even for an empty header.
  EXPECT_FALSE(key_matches("", std::string_view("")));
}

TEST(MakeInvocation, ContentTypeChoosesBetweenJsonAndRawBytes) {
  // The explicit length keeps what follows the embedded NUL, which a plain C string would lose.
  // The 0xff byte is not valid UTF-8, so the body survives only if it is neither parsed nor
  // converted.
  const std::string bytes("a\0{\xff", 4);
  struct Case {
    const char* content_type;
    std::string body;
    bool raw;
    const char* json;  // expected arguments when not raw
  };
  // The type is matched in any letter case and without its parameters, and an empty type is read
  // as JSON. A JSON body that is empty or blank becomes an empty object, so a command without
  // arguments still gets a document.
  const Case cases[] = {
      {"application/octet-stream", bytes, true, nullptr},
      {"Application/Octet-Stream; charset=binary", bytes, true, nullptr},
      {"application/json", R"({"a":[1,"x"]})", false, R"({"a":[1,"x"]})"},
      {"application/json; charset=utf-8", R"({"a":1})", false, R"({"a":1})"},
      {"", R"({"a":1})", false, R"({"a":1})"},
      {"application/json", "", false, "{}"},
      {"application/json", " \n", false, "{}"},
  };
  for (const auto& c : cases) {
    auto inv = make_invocation("some_command", c.content_type, c.body, {});
    ASSERT_TRUE(inv.ok()) << c.content_type << ": " << inv.message();
    EXPECT_EQ(inv->name, "some_command");
    // A wrong kind has to end the test here, since std::get throws when the body holds the other
    // alternative.
    ASSERT_EQ(inv->is_raw(), c.raw) << c.content_type;
    if (c.raw) {
      EXPECT_EQ(std::get<std::string>(inv->body), c.body);
    } else {
      EXPECT_EQ(std::get<json::Document>(inv->body).value, Json::parse(c.json)) << c.content_type;
    }
  }
}

TEST(MakeInvocation, BadJsonIsASentenceNamingTheCommand) {
  auto inv = make_invocation("kv_get", "application/json", "{\"a\":", {});
  ASSERT_FALSE(inv.ok());
  EXPECT_NE(inv.message().find("kv_get"), std::string::npos) << inv.message();
}

// The call's JSON text is overwritten once it is parsed: a secret in the
// arguments lives on only in the document, which its command wipes.
TEST(MakeInvocation, TheParsedTextLeavesNoCopyOfASecretBehind) {
  test::MaskedSecret secret;
  {
    SecretString text;
    // With room reserved, the appends do not move the text to a bigger buffer, as long as the
    // secret and the JSON around it fit in 256 characters.
    text.reserve(256);
    text += R"({"request":{"headers":[["Authorization","Bearer )";
    // The plain value sits in an ordinary string for a moment and is wiped once appended;
    // otherwise the scan at the end would find the test's own copy.
    std::string value = secret.reveal();
    text += value;
    wipe(value);
    text += R"("]]}})";
    // The text as a transport hands it over, to the call from here on.
    std::string body(text.data(), text.size());
    auto inv = make_invocation("api_send", "application/json", std::move(body), {});
    ASSERT_TRUE(inv) << inv.message();
    json::wipe_strings(std::get<json::Document>(inv->body).value);
  }
  // The scan comes after the block, when text, body and inv are destroyed, so it also finds memory
  // that was released without being overwritten.
  EXPECT_FALSE(secret.in_process_memory());
}

TEST(MakeInvocation, HeadersPassExceptTheInvokeKey) {
  // The key's header appears twice, in different letter case and with another header between, so a
  // filter that is case-sensitive or removes just one match fails.
  Headers headers = {{"Content-Type", "application/octet-stream"},
                     {"fennowick-invoke-key", "secret"},
                     {"x-upload-session", "s1"},
                     {"FENNOWICK-INVOKE-KEY", "again"},
                     {"x-part-number", "2"}};
  auto inv = make_invocation("s3_upload_part", "application/octet-stream", "xyz", headers);
  ASSERT_TRUE(inv.ok());
  // The headers that stay keep their order and spelling, while find_header looks them up in any
  // letter case.
  Headers expected = {{"Content-Type", "application/octet-stream"}, {"x-upload-session", "s1"}, {"x-part-number", "2"}};
  EXPECT_EQ(inv->headers, expected);
  EXPECT_EQ(find_header(inv->headers, "X-UPLOAD-SESSION"), std::optional<std::string_view>("s1"));
}

// Tells a command that ran from one that was merely answered. It is atomic so that it can be read
// whichever thread runs the handler.
std::atomic<int> g_calls{0};

Result<Json> counted(Call&) {
  ++g_calls;
  return Json(7);
}

TEST(RouteInvocation, PluginNamesNeverReachTheDispatcher) {
  // A table that (wrongly) lists a plugin-looking name: routing must still
  // keep it away from the dispatcher.
  static constexpr CommandSpec specs[] = {
      {"plugin:abcdef", CommandKind::Sync, counted},
      {"test_known", CommandKind::Sync, counted},
  };
  // Static storage keeps both arrays alive for as long as the table may refer to them.
  static const std::span<const CommandSpec> tables[] = {specs};
  const CommandTable table(tables);
  App app;
  auto host = std::make_shared<plugins::PluginHost>(app, plugins::Providers{}, plugins::UpdaterSettings{});
  auto page = std::make_shared<plugins::PageContext>("main", true, nullptr);

  struct Case {
    const char* name;
    bool with_plugins;
    bool ok;
    Json value;
    int calls;
  };
  // "plugin:abcdef" is in the table, yet it is not found without a host and refused by ACL with
  // one, and its handler runs in neither case. Names are case-sensitive, so TEST_KNOWN is unknown.
  // The version is a literal here and has to change with the app's.
  const Case cases[] = {
      {"plugin:abcdef", false, false, "Command plugin:abcdef not found", 0},
      {"plugin:abcdef", true, false, "Command plugin:abcdef not allowed by ACL", 0},
      {"plugin:event|listen", false, false, "Command plugin:event|listen not found", 0},
      {"plugin:app|version", true, true, "0.8.1", 0},
      {"test_unknown", true, false, "Command test_unknown not found", 0},
      {"TEST_KNOWN", true, false, "Command TEST_KNOWN not found", 0},
      {"test_known", true, true, 7, 1},
  };
  for (const auto& c : cases) {
    g_calls = 0;
    auto recorder = std::make_shared<test::Recorder>();
    auto inv = make_invocation(c.name, "application/json", "{}", {});
    ASSERT_TRUE(inv.ok());
    // The responder must be attached before routing, because the invocation is moved away there
    // and the answer goes to the responder.
    inv->responder = recorder;
    inv->channels = recorder;
    route_invocation(app, std::move(*inv), c.with_plugins ? host.get() : nullptr, page, table);
    // The answer may come from another thread, so the recorder and the counter are read only after
    // this wait.
    recorder->wait();
    EXPECT_EQ(recorder->ok, c.ok) << c.name;
    EXPECT_EQ(recorder->value, c.value) << c.name;
    EXPECT_EQ(g_calls.load(), c.calls) << c.name;
  }
}

// Echoes the window label, so a passing case also shows that the page's label reached the handler.
Result<Json> answer_label(Call& call) { return Json(call.window_label()); }

TEST(RouteInvocation, PrintWindowsReachOnlySavingAndClosingThemselves) {
  // notes_print and test_known are both in the table, so their refusal for "print-4" comes from
  // the label and not from a missing command.
  static constexpr CommandSpec specs[] = {
      {"notes_print_save", CommandKind::Sync, answer_label},
      {"notes_print_close", CommandKind::Sync, answer_label},
      {"notes_print", CommandKind::Sync, answer_label},
      {"test_known", CommandKind::Sync, answer_label},
  };
  static const std::span<const CommandSpec> tables[] = {specs};
  const CommandTable table(tables);
  App app;
  auto host = std::make_shared<plugins::PluginHost>(app, plugins::Providers{}, plugins::UpdaterSettings{});
  struct Case {
    const char* label;
    const char* name;
    bool ok;
    Json value;
  };
  // The limit goes by the prefix "print-": the bare prefix is held to it, while "printer" is an
  // ordinary window. It is applied before the name is looked up, as no_such_cmd gets the same
  // sentence as a known command.
  const Case cases[] = {
      {"print-4", "notes_print_save", true, "print-4"},
      {"print-4", "notes_print_close", true, "print-4"},
      {"print-4", "notes_print", false, "Command notes_print is not available in a print window."},
      {"print-4", "test_known", false, "Command test_known is not available in a print window."},
      {"print-4", "no_such_cmd", false, "Command no_such_cmd is not available in a print window."},
      {"print-4", "plugin:app|version", false, "Command plugin:app|version is not available in a print window."},
      {"print-", "test_known", false, "Command test_known is not available in a print window."},
      {"main", "test_known", true, "main"},
      {"main", "notes_print", true, "main"},
      {"printer", "test_known", true, "printer"},
  };
  for (const auto& c : cases) {
    auto page = std::make_shared<plugins::PageContext>(c.label, true, nullptr);
    auto recorder = std::make_shared<test::Recorder>();
    auto inv = make_invocation(c.name, "application/json", "{}", {});
    ASSERT_TRUE(inv.ok());
    inv->responder = recorder;
    inv->channels = recorder;
    route_invocation(app, std::move(*inv), host.get(), page, table);
    recorder->wait();
    EXPECT_EQ(recorder->ok, c.ok) << c.label << " " << c.name;
    EXPECT_EQ(recorder->value, c.value) << c.label << " " << c.name;
  }
}

TEST(ChannelScripts, SmallMessagesInlineLargeOnesParkedForFetching) {
  MessageStore store;
  const std::string inline_script = channel_message_script(store, 5, 0, Json{{"n", "</script>"}});
  EXPECT_NE(inline_script.find(R"(.channel(5,{"message":{"n":"</script>"},"index":0}))"), std::string::npos)
      << inline_script;
  EXPECT_EQ(store.size(), 0u);

  // As JSON this string gains two quotes and so exceeds kInlineJsonLimit by 2, before the wrapper
  // around it is counted.
  const std::string big(kInlineJsonLimit, 'x');
  const std::string fetch_script = channel_message_script(store, 5, 1, Json(big));
  EXPECT_LT(fetch_script.size(), 200u);
  ASSERT_EQ(store.size(), 1u);
  // The arguments are callback id 5, index 1, the store's number 1 and the format. A new store
  // gives its first parked message the number 1, which take asks for below.
  EXPECT_NE(fetch_script.find(R"(.channelFetch(5,1,1,"json"))"), std::string::npos) << fetch_script;
  auto parked = store.take(1);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->content_type, "application/json");
  // The parked JSON has the same message and index fields as an inline one, so the shape does not
  // depend on the way it was delivered.
  EXPECT_EQ(Json::parse(parked->bytes), (Json{{"message", big}, {"index", 1}}));
  EXPECT_FALSE(store.take(1)) << "a parked message is handed out once";
}

TEST(ChannelScripts, BytesInlineAsUint8ArrayOrParkedRaw) {
  MessageStore store;
  // The length is given because the text starts with a NUL. The byte 0xff must come out as 255,
  // where a signed char printed directly would give -1.
  const std::string small("\x00\xff\x10", 3);
  const std::string script = channel_bytes_script(store, 2, 4, small);
  EXPECT_NE(script.find(R"(.channel(2,{"message":new Uint8Array([0,255,16]),"index":4}))"), std::string::npos)
      << script;

  std::string large(kInlineBytesLimit + 1, '\0');
  // 7 and 256 share no factor, so the pattern repeats only after 256 bytes and a lost or shifted
  // byte shows. At i = 37 the product 259 is stored as 3.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const std::string fetch_script = channel_bytes_script(store, 2, 5, large);
  // Raw bytes have no wrapper to hold the index, so it travels in the script, here as 5.
  EXPECT_NE(fetch_script.find(R"(.channelFetch(2,5,1,"bytes"))"), std::string::npos) << fetch_script;
  auto parked = store.take(1);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->content_type, "application/octet-stream");
  EXPECT_EQ(parked->bytes, large);
}

TEST(ChannelScripts, InvalidUtf8AndOddNamesDoNotBreakTheScript) {
  // Handlers may send text cut from arbitrary files; a throw here would end
  // the worker thread that sends it.
  MessageStore store;
  std::string script;
  // The byte 0xC3 opens a two-byte UTF-8 sequence that "(" cannot continue, and the JSON library's
  // dump throws on that by default. Only the bad byte is replaced, by U+FFFD (EF BF BD); the
  // parenthesis stays.
  ASSERT_NO_THROW(script = channel_message_script(store, 1, 0, Json(std::string("ok \xc3(", 5))));
  EXPECT_NE(script.find("\"ok \xEF\xBF\xBD(\""), std::string::npos) << script;
  // JSON escapes the double quote, so the characters after it remain inside the string and do not
  // end the call early.
  const std::string event = callback_script(store, 4, Json{{"event", "name\"with');quote"}});
  EXPECT_NE(event.find(R"(.channel(4,{"event":"name\"with');quote"}))"), std::string::npos) << event;
  EXPECT_NE(channel_end_script(9, 3).find(R"(.channel(9,{"end":true,"index":3}))"), std::string::npos);
}

TEST(PageRuntime, CarriesTheKeyAndTransportOfThisLaunchAndThePageScripts) {
  const std::string key = make_invoke_key();
  for (auto [transport, name] :
       {std::pair{RuntimeTransport::Window, "\"window\""}, std::pair{RuntimeTransport::Socket, "\"socket\""}}) {
    const std::string script = page_runtime(key, transport);
    EXPECT_NE(script.find("\"" + key + "\""), std::string::npos);
    EXPECT_NE(script.find(std::string("const TRANSPORT = ") + name), std::string::npos);
    // Text of this form left in the script would mean that a placeholder was not filled in.
    EXPECT_EQ(script.find("@FENNOWICK_"), std::string::npos);
    EXPECT_NE(script.find("__FENNOWICK_IPC__"), std::string::npos);
    EXPECT_NE(script.find("window.confirm"), std::string::npos) << "the dialog plugin's page script";
  }
}

TEST(ChannelScripts, LargeCallbackPayloadsAreParkedToo) {
  MessageStore store;
  const std::string script = callback_script(store, 3, Json{{"payload", std::string(kInlineJsonLimit, 'y')}});
  // A callback has no index, so -1 takes its place in the fetch call. The failure text is cut to
  // 200 characters to keep the payload out of the output.
  EXPECT_NE(script.find(R"(.channelFetch(3,-1,1,"json"))"), std::string::npos) << script.substr(0, 200);
  ASSERT_EQ(store.size(), 1u);
}

// A payload that holds secret values is delivered by the same script, inline
// or parked for fetching, only written into secret pages.
TEST(ChannelScripts, ASecretPayloadGetsTheSameScriptAsAnyOther) {
  // The first payload is small but holds text that is delicate in a script, a closing tag and the
  // line separator U+2028; the second is too large to go inline.
  const Json cases[] = {
      Json{{"event", "mcp-call"}, {"payload", {{"args", {{"value", "</script>\u2028"}}}}}},
      Json{{"payload", std::string(kInlineJsonLimit, 'y')}},
  };
  for (const Json& payload : cases) {
    // Each builder gets a store of its own, so both number their first message 1 and the two
    // scripts can be compared as they are.
    MessageStore plain_store, secret_store;
    const std::string plain = callback_script(plain_store, 6, payload);
    const SecretString secret = secret_callback_script(secret_store, 6, payload);
    EXPECT_EQ(std::string_view(secret), plain) << plain.substr(0, 200);
    ASSERT_EQ(secret_store.size(), plain_store.size());
    if (plain_store.size()) {
      auto parked = secret_store.take(1);
      ASSERT_TRUE(parked);
      EXPECT_EQ(parked->content_type, "application/json");
      EXPECT_EQ(parked->bytes, plain_store.take(1)->bytes);
    }
  }
}

// A parked message that its page never fetched (the page went away) is
// wiped when the store lets it go. Large blocks come from the heap here, as
// they do once the allocator has raised its threshold for mapping them
// apart, and stay there (a mapping of their own, or a heap end given back,
// would vanish with its bytes).
TEST(ChannelScripts, AParkedSecretNeverFetchedLeavesNoCopy) {
  // Freed blocks below these limits, 32 MiB for mapping and 64 MiB for trimming, stay in the heap
  // where the scan can read them. mallopt acts on the whole process, so later tests in it run with
  // these settings too.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  test::MaskedSecret secret;
  MessageStore store;
  {
    std::string value;
    // This is the final length, two halves of padding plus the secret, so the string does not grow
    // and leave an old buffer with the secret behind.
    value.reserve(kInlineJsonLimit + test::MaskedSecret::kLength);
    // Padding on both sides keeps the secret away from the ends of the block, where an allocator
    // may write once the block is freed.
    value.append(kInlineJsonLimit / 2, 'p');
    std::string plain = secret.reveal();
    value += plain;
    wipe(plain);
    value.append(kInlineJsonLimit / 2, 'p');
    Json payload = Json::object();
    payload["value"] = std::move(value);
    const SecretString script = secret_callback_script(store, 2, payload);
    // Clears the test's own copy, so that the store is left as the holder whose cleanup is
    // examined.
    json::wipe_strings(payload);
    ASSERT_EQ(store.size(), 1u) << "parked";
  }
  store.clear();
  EXPECT_FALSE(secret.in_process_memory());
}

}  // namespace
}  // namespace fw::shell
