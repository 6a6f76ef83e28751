// The calendar tools as agents call them, against a real application
// database and a scripted window that approves or declines.
#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "mcp/tools/catalog.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;

TEST(CalendarTools, ListAddFindAndDecline) {
  fake::WindowedApp w(fw::test::fresh_dir("mcp_calendar") / "app.db");
  auto server = make_mcp_server(&w.app, McpConfig{});
  ToolRouter tools = *build_tool_catalog();
  bool allow = true;
  w.window->set_script([&allow](fake::FakeWindow& window, const fake::Event& event) {
    if (event.name == "mcp-approval")
      window.respond("mcp_approval_respond", {{"id", event.payload["id"]}, {"allow", allow}});
  });
  const auto call = [&](const std::string& tool, const json& args = json::object()) {
    RequestContext context;
    auto outcome = tools.find(tool)->route(*server, nlohmann::ordered_json::parse(args.dump()), context);
    auto& result = std::get<ToolOutcome>(outcome);
    w.window->join();
    return result.ok() ? std::pair{true, *result} : std::pair{false, result.message()};
  };

  EXPECT_EQ(json::parse(call("calendar_list").second),
            json::parse(R"([{"color":"blue","id":"default-my-calendar","name":"My Calendar","visible":true}])"));

  auto added = call("calendar_add_event", {{"title", " Dentist "}, {"start_date", "2025-03-14"}});
  ASSERT_TRUE(added.first) << added.second;
  json event = json::parse(added.second)["event"];
  EXPECT_EQ(event["title"], "Dentist");
  EXPECT_EQ(event["all_day"], true);
  EXPECT_EQ(w.window->events("kv-changed").size(), 1u);
  EXPECT_EQ(std::string(w.window->events("mcp-approval").at(0).payload["summary"]).rfind("Add this event", 0), 0u);

  json listed = json::parse(call("calendar_events", {{"from", "2025-03-01"}, {"query", "dent"}}).second);
  EXPECT_EQ(listed["matched"], 1);
  EXPECT_EQ(listed["events"][0]["id"], event["id"]);
  EXPECT_EQ(call("calendar_events", {{"from", "2025-13-01"}}).second,
            "from must be a date as YYYY-MM-DD, got \"2025-13-01\".");
  EXPECT_EQ(call("calendar_add_event", {{"title", "x"}, {"start_date", "2025-03-14"}, {"start_time", "09:00"}}).second,
            "Give both start_time and end_time, or neither for an all-day event.");

  allow = false;
  auto declined = call("calendar_delete_event", {{"id", event["id"]}});
  EXPECT_FALSE(declined.first);
  EXPECT_EQ(json::parse(call("calendar_events", {{"from", "2025-03-01"}}).second)["matched"], 1);
  EXPECT_EQ(w.window->events("kv-changed").size(), 1u);
  allow = true;
  auto deleted = call("calendar_delete_event", {{"id", event["id"]}});
  ASSERT_TRUE(deleted.first) << deleted.second;
  EXPECT_EQ(json::parse(deleted.second)["deleted"], true);
}

}  // namespace
}  // namespace fw::mcp
