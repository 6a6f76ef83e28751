// The server's life cycle through its commands: start, restart, stop, status,
// tokens and groups, and what a stop does to waiting exchanges.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "mcp/grants.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp_test_util.hpp"

namespace fw::mcp {
namespace {

using json = nlohmann::ordered_json;
namespace tu = test_util;

// Tries a real TCP connect over loopback, so the tests see whether the listener is open and not
// just what the status claims. Any connect error counts as not accepting; the socket closes again
// on return.
bool accepts_connections(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// The fixture holds only a reference to the app and does not own it, so a server left running
// would outlive the test. Stopping it in TearDown, which also runs after a failed ASSERT, lets
// StartStatusStop expect an idle status at its start.
class McpServerCommands : public ::testing::Test {
 protected:
  void TearDown() override { tu::stop(app); }
  App& app = test::headless_app();
};

TEST_F(McpServerCommands, TokensAndGroups) {
  auto first = test::invoke(app, "mcp_new_token");
  auto second = test::invoke(app, "mcp_new_token");
  ASSERT_TRUE(first.ok && second.ok);
  // 43 characters of six bits each are what 32 bytes take in URL-safe Base64 without padding. The
  // anchors and the fixed count reject padding as well as a shorter or longer token.
  const std::regex token("^[A-Za-z0-9_-]{43}$");
  EXPECT_TRUE(std::regex_match(first.value.get<std::string>(), token)) << first.value;
  EXPECT_NE(first.value, second.value);

  auto groups = test::invoke(app, "mcp_groups");
  // Comparing the dumped text fixes the order of the groups as well as their names.
  EXPECT_EQ(groups.value.dump(), R"(["data","system","helpers","storage","workspace","api","secrets"])");
}

TEST_F(McpServerCommands, StartStatusStop) {
  auto idle = test::invoke(app, "mcp_status");
  // A stopped server still reports all four keys, with null for port and url and an empty tool
  // list. The stop further down must answer with exactly this text.
  EXPECT_EQ(idle.value.dump(), R"({"running":false,"port":null,"url":null,"tools":[]})");

  json started = tu::start(app, {"data", "system", "helpers", "storage", "workspace", "secrets"});
  ASSERT_EQ(started["running"], true);
  const uint16_t port = started["port"].get<uint16_t>();
  EXPECT_GT(port, 0);
  EXPECT_EQ(started["url"], "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  // The start above names every group except "api", so the expected list is the whole catalog
  // minus that group, in catalog order. Taking it from the catalog means a new tool in a started
  // group needs no change here.
  json every_but_api = json::array();
  for (const auto& name : build_tool_catalog()->names())
    if (tool_group(name) != "api") every_but_api.push_back(name);
  EXPECT_EQ(started["tools"], every_but_api);
  // The start's answer and a later status must be the same text, key order included.
  EXPECT_EQ(test::invoke(app, "mcp_status").value.dump(), started.dump());
  EXPECT_TRUE(started.dump().starts_with(R"({"running":true,"port":)"));
  EXPECT_TRUE(accepts_connections(port));

  auto stopped = test::invoke(app, "mcp_stop");
  EXPECT_EQ(stopped.value.dump(), idle.value.dump());
  // The listener is closed when the stop answers.
  EXPECT_FALSE(accepts_connections(port));
}

TEST_F(McpServerCommands, StartFailuresLeaveNoServer) {
  // A server is running before the bad configs are tried, so the checks after the loop can tell a
  // server that was stopped from one that never ran.
  json running = tu::start(app);
  const uint16_t port = running["port"].get<uint16_t>();

  struct Case {
    json config;
    std::string error;
  };
  // One byte below the accepted minimum of 24, which is tried at the end of the test.
  std::string token23(23, 't');
  // The first config is well formed and fails on its token; the other two fail while being read,
  // one for a missing field and one because 70000 is above 65535, the largest u16.
  std::vector<Case> cases = {
      {{{"port", 0}, {"token", token23}, {"allowedDirs", json::array()}, {"groups", {"helpers"}}},
       "The access token is too short."},
      {{{"port", 0}, {"token", tu::kToken}, {"allowedDirs", json::array()}},
       "invalid args `config` for command `mcp_start`: missing field `groups`"},
      {{{"port", 70000}, {"token", tu::kToken}, {"allowedDirs", json::array()}, {"groups", json::array()}},
       "invalid args `config` for command `mcp_start`: invalid value: integer `70000`, expected u16"},
  };
  for (const auto& c : cases) {
    auto outcome = test::invoke(app, "mcp_start", json{{"config", c.config}}.dump());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, c.error);
  }
  // A config that could not be read changes nothing; a short token stops
  // the running server.
  EXPECT_EQ(test::invoke(app, "mcp_status").value["running"], false);
  EXPECT_FALSE(accepts_connections(port));

  // Exactly 24 bytes is enough.
  auto ok = test::invoke(
      app, "mcp_start",
      json{{"config",
            {{"port", 0}, {"token", std::string(24, 't')}, {"allowedDirs", json::array()}, {"groups", json::array()}}}}
          .dump());
  EXPECT_TRUE(ok.ok) << ok.value;
  // An empty group list is a valid config: the server starts and offers no tools.
  EXPECT_EQ(ok.value["tools"], json::array());
}

TEST_F(McpServerCommands, PortInUseIsReported) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor listens from its constructor until the
  // test ends, so the port is certainly taken when the start tries to bind it.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = taken.local_endpoint().port();
  auto outcome = test::invoke(
      app, "mcp_start",
      json{{"config", {{"port", port}, {"token", tu::kToken}, {"allowedDirs", json::array()}, {"groups", {"api"}}}}}
          .dump());
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  EXPECT_EQ(test::invoke(app, "mcp_status").value["running"], false);
}

TEST_F(McpServerCommands, RestartOnTheSamePortKeepsOneServer) {
  json first = tu::start(app);
  const uint16_t port = first["port"].get<uint16_t>();
  // Asking for the port the first server still holds works only if that server's listener is
  // closed before the new one binds; otherwise the start would fail with "Address already in use".
  json second =
      tu::start(app, {"helpers"},
                {{"port", port},
                 {"disabledTools", {"cidr_info", "decode_keystore", "generate_passphrase", "generate_password"}}});
  ASSERT_EQ(second["running"], true);
  EXPECT_EQ(second["port"], port);
  // The four disabled names are taken out of the "helpers" group, which leaves these two.
  EXPECT_EQ(second["tools"].dump(), R"(["decode_certificate","decode_jwt"])");
  EXPECT_TRUE(accepts_connections(port));
}

TEST_F(McpServerCommands, ConcurrentStartsAndStopsLeaveAtMostTheOwnedServer) {
  // The first round only starts servers, so one must be left running. In the second, threads 1, 3
  // and 5 stop while 0, 2 and 4 start, and the end state depends on which command came last.
  for (bool with_stops : {false, true}) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<json> answers(6);
    for (size_t i = 0; i < answers.size(); ++i) {
      threads.emplace_back([&, i] {
        if (with_stops && i % 2 == 1)
          answers[i] = test::invoke(app, "mcp_stop").value;
        else
          answers[i] = tu::start(app);
      });
    }
    for (auto& t : threads) t.join();
    json status = test::invoke(app, "mcp_status").value;
    if (!with_stops) {
      ASSERT_EQ(status["running"], true);
    }
    size_t listening = 0;
    for (const auto& answer : answers) {
      // The answer of a stop has a null port and names no listener to probe.
      if (answer["port"].is_null()) continue;
      uint16_t port = answer["port"].get<uint16_t>();
      if (accepts_connections(port)) {
        ++listening;
        EXPECT_EQ(port, status["port"]);
      }
    }
    // Only the server the status names listens; every other one was stopped.
    EXPECT_EQ(listening, status["running"] == true ? 1u : 0u);
  }
}

TEST_F(McpServerCommands, StopAnswersEveryWaitingExchange) {
  tu::start(app);
  auto& state = app.state().get<McpState>();
  // The test keeps its own pointer to each of the three exchanges, so it can still read the
  // answers after the state has dropped its entries.
  auto approval = std::make_shared<OneShot<ApprovalAnswer>>();
  auto prompt = std::make_shared<OneShot<std::optional<std::string>>>();
  auto call = std::make_shared<OneShot<Result<json>>>();
  PendingApproval waiting;
  waiting.answer = approval;
  state.add_approval("1-a", std::move(waiting));
  ASSERT_TRUE(state.add_prompt("1-p", {prompt}));
  state.add_window_call("1-w", {call});
  state.make_grant(offer_label("tools:*", "ALL tools", "AI clients use any tool", "any tool", true), 3600);
  // Without this check the empty grant list after the stop would prove nothing.
  ASSERT_EQ(state.grants_in_force().size(), 1u);
  test::invoke(app, "mcp_stop");
  auto approved = approval->wait_for(fw::test::kWaitDeadline);
  ASSERT_TRUE(approved.has_value());
  // The outer optional only says that an answer came in time; a stop must answer the approval with
  // a refusal.
  EXPECT_FALSE(approved->allow);
  auto typed = prompt->wait_for(fw::test::kWaitDeadline);
  ASSERT_TRUE(typed.has_value());
  // Two optionals are nested here: the outer one is empty on a timeout, the inner one when nothing
  // was typed. A stop must give an answer that holds no text.
  EXPECT_FALSE(typed->has_value());
  auto answered = call->wait_for(fw::test::kWaitDeadline);
  ASSERT_TRUE(answered.has_value());
  ASSERT_FALSE(answered->ok());
  EXPECT_EQ(answered->message(), "The MCP server was stopped.");
  EXPECT_TRUE(state.grants_in_force().empty());
  EXPECT_TRUE(state.approval_requests().empty());
}

TEST(McpServerObject, SharedFoldersResolveToExistingFolders) {
  auto base = test::fresh_dir("shared");
  std::filesystem::create_directories(base / "a" / "b");
  std::ofstream(base / "file.txt") << "x";
  std::filesystem::create_directory_symlink(base / "a", base / "link");
  McpConfig config;
  // "a/b/.." resolves to a, the missing folder and the plain file are dropped, and "link/b"
  // follows the symlink to a/b. Two of the four entries remain, in the order they were given.
  config.allowed_dirs = {(base / "a" / "b" / "..").string(), (base / "missing").string(), (base / "file.txt").string(),
                         (base / "link" / "b").string()};
  auto server = make_mcp_server(nullptr, config);
  // The base itself may be reached through a symlink, so the expected paths are built from its
  // canonical form.
  const auto real = std::filesystem::canonical(base);
  ASSERT_EQ(server->shared_folders.size(), 2u);
  EXPECT_EQ(server->shared_folders[0], real / "a");
  EXPECT_EQ(server->shared_folders[1], real / "a" / "b");
  // The config keeps the entries as written; only shared_folders is resolved and filtered.
  EXPECT_EQ(server->config.allowed_dirs.size(), 4u);
}

}  // namespace
}  // namespace fw::mcp
