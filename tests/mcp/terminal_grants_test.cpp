// The terminal client's runs under the MCP server's grants: a grant made
// from a run's auto-approve offer lets later masked runs pass without a
// dialog, but a run whose output is not masked asks every time and says so.
#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "mcp/terminal_link.hpp"
#include "vault/terminal_request.hpp"
#include "vault/window_link.hpp"

namespace fw::mcp {
namespace {

using nlohmann::ordered_json;

TEST(TerminalGrants, ARunWithoutMaskingAsksUnderAGrantForAllSecrets) {
  fake::WindowedApp w;
  // The window resolves one secret and grants the first dialog's wide
  // offer for 15 minutes; the dialogs after it are declined.
  w.window->set_script([](fake::FakeWindow& window, const fake::Event& event) {
    if (event.name == "mcp-call") {
      ordered_json value = {{"env", ordered_json::parse(R"([["DB_PASSWORD", "s3cr3t-value"]])")},
                            {"paths", {"/db"}},
                            {"mask", {"s3cr3t-value"}},
                            {"problems", ordered_json::array()}};
      window.respond("mcp_call_respond", {{"id", event.payload["id"]}, {"ok", true}, {"value", value}});
    } else if (event.name == "mcp-approval") {
      ordered_json answer = {{"id", event.payload["id"]}, {"allow", false}};
      if (window.events("mcp-approval").size() == 1)
        answer = {{"id", event.payload["id"]}, {"allow", true}, {"forSeconds", 900}, {"grant", "run|all"}};
      window.respond("mcp_approval_respond", answer);
    }
  });
  vault::set_window_exchanges(terminal_exchanges());
  auto run = [&](bool no_mask) {
    ordered_json request = {{"cmd", "env"},
                            {"pairs", ordered_json::array()},
                            {"program", "sh"},
                            {"cwd", "/w"},
                            {"command_line", "sh -c 'echo $DB_PASSWORD | cat'"},
                            {"no_mask", no_mask}};
    return vault::handle_terminal_request(request, w.app);
  };

  auto granted = run(false);
  ASSERT_TRUE(granted) << granted.message();
  auto masked = run(false);
  ASSERT_TRUE(masked) << masked.message();
  EXPECT_EQ(w.window->events("mcp-approval").size(), 1u) << "the grant lets a masked run pass";

  auto bare = run(true);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.message(), "Declined in Fennowick; nothing was run.");
  auto dialogs = w.window->events("mcp-approval");
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].payload["tool"], "terminal_run");
  EXPECT_EQ(dialogs[1].payload["offers"], ordered_json::array()) << "nothing to grant for an unmasked run";
  EXPECT_EQ(dialogs[1].payload["summary"],
            "A command wants these secrets as environment variables, with masking off (--no-mask): their values "
            "show in its output as they are.\n\n$ sh -c 'echo $DB_PASSWORD | cat'\nFolder: /w\n\nSecrets: /db");
  vault::set_window_exchanges(nullptr);
}

}  // namespace
}  // namespace fw::mcp
