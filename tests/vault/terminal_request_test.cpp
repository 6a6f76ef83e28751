// The request handler against a scripted window: which exchanges each
// request makes, in which order and with which words.
#include "vault/terminal_request.hpp"

#include <gtest/gtest.h>

#include "scripted_window.hpp"
#include "support/test_support.hpp"

namespace fw::vault {
namespace {

using Json = nlohmann::ordered_json;

// Installs the scripted window through set_window_exchanges and keeps its own pointer, so a test
// can read the recorded exchanges or swap the script while handle_terminal_request, which is given
// no window, finds the installed one.
struct Fixture {
  std::shared_ptr<test::ScriptedWindow> window;
  explicit Fixture(Json script) : window(std::make_shared<test::ScriptedWindow>(std::move(script))) {
    set_window_exchanges(window);
  }
  // Clears the installed window, so the next test, or the next turn of a loop that builds a
  // fixture each time, starts with none.
  ~Fixture() { set_window_exchanges(nullptr); }
  // The request is JSON text, so a test can send a wrongly typed or missing member just as a
  // client might.
  Result<Json> ask(const std::string& request) {
    return handle_terminal_request(Json::parse(request), fw::test::headless_app());
  }
  // The kinds of the exchanges, in order ("call:op", "approval:tool", …).
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (auto& e : window->exchanges()) {
      std::string kind = e["kind"];
      // Calls are told apart by their op, while approvals, logs and password prompts carry a tool
      // instead.
      out.push_back(kind + ":" + (kind == "call" ? e["op"] : e["tool"]).get<std::string>());
    }
    return out;
  }
  // Indexes count from the fixture's construction. Replacing the script does not restart them, so
  // a second request's exchanges follow those of the first.
  Json exchange(size_t i) { return window->exchanges().at(i); }
};

// The shape of a successful scripted reply; a failing one has an "error" member in its place.
Json value(Json v) { return Json{{"value", std::move(v)}}; }

TEST(TerminalRequest, UnknownCommandsAskNobody) {
  Fixture f(Json::object());
  // In turn: no command, an unknown one, a known one in the wrong case, a request that is not an
  // object, and a command that is not a string.
  for (const char* request : {R"({})", R"({"cmd": "run"})", R"({"cmd": "LIST"})", R"([1, 2])", R"({"cmd": 5})"}) {
    auto r = f.ask(request);
    ASSERT_FALSE(r) << request;
    EXPECT_EQ(r.message(), "Unknown command.");
  }
  EXPECT_TRUE(f.trace().empty());
}

TEST(TerminalRequest, ListAndShowAreLoggedEvenWhenTheWindowFails) {
  // Only secret_read has a scripted reply. The list call finds none and ends in the general
  // message, while show passes on the error text it was given.
  Fixture f(Json{{"ops", {{"secret_read", {{"error", "No secret at /db."}}}}}});
  auto list = f.ask(R"({"cmd": "list", "command_line": "fennowick secret list", "cwd": "/w", "program": "zsh"})");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.message(), "The app could not do that.");
  auto show = f.ask(R"({"cmd": "show", "path": "/db", "folder": 3})");
  ASSERT_FALSE(show);
  EXPECT_EQ(show.message(), "No secret at /db.");
  // Each log entry comes before the call it describes, which is why both are recorded although
  // both calls fail.
  EXPECT_EQ(f.trace(), (std::vector<std::string>{"log:terminal_list", "call:secret_list", "log:terminal_show",
                                                 "call:secret_read"}));
  EXPECT_EQ(f.exchange(0)["detail"], "Listed names, no values");
  EXPECT_EQ(f.exchange(0)["summary"], "fennowick secret list");
  // Options the client left out are sent as explicit nulls, not dropped from the arguments.
  EXPECT_EQ(f.exchange(1)["args"], Json::parse(R"({"folder": null, "query": null})"));
  EXPECT_EQ(f.exchange(2)["detail"], "Showed the secret, Secret values masked");
  EXPECT_EQ(f.exchange(2)["secrets"], Json::array({"/db"}));
  EXPECT_EQ(f.exchange(3)["args"], Json::parse(R"({"path": "/db", "list_command": "fennowick secret list"})"));
  EXPECT_EQ(f.exchange(1)["limit"], 30);
}

TEST(TerminalRequest, RunAsksOnlyWhenSecretsAreUsed) {
  // With no paths in the reply no secret is involved, so the request succeeds after one call and
  // no approval.
  Fixture f(Json{{"ops", {{"terminal_env", value({{"env", Json::array()}, {"paths", Json::array()}})}}}});
  auto none = f.ask(R"({"cmd": "env", "pairs": [["A", "1"]], "from": 7})");
  ASSERT_TRUE(none);
  EXPECT_EQ(f.trace(), std::vector<std::string>{"call:terminal_env"});
  // The number given as "from" is not a string and goes out as null, just like the absent members;
  // the pairs pass through unchanged.
  EXPECT_EQ(f.exchange(0)["args"], Json::parse(R"({"from": null, "env_file": null, "pairs": [["A", "1"]],
                                                   "syntax": null})"));

  const Json answer = {{"env", Json::parse(R"([["A", "x"]])")}, {"paths", {"/a", "/b"}}, {"mask", {"x"}}};
  // The log already holds one call, so this request adds the terminal_env call at index 1 and the
  // approval at index 2.
  f.window->set_script(Json{{"ops", {{"terminal_env", value(answer)}}}});
  auto two = f.ask(R"({"cmd": "env", "command_line": "npm start", "cwd": "/w"})");
  ASSERT_TRUE(two);
  // The client gets the window's reply whole, including the mask list.
  EXPECT_EQ(*two, answer);
  Json approval = f.exchange(2);
  EXPECT_EQ(approval["tool"], "terminal_run");
  EXPECT_EQ(approval["text"],
            "A command wants these secrets as environment variables.\n\n$ npm start\nFolder: /w\n\nSecrets: /a, /b");
  // The narrow offer has one key for display, with both paths joined, but grants one key per
  // secret. A later command that uses only /a can then match "run|any|/a" without /b.
  EXPECT_EQ(approval["offers"], Json::parse(R"([
      {"key": "run|any|/a, /b", "choice": "Auto-approve these secrets", "label": "Any command uses /a, /b",
       "wide": false, "grant_keys": ["run|any|/a", "run|any|/b"], "subject": "/a, /b",
       "short_label": "Any command uses these secrets"},
      {"key": "run|all", "choice": "Auto-approve ALL secrets", "label": "Any command uses any secret",
       "wide": true, "grant_keys": ["run|all"], "subject": "ALL secrets",
       "short_label": "Any command uses any secret"}])"));
  // One inner list per secret, holding the keys that would cover it: its own, or the one for all
  // secrets. These must be spelled exactly like the offers' grant_keys for a stored grant to
  // match.
  EXPECT_EQ(approval["grant_keys"], Json::parse(R"([["run|any|/a", "run|all"], ["run|any|/b", "run|all"]])"));
  EXPECT_EQ(approval["summary"], "npm start");

  f.window->set_script(Json{{"ops", {{"terminal_env", value(answer)}}}, {"approval", "decline"}});
  // The environment is fetched before the question, since the reply names the secrets to ask
  // about; on a decline the client gets the error and not the values.
  auto declined = f.ask(R"({"cmd": "env"})");
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.message(), "Declined in Fennowick; nothing was run.");
  // A single secret is named by its path in the choice, where two or more become "these secrets".
  EXPECT_EQ(approval_offers({"/db"}).offers[0].choice, "Auto-approve /db");
  EXPECT_EQ(approval_offers({"/db"}).offers[0].short_label, "Any command uses this secret");
}

// A run whose output the client does not mask asks every time: no offer,
// no grant key that an earlier grant could cover, and the dialog says so.
TEST(TerminalRequest, RunWithoutMaskingAlwaysAsksAndSaysSo) {
  const Json answer = {{"env", Json::parse(R"([["A", "x"]])")}, {"paths", {"/a"}}, {"mask", {"x"}}};
  Fixture f(Json{{"ops", {{"terminal_env", value(answer)}}}});
  struct Case {
    const char* no_mask;
    bool asks_every_time;
  } cases[] = {{"true", true}, {"false", false}, {"\"true\"", false}, {"null", false}};
  // Only the JSON value true turns masking off. The string "true", false and null all keep the
  // normal question with its grant keys.
  for (const auto& c : cases) {
    auto r =
        f.ask(std::string(R"({"cmd": "env", "command_line": "npm start", "cwd": "/w", "no_mask": )") + c.no_mask + "}");
    ASSERT_TRUE(r) << c.no_mask;
    EXPECT_EQ(*r, answer);
    // One fixture serves all the cases, so the newest exchange is the one that belongs to this
    // request.
    Json approval = f.window->exchanges().back();
    EXPECT_EQ(approval["kind"], "approval");
    EXPECT_EQ(approval["tool"], "terminal_run");
    EXPECT_EQ(approval["secrets"], Json::array({"/a"}));
    if (c.asks_every_time) {
      EXPECT_EQ(approval["text"],
                "A command wants these secrets as environment variables, with masking off (--no-mask): their values "
                "show in its output as they are.\n\n$ npm start\nFolder: /w\n\nSecrets: /a");
      EXPECT_EQ(approval["offers"], Json::array());
      EXPECT_EQ(approval["grant_keys"], Json::array());
    } else {
      EXPECT_EQ(approval["text"],
                "A command wants these secrets as environment variables.\n\n$ npm start\nFolder: /w\n\nSecrets: /a");
      EXPECT_EQ(approval["grant_keys"], Json::parse(R"([["run|any|/a", "run|all"]])"));
    }
  }
}

TEST(TerminalRequest, GetAndInjectNameTheDestination) {
  // The number among the paths is skipped: the approval lists only /db and /x.
  Fixture f(Json{{"ops", {{"terminal_render", value({{"text", "v"}, {"paths", {"/db", 5, "/x"}}})}}}});
  struct Case {
    const char* request;
    const char* action;
    const char* tool;
  } cases[] = {
      {R"({"cmd": "get", "pipe": true})",
       "A command wants these secrets printed into a pipe (another program reads it, e.g. an AI agent).",
       "terminal_get"},
      {R"({"cmd": "get", "pipe": "true"})", "A command wants these secrets printed in the terminal.", "terminal_get"},
      {R"({"cmd": "inject", "output": "/tmp/o.env"})", "A command wants these secrets written to /tmp/o.env.",
       "terminal_inject"},
      {R"({"cmd": "inject"})", "A command wants these secrets printed.", "terminal_inject"},
  };
  // As with no_mask, pipe counts only as a JSON true, so the string "true" is worded as printing
  // in the terminal. An inject names its output file when it has one.
  for (const auto& c : cases) {
    ASSERT_TRUE(f.ask(c.request)) << c.request;
    Json approval = f.window->exchanges().back();
    EXPECT_EQ(approval["tool"], c.tool);
    std::string text = approval["text"];
    // None of these requests has a command line or folder, so both labels stay in the text with
    // nothing after them.
    EXPECT_TRUE(text.starts_with(std::string(c.action) + "\n\n$ \nFolder: \n\nSecrets: /db, /x")) << text;
    EXPECT_EQ(approval["secrets"], Json::parse(R"(["/db", "/x"])"));
    // No standing approval is offered for get or inject.
    EXPECT_EQ(approval["offers"], Json::array());
  }
}

TEST(TerminalRequest, SetPromptsForTheValueWhenTheClientSentNone) {
  Fixture f(Json{{"ops", {{"secret_ask", value({{"saved", true}})}}}, {"password", "typed"}});
  auto r = f.ask(R"({"cmd": "set", "path": "/db", "field": "pw", "ref": "/db#pw", "text": "yes",
                    "program": "bash", "cwd": "/w", "command_line": "fennowick secret set /db#pw"})");
  ASSERT_TRUE(r) << r.message();
  // The first secret_ask goes out without a value, the password prompt then collects one, and the
  // second secret_ask carries it. The log entry is written before that second call.
  EXPECT_EQ(f.trace(), (std::vector<std::string>{"call:secret_ask", "password:terminal_set", "log:terminal_set",
                                                 "call:secret_ask"}));
  // The "text" member was the string "yes", which is not a JSON true and so becomes false.
  EXPECT_EQ(f.exchange(0)["args"], Json::parse(R"({"path": "/db", "field": "pw", "ref": "/db#pw",
                                                   "reason": null, "text": false, "fieldExample": "reference"})"));
  EXPECT_EQ(f.exchange(1)["summary"], "Type the value.\nAsked by `bash` in your terminal (/w).");
  EXPECT_EQ(f.exchange(1)["kind_of_prompt"], "secret");
  EXPECT_EQ(f.exchange(2)["detail"], "You typed the value");
  EXPECT_EQ(f.exchange(3)["args"]["value"], "typed");

  // A value from standard input needs the user's approval first.
  f.window->set_script(Json{{"ops", {{"secret_ask", value({{"prompt", "unused"}})}}}, {"approval", "decline"}});
  auto declined = f.ask(R"({"cmd": "set", "path": "/db", "field": "pw", "value": "v", "text": true})");
  ASSERT_FALSE(declined);
  // The approval being the last exchange shows that no call followed the decline.
  Json approval = f.window->exchanges().back();
  EXPECT_EQ(approval["kind"], "approval");
  EXPECT_TRUE(approval["text"].get<std::string>().starts_with(
      "A command wants to save a value it read from standard input as this secret."));
  // This request has no ref, so the name shown is built from path and field as /db#pw.
  EXPECT_TRUE(approval["text"].get<std::string>().ends_with("Secrets: /db#pw"));
}

// The terminal client's `set` asks the window to name a missing field as
// `set` takes it (path#field), not as an agent's argument; a refusal comes
// back as the window words it.
TEST(TerminalRequest, SetAsksForTheFieldInTheTerminalsWords) {
  // Both ways to set are covered: the first request has no value, the second brings one and has to
  // be approved.
  for (const char* request : {R"({"cmd": "set", "path": "/s3/dev", "ref": "/s3/dev"})",
                              R"({"cmd": "set", "path": "/s3/dev", "ref": "/s3/dev", "value": "v"})"}) {
    Fixture f(
        Json{{"ops", {{"secret_ask", {{"error", "/s3/dev already exists; name a field to set, e.g. /s3/dev#token."}}}}},
             {"approval", "approve"}});
    auto r = f.ask(request);
    ASSERT_FALSE(r) << request;
    EXPECT_EQ(r.message(), "/s3/dev already exists; name a field to set, e.g. /s3/dev#token.") << request;
    // Without this flag the loop would pass even if secret_ask had never been called. Approvals
    // have no op, hence the default in the lookup.
    bool asked = false;
    for (const Json& exchange : f.window->exchanges())
      if (exchange.value("op", "") == "secret_ask") {
        asked = true;
        EXPECT_EQ(exchange["args"]["fieldExample"], "reference") << request;
      }
    EXPECT_TRUE(asked) << request;
  }
}

TEST(TerminalRequest, RemoveAndImportAlwaysAsk) {
  Fixture f(
      Json{{"ops", {{"terminal_remove", value({{"removed", true}})}, {"terminal_import", value({{"imported", 2}})}}}});
  // Each request here makes two exchanges, the approval and then the call, so the approvals sit at
  // indexes 0, 2 and 4.
  ASSERT_TRUE(f.ask(R"({"cmd": "rm", "path": "/db"})"));
  EXPECT_TRUE(f.exchange(0)["text"].get<std::string>().starts_with(
      "A command wants to remove this from My Secrets (a whole secret goes to its trash)."));
  ASSERT_TRUE(f.ask(R"({"cmd": "import", "path": "/db", "text": "A=1", "replace": "true"})"));
  // The line break right after the sentence proves that the clause about replacing is absent; only
  // a JSON true adds it.
  EXPECT_TRUE(
      f.exchange(2)["text"].get<std::string>().starts_with("A command wants to import fields into this secret.\n"));
  EXPECT_EQ(f.exchange(3)["args"],
            Json::parse(R"({"path": "/db", "text": "A=1", "replace": "true", "as_text": null})"));
  ASSERT_TRUE(f.ask(R"({"cmd": "import", "path": "/db", "replace": true})"));
  EXPECT_TRUE(f.exchange(4)["text"].get<std::string>().starts_with(
      "A command wants to import fields into this secret, replacing fields already there."));
}

TEST(TerminalRequest, LongCommandLinesAreShownCut) {
  Fixture f(Json{{"ops", {{"secret_list", value(Json::object())}}}});
  std::string line;
  // Each character takes two bytes, so a cut counted in bytes would give a different text from the
  // expected 300 whole characters.
  for (int i = 0; i < 301; ++i) line += "\xc3\xa9";  // 301 characters
  ASSERT_TRUE(f.ask(Json{{"cmd", "list"}, {"command_line", line}}.dump()));
  std::string shown;
  for (int i = 0; i < 300; ++i) shown += "\xc3\xa9";
  EXPECT_EQ(f.exchange(0)["summary"], shown + "\u2026");
  // The "full" text is cut as well, so the rest of a long command line appears in neither member.
  EXPECT_EQ(f.exchange(0)["full"], shown + "\u2026");
}

TEST(TerminalRequest, WithoutWindowExchangesTheRequestSaysSo) {
  set_window_exchanges(nullptr);
  auto r = handle_terminal_request(Json::parse(R"({"cmd": "list"})"), fw::test::headless_app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), kNoWindowExchanges);
}

// Words made only of the plain characters in the first case stay bare; others go in single quotes.
// A quote inside closes the string, adds an escaped quote and reopens it, and an empty word
// becomes '' so that it still counts as an argument.
TEST(TerminalRequest, ShellEscape) {
  struct Case {
    const char* word;
    const char* escaped;
  } cases[] = {
      {"a/b-c.d:e=f%g+h,i_j", "a/b-c.d:e=f%g+h,i_j"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"$HOME", "'$HOME'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_escape(c.word), c.escaped) << c.word;
}

}  // namespace
}  // namespace fw::vault
