// Terminal access through the MCP server's exchanges with the window: a
// terminal client that goes away while its approval dialog or its prompt is
// open (killed, or its terminal closed) abandons its request. The dialog or
// prompt is withdrawn, and an answer that still comes saves nothing and logs
// nothing as allowed.
#include <gtest/gtest.h>

#include "app/paths.hpp"
#include "fake_window.hpp"
#include "mcp/activity_log.hpp"
#include "mcp/terminal_link.hpp"
#include "mcp_test_util.hpp"
#include "vault/helper_files.hpp"
#include "vault/secret_helper.hpp"
#include "vault/window_link.hpp"

namespace fw::mcp {
namespace {

TEST(TerminalAbandon, AClientThatLeavesWithdrawsItsDialogAndNothingIsDone) {
  fake::WindowedApp w;
  w.app.state().manage(std::make_shared<vault::TerminalAccess>());
  vault::set_window_exchanges(terminal_exchanges());
  ASSERT_TRUE(vault::set_terminal_access(w.app, true));
  const auto info = vault::read_helper_file(*paths::data_dir());
  ASSERT_TRUE(info);

  const std::string body =
      R"({"cmd":"set","path":"/killed","field":"pw","value":"typed-secret-value","program":"sh","cwd":"/",)"
      R"("command_line":"fennowick secret set /killed#pw --stdin"})";
  auto client = std::make_unique<test_util::RawClient>(info->port);
  boost::asio::write(client->socket(),
                     boost::asio::buffer("POST /v1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(info->port) +
                                         "\r\nAuthorization: Bearer " + info->token +
                                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  const fake::Event dialog = w.window->wait_for("mcp-approval");
  ASSERT_EQ(dialog.name, "mcp-approval");
  // The client is killed.
  client.reset();
  const fake::Event closed = w.window->wait_for("mcp-approval-closed");
  EXPECT_EQ(closed.payload, dialog.payload["id"]);

  // The user allows the dialog that was on the screen: nothing happens.
  w.window->respond("mcp_approval_respond", nlohmann::ordered_json{{"id", dialog.payload["id"]}, {"allow", true}});
  ASSERT_TRUE(vault::set_terminal_access(w.app, false));
  vault::set_window_exchanges(nullptr);
  w.window->join();
  EXPECT_TRUE(w.window->events("mcp-call").empty()) << "the secret was saved";
  for (const auto& entry : w.state->log_entries())
    EXPECT_EQ(log_entry_json(entry).dump().find("Allowed"), std::string::npos) << log_entry_json(entry).dump();
}

TEST(TerminalAbandon, AClientThatLeavesWithdrawsItsPromptAndNothingTypedIsSaved) {
  fake::WindowedApp w;
  // The window asks for the value, and would save one it is handed.
  w.window->set_script([](fake::FakeWindow& window, const fake::Event& event) {
    if (event.name != "mcp-call") return;
    nlohmann::ordered_json value = event.payload["args"].contains("value")
                                       ? nlohmann::ordered_json{{"saved", true}}
                                       : nlohmann::ordered_json{{"prompt", "Type the value for {{secret:/typed#v}}."}};
    window.respond("mcp_call_respond", {{"id", event.payload["id"]}, {"ok", true}, {"value", value}});
  });
  w.app.state().manage(std::make_shared<vault::TerminalAccess>());
  vault::set_window_exchanges(terminal_exchanges());
  ASSERT_TRUE(vault::set_terminal_access(w.app, true));
  const auto info = vault::read_helper_file(*paths::data_dir());
  ASSERT_TRUE(info);

  const std::string body = R"({"cmd":"set","path":"/typed","field":"v","program":"sh","cwd":"/",)"
                           R"("command_line":"fennowick secret set /typed#v"})";
  auto client = std::make_unique<test_util::RawClient>(info->port);
  boost::asio::write(client->socket(),
                     boost::asio::buffer("POST /v1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(info->port) +
                                         "\r\nAuthorization: Bearer " + info->token +
                                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  const fake::Event prompt = w.window->wait_for("mcp-password");
  ASSERT_EQ(prompt.name, "mcp-password");
  // The client is killed while the window asks.
  client.reset();
  const fake::Event closed = w.window->wait_for("mcp-password-closed");
  EXPECT_EQ(closed.payload, prompt.payload["id"]);

  // The user types the value into the prompt that was on the screen.
  w.window->respond("mcp_password_respond",
                    nlohmann::ordered_json{{"id", prompt.payload["id"]}, {"password", "typed-after-it-left"}});
  ASSERT_TRUE(vault::set_terminal_access(w.app, false));
  vault::set_window_exchanges(nullptr);
  w.window->join();
  for (const auto& call : w.window->events("mcp-call"))
    EXPECT_FALSE(call.payload["args"].contains("value")) << "the typed value was saved";
}

}  // namespace
}  // namespace fw::mcp
