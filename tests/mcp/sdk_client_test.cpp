// The official MCP TypeScript SDK client (tests/js) against the server as the
// window starts it: runs tests/mcp/sdk_client.mjs with node and expects it to
// pass every check.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/admission.hpp"
#include "disk_usage/mcp_scan.hpp"
#include "fake_window.hpp"
#include "mcp_test_util.hpp"
#include "support/connection_load.hpp"

namespace fw::mcp {
namespace {

namespace tu = test_util;

struct ProcessRun {
  int exit_code = -1;
  std::string output;
};

ProcessRun run(const std::string& command) {
  ProcessRun out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.output.append(buffer, n);
  int status = pclose(pipe);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::filesystem::path source_dir() { return std::getenv("FENNOWICK_SOURCE_DIR"); }

// The shell command that runs tests/mcp/<script> with node against the
// server whose status `status` is, with the token; `env` holds further
// NAME='value' settings, each followed by a space.
std::string sdk_command(const nlohmann::ordered_json& status, const std::string& script, const std::string& env = "") {
  const std::filesystem::path source = source_dir();
  return "MCP_URL=" + quoted(status["url"].get<std::string>()) + " MCP_TOKEN=" + quoted(tu::kToken) +
         " JS_DIR=" + quoted((source / "tests" / "js").string()) + " " + env + "node " +
         quoted((source / "tests" / "mcp" / script).string());
}

constexpr std::string_view kDeclinedForTest =
    "The Fennowick user declined this action. Don't call it again: ask the user what they want instead.";
constexpr std::string_view kNoAnswerForTest =
    "No answer from the Fennowick user within 2 minutes; the action was not taken. Ask the user whether they saw the "
    "approval dialog in the Fennowick window before trying again.";

TEST(McpSdkClient, ConnectsListsAndCallsTools) {
  ASSERT_TRUE(std::filesystem::exists(source_dir() / "tests" / "js" / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "run npm ci in tests/js";
  App& app = test::headless_app();
  nlohmann::ordered_json status = tu::start(app, {"helpers"});
  ASSERT_EQ(status["running"], true);

  ProcessRun result = run(sdk_command(status, "sdk_client.mjs"));
  tu::stop(app);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("all checks passed"), std::string::npos) << result.output;
}

// Connections from a program without the token, however many and however
// they come, lock no agent out: it connects and every call is answered while
// the load goes on. How long it waits beside an unloaded run is the figure of
// bench/mcp (a time bound here would fail on a busy machine).
TEST(McpSdkClient, ConnectionsWithoutTheTokenDoNotHoldAnAgentUp) {
  raise_open_file_limit();
  App& app = test::headless_app();
  nlohmann::ordered_json status = tu::start(app, {"helpers"});
  ASSERT_EQ(status["running"], true);
  const uint16_t port = status["port"].get<uint16_t>();
  for (const auto& load : test::kAgentLoads) {
    test::ConnectionLoad attack(load.kind, port, load.count);
    ASSERT_TRUE(attack.wait_established()) << load.what;
    ProcessRun result = run(sdk_command(status, "sdk_admission.mjs", "CALLS=5 "));
    EXPECT_EQ(result.exit_code, 0) << load.what << ": " << result.output;
    EXPECT_NE(result.output.find("all checks passed: 5 calls answered"), std::string::npos)
        << load.what << ": " << result.output;
  }
  tu::stop(app);
}

// Idle connections from another program never lock an agent out, and the
// one connection per concurrent request that the SDK opens is served, never
// refused: a thousand calls at once are all answered, each with its own
// result, while the idle connections are held, and while they are opened
// again as fast as the server closes them (then the burst's connections,
// accepted before their requests are read, together with the idle ones are
// more than the slots of connections without the token). How long they take
// beside the same calls without idle connections is the figure of bench/mcp.
TEST(McpSdkClient, AThousandConcurrentCallsAreAnsweredWhileIdleConnectionsAreHeld) {
  raise_open_file_limit();
  App& app = test::headless_app();
  nlohmann::ordered_json status = tu::start(app, {"helpers"});
  ASSERT_EQ(status["running"], true);
  const uint16_t port = status["port"].get<uint16_t>();
  {
    std::vector<Fd> idle = test::idle_connections(port, 500);
    ASSERT_EQ(idle.size(), 500u);
    ProcessRun result = run(sdk_command(status, "sdk_flood.mjs", "CALLS=1000 "));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("all checks passed: 1000 calls answered"), std::string::npos) << result.output;
  }
  for (int round = 0; round < 3; ++round) {
    test::ConnectionLoad reopened(test::ConnectionLoad::Kind::Idle, port, 500);
    ASSERT_TRUE(reopened.wait_established());
    ProcessRun result = run(sdk_command(status, "sdk_flood.mjs", "CALLS=1000 "));
    EXPECT_EQ(result.exit_code, 0) << "reopened, round " << round << ": " << result.output;
    EXPECT_NE(result.output.find("all checks passed: 1000 calls answered"), std::string::npos)
        << "reopened, round " << round << ": " << result.output;
  }
  tu::stop(app);
}

// A token holder opening about a thousand sessions a second, each with its
// initialize and a call, locks no agent out: new SDK clients connecting
// through the storm keep their sessions from initialize to their first
// call and on, and a client connected before it that goes on calling keeps
// its own.
TEST(McpSdkClient, ASessionStormLocksNoAgentOut) {
  raise_open_file_limit();
  App& app = test::headless_app();
  nlohmann::ordered_json status = tu::start(app, {"helpers"});
  ASSERT_EQ(status["running"], true);
  ProcessRun result = run(sdk_command(status, "sdk_session_storm.mjs", "NEWCOMERS=6 WORKERS=8 "));
  tu::stop(app);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("all checks passed: 6 newcomers connected"), std::string::npos) << result.output;
}

// A token holder flooding the endpoint with sessions it never works in, at
// a thousand initializes a second over 50 connections of its own, more than
// the server holds (initializes alone, each with a ping, and with 64 event
// streams it never reads), ends no session at work and locks no agent out:
// a client connected before it gets every call answered, one idle since
// keeps its session, every new client connects and calls during it, and one
// right after it gets in at once. Its figures under a loaded machine are in
// bench/mcp.
TEST(McpSdkClient, ASessionFloodEndsNoWorkingSessionAndLocksNoNewcomerOut) {
  raise_open_file_limit();
  App& app = test::headless_app();
  nlohmann::ordered_json status = tu::start(app, {"helpers"});
  ASSERT_EQ(status["running"], true);
  for (const char* flood : {"initialize", "ping", "streams"}) {
    ProcessRun result =
        run(sdk_command(status, "sdk_initialize_flood.mjs",
                        std::string("FLOOD=") + flood + " RATE=1000 SOCKETS=50 NEWCOMERS=8 TURNOVER=1500 STRICT=1 "));
    EXPECT_EQ(result.exit_code, 0) << flood << ": " << result.output;
    EXPECT_NE(result.output.find("newcomers connected"), std::string::npos) << flood << ": " << result.output;
  }
  tu::stop(app);
}

// The window of the exchanges test: it decides by the path in the text it
// is shown, as a user would by reading it.
void script_window(fake::FakeWindow& window, const fake::Event& event) {
  using json = nlohmann::ordered_json;
  const json& p = event.payload;
  if (event.name == "mcp-call") {
    const json& args = p["args"];
    json value;
    const std::string op = p["op"];
    if (op == "api_delete_request") {
      const std::string path = args["path"];
      if (!args.contains("approved"))
        value = {{"approve", "Delete " + path + "\nFile: " + path}};
      else if (path == "a.http")
        value = {{"trashed", path}, {"log_request", "Deleted " + path}, {"secrets_used", {"/s3/dev", 5}}};
      else
        value = {{"trashed", path}};
    } else if (op == "api_read_request") {
      window.respond("mcp_revoke_grant", json{{"key", "api_delete_request"}});
      value = {{"revoked", true}};
    } else if (op == "secret_list") {
      value = {{"secrets", json::array()}, {"count", 0}, {"note", "none yet"}};
    } else if (op == "secret_ask") {
      const std::string path = args["path"];
      if (!args.contains("value"))
        value = {{"prompt", "Type the value for {{secret:" + path + "}}"}};
      else if (args["value"] == "typed-secret-value" && args["field"] == "token")
        value = {{"saved", true},
                 {"reference", "{{secret:" + path + "#token}}"},
                 {"kind", "Secret"},
                 {"note", "Use it as written above; the value is never returned."}};
    }
    window.respond("mcp_call_respond", json{{"id", p["id"]}, {"ok", !value.is_null()}, {"value", value}});
  } else if (event.name == "mcp-approval") {
    const std::string summary = p["summary"];
    if (summary.find("silent") != std::string::npos) return;
    json answer = {{"id", p["id"]}, {"allow", summary.find("decline") == std::string::npos}};
    if (summary.find("grant.http") != std::string::npos) {
      answer["forSeconds"] = 900;
      answer["grant"] = p["offers"][0]["key"];
    }
    window.respond("mcp_approval_respond", answer);
  } else if (event.name == "mcp-password") {
    const std::string summary = p["summary"];
    json password = summary.find("cancel") == std::string::npos ? json("typed-secret-value") : json(nullptr);
    window.respond("mcp_password_respond", json{{"id", p["id"]}, {"password", password}});
  }
}

TEST(McpSdkClient, ApprovalsPromptsAndWindowCallsThroughAScriptedWindow) {
  fake::WindowedApp w;
  w.state->answer_limit = std::chrono::milliseconds(300);
  w.window->set_script(script_window);
  nlohmann::ordered_json status = tu::start(w.app, {"api", "secrets"});
  ASSERT_EQ(status["running"], true);

  ProcessRun result = run(sdk_command(status, "sdk_exchanges.mjs"));
  tu::stop(w.app);
  w.window->join();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("all checks passed"), std::string::npos) << result.output;

  // Five dialogs were shown: the auto-approved call showed none.
  EXPECT_EQ(w.window->events("mcp-approval").size(), 5u);
  auto log = fw::test::invoke(w.app, "mcp_log").value;
  std::vector<std::string> details;
  for (const auto& entry : log)
    details.push_back(entry["tool"].get<std::string>() + ": " + entry["detail"].get<std::string>());
  // An answer's entry and the tool's own may come in either order.
  std::vector<std::string> expected = {
      "api_delete_request: Allowed once",
      "api_delete_request: 71 characters returned",
      "api_delete_request: Declined",
      "api_delete_request: " + std::string(kDeclinedForTest),
      "api_delete_request: Auto-approved for 15 minutes: AI clients delete requests",
      "api_delete_request: 29 characters returned",
      "api_delete_request: Auto-approved: AI clients delete requests (15 min left)",
      "api_delete_request: 43 characters returned",
      "time limit: Ended early by you",
      "api_read_request: 21 characters returned",
      "api_delete_request: Declined",
      "api_delete_request: " + std::string(kDeclinedForTest),
      "api_delete_request: No answer within 2 minutes",
      "api_delete_request: " + std::string(kNoAnswerForTest),
      "secret_list: 55 characters returned",
      "secret_ask: 149 characters returned",
      "secret_ask: The Fennowick user cancelled the prompt.",
  };
  std::sort(details.begin(), details.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(details, expected);
  // The entry of the first call keeps the window's log_request and the
  // secrets it named; the typed value reaches no log entry.
  const auto& first_call = log[0]["approval"] == true ? log[1] : log[0];
  EXPECT_EQ(first_call["full"], "Deleted a.http");
  EXPECT_EQ(first_call["secrets"], nlohmann::ordered_json::array({"/s3/dev"}));
  EXPECT_EQ(first_call["summary"], "a.http");
  EXPECT_EQ(log.dump().find("typed-secret-value"), std::string::npos);
}

// The window of the secret tools test: a vault holding /db (password a
// Secret, user a Text field), a user who declines commands naming
// "decline", and keystore passwords typed by the file's name.
constexpr std::string_view kSecretValue = "s3cr3t-Value+42";

void secret_tools_window(fake::FakeWindow& window, const fake::Event& event) {
  using json = nlohmann::ordered_json;
  const json& p = event.payload;
  if (event.name == "mcp-call" && p["op"] == "terminal_env") {
    json env = json::array();
    json paths = json::array();
    std::string problems;
    for (const auto& pair : p["args"]["pairs"]) {
      std::string value = pair[1];
      for (auto [ref, resolved] : {std::pair{"{{secret:/db#password}}", std::string(kSecretValue)},
                                   std::pair{"{{secret:/db#user}}", std::string("alice")}}) {
        for (size_t at; (at = value.find(ref)) != std::string::npos;) {
          value.replace(at, std::string_view(ref).size(), resolved);
          if (paths.empty()) paths.push_back("/db");
        }
      }
      if (value.find("{{secret:/nope#x}}") != std::string::npos)
        problems = "{{secret:/nope#x}}: there is no secret /nope.";
      env.push_back(json::array({pair[0], value}));
    }
    json answer = {{"id", p["id"]}, {"ok", problems.empty()}};
    answer["value"] = problems.empty() ? json{{"env", env},
                                              {"paths", paths},
                                              {"mask", {std::string(kSecretValue), "czNjcjN0LVZhbHVlKzQy"}},
                                              {"problems", json::array()}}
                                       : json(problems);
    window.respond("mcp_call_respond", answer);
  } else if (event.name == "mcp-approval") {
    const std::string summary = p["summary"];
    window.respond("mcp_approval_respond",
                   json{{"id", p["id"]}, {"allow", summary.find("decline") == std::string::npos}});
  } else if (event.name == "mcp-password") {
    const std::string summary = p["summary"];
    json password = "wrong-password";
    if (summary.starts_with("cancel.p12"))
      password = nullptr;
    else if (summary.starts_with("legacy.p12") || (summary.starts_with("modern.p12") && !p["error"].is_null()))
      password = "right-password";
    window.respond("mcp_password_respond", json{{"id", p["id"]}, {"password", password}});
  }
}

TEST(McpSdkClient, SecretRunPasswordsAndKeystores) {
  const auto dir = test::fresh_dir("mcp-keystores");
  const std::string d = quoted(dir.string());
  const std::string make =
      "cd " + d +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj '/CN=Fennowick "
      "Test' 2>/dev/null && openssl pkcs12 -export -in cert.pem -inkey key.pem -name first -passout pass: -out open.p12"
      " && openssl pkcs12 -export -in cert.pem -inkey key.pem -name first -passout pass:right-password -out "
      "modern.p12 && openssl pkcs12 -export -legacy -in cert.pem -inkey key.pem -name first -passout "
      "pass:right-password -out legacy.p12 && cp modern.p12 three.p12 && cp modern.p12 cancel.p12"
      " && echo 'not a keystore' > notes.p12 && head -c 10485761 /dev/zero > big.p12";
  ProcessRun made = run(make);
  ASSERT_EQ(made.exit_code, 0) << made.output;

  fake::WindowedApp w;
  w.window->set_script(secret_tools_window);
  nlohmann::ordered_json status =
      tu::start(w.app, {"helpers", "secrets"}, nlohmann::json{{"allowedDirs", {dir.string()}}});
  ASSERT_EQ(status["running"], true);
  ProcessRun result = run(sdk_command(status, "sdk_secret_tools.mjs", "KEYSTORES=" + d + " "));
  tu::stop(w.app);
  w.window->join();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("all checks passed"), std::string::npos) << result.output;

  // The prompts of the wrong passwords said which try came next.
  std::vector<std::string> errors;
  for (const auto& e : w.window->events("mcp-password"))
    if (e.payload["summary"].get<std::string>().starts_with("three.p12") && !e.payload["error"].is_null())
      errors.push_back(e.payload["error"]);
  EXPECT_EQ(errors,
            (std::vector<std::string>{"Wrong password, try again (2 of 3).", "Wrong password, try again (3 of 3)."}));
  // The activity log keeps the command with its references, the secret's
  // path, and never a value.
  auto log = fw::test::invoke(w.app, "mcp_log").value;
  const std::string text = log.dump();
  EXPECT_EQ(text.find(kSecretValue), std::string::npos);
  EXPECT_EQ(text.find("right-password"), std::string::npos);
  bool found = false;
  for (const auto& entry : log) {
    if (entry["tool"] != "secret_run" || entry["approval"] == true || entry["ok"] != true) continue;
    if (entry["summary"].get<std::string>().starts_with("sh -c ")) {
      found = true;
      EXPECT_EQ(entry["secrets"], nlohmann::ordered_json::array({"/db"}));
      EXPECT_TRUE(entry["full"].get<std::string>().starts_with(
          "$ 'PGPASSWORD={{secret:/db#password}}' 'PGUSER={{secret:/db#user}}' sh -c "))
          << entry["full"];
      EXPECT_TRUE(entry["full"].get<std::string>().ends_with("\nFolder: /")) << entry["full"];
    }
  }
  EXPECT_TRUE(found) << text;
}

// A call the client abandons while its approval dialog is open (cancelled
// by notification, its connection closed, the server stopped) withdraws the
// dialog, and the user's later allow finds nothing: the note is never
// written and the activity log gets no entry of the call or its approval.
TEST(McpSdkClient, AbandonedCallsNeverAct) {
  const auto root = std::filesystem::canonical(test::fresh_dir("mcp_sdk_abandon"));
  const auto output = root / "node-output.txt";
  fake::WindowedApp w;  // nobody answers until the call is abandoned
  nlohmann::ordered_json status = tu::start(w.app, {"workspace"}, nlohmann::json{{"notesRoot", root.string()}});
  ASSERT_EQ(status["running"], true);

  FILE* node = popen((sdk_command(status, "sdk_abandon.mjs") + " > " + quoted(output.string()) + " 2>&1").c_str(), "w");
  ASSERT_NE(node, nullptr);
  auto tell = [&](const char* line) {
    std::fputs(line, node);
    std::fflush(node);
  };
  // Each way of abandoning, in the order the client takes them.
  const char* ways[] = {"cancel\n", "close\n", nullptr};
  for (size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const fake::Event shown = w.window->wait_for("mcp-approval", n);
    ASSERT_EQ(shown.payload.value("tool", ""), "notes_append");
    if (ways[n - 1])
      tell(ways[n - 1]);
    else
      tu::stop(w.app);
    const fake::Event closed = w.window->wait_for("mcp-approval-closed", n);
    EXPECT_EQ(closed.payload, shown.payload["id"]);
    EXPECT_EQ(w.window->respond("mcp_approval_respond", {{"id", shown.payload["id"]}, {"allow", true}}).value,
              nlohmann::ordered_json::array());
  }
  tell("end\n");
  const int status_code = pclose(node);
  std::ifstream in(output);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0) << said;
  EXPECT_NE(said.find("all checks passed"), std::string::npos) << said;

  EXPECT_FALSE(std::filesystem::exists(root / "Notes" / "Abandoned.md"));
  EXPECT_EQ(w.window->events("mcp-approval").size(), 3u);
  auto log = fw::test::invoke(w.app, "mcp_log").value;
  for (const auto& entry : log) EXPECT_NE(entry["tool"], "notes_append") << entry.dump();
  // The session went on after the cancel: its next call is logged.
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["tool"], "notes_list");
}

TEST(McpSdkClient, EveryToolFamilyAnswersRealCalls) {
  const auto root = std::filesystem::canonical(test::fresh_dir("mcp_sdk_tools"));
  const auto shared = root / "shared";
  const auto outside = root / "shared2";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(outside);
  std::ofstream(shared / "orders.csv") << "id,total\n1,10\n2,20\n";
  std::ofstream(shared / "doc.json") << R"({"items":[1,2]})";
  std::ofstream(outside / "secret.csv") << "k\nleaked\n";
  std::filesystem::create_symlink(outside / "secret.csv", shared / "link.csv");

  fake::WindowedApp w(root / "app.db");
  auto scans = std::make_shared<disk_usage::McpScanState>();
  w.app.state().manage(scans);
  w.window->set_script([](fake::FakeWindow& window, const fake::Event& event) {
    if (event.name == "mcp-approval")
      window.respond("mcp_approval_respond", {{"id", event.payload["id"]}, {"allow", true}});
  });
  nlohmann::ordered_json status =
      tu::start(w.app, {"data", "system", "helpers", "storage", "workspace", "api", "secrets"},
                {{"allowedDirs", {shared.string()}}, {"notesRoot", (root / "notes").string()}});
  ASSERT_EQ(status["running"], true);
  ProcessRun result = run(sdk_command(
      status, "sdk_tools.mjs", "SHARED=" + quoted(shared.string()) + " OUTSIDE=" + quoted(outside.string()) + " "));
  tu::stop(w.app);
  EXPECT_TRUE(disk_usage::stop_mcp_scans(*scans, fw::test::kWaitDeadline));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("all checks passed"), std::string::npos) << result.output;
  EXPECT_FALSE(std::filesystem::exists(shared / "w.csv"));
}

}  // namespace
}  // namespace fw::mcp
