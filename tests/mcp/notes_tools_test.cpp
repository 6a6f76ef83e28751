// The notes tools as agents call them: folders, listing, search, reading and
// appending after the user's approval.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_window.hpp"
#include "mcp/notes_folders.hpp"
#include "mcp/tools/catalog.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Drives the notes tools against a fresh library folder, with a fake window answering approval
// requests in the user's place. A Notes fixture sets up the folder, server and window script, and
// its call() routes a tool and joins the window before handing back the result. One test covers
// the reading tools and the other the appending tool, whose effect is checked by reading the file
// back from disk. The list of added folders is shared by the whole process, so the fixture clears
// it at both ends.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Notes {
  fake::WindowedApp w;
  fs::path root;
  std::shared_ptr<McpServer> server;
  ToolRouter tools = *build_tool_catalog();
  bool allow = true;

  explicit Notes(const std::string& name) {
    // Made canonical because the tests compare paths as text, and a temporary directory reached
    // through a symbolic link would be spelled differently.
    root = fs::canonical(fw::test::fresh_dir(name));
    McpConfig config;
    config.notes_root = root.string();
    server = make_mcp_server(&w.app, config);
    set_notes_folders({});
    // The script captures this, so a Notes must stay where it was built. It reads allow when each
    // request arrives, which lets a test change the answer between calls.
    w.window->set_script([this](fake::FakeWindow& window, const fake::Event& event) {
      if (event.name == "mcp-approval")
        window.respond("mcp_approval_respond", {{"id", event.payload["id"]}, {"allow", allow}});
    });
  }
  ~Notes() { set_notes_folders({}); }

  std::pair<bool, std::string> call(const std::string& tool, const json& args = json::object()) {
    RequestContext context;
    auto outcome = tools.find(tool)->route(*server, nlohmann::ordered_json::parse(args.dump()), context);
    auto& result = std::get<ToolOutcome>(outcome);
    w.window->join();
    return result.ok() ? std::pair{true, *result} : std::pair{false, result.message()};
  }
};

TEST(NotesTools, FoldersListSearchRead) {
  Notes n("mcp_notes_read");
  // With no folders set, the list still has one default entry, named library, at Notes under the
  // root.
  EXPECT_EQ(json::parse(n.call("notes_folders").second),
            json::parse(R"([{"default":true,"name":"library","path":")" + (n.root / "Notes").string() + "\"}]"));
  EXPECT_EQ(json::parse(n.call("notes_list").second), json::array());  // the Notes folder is made

  fs::path added = fs::canonical(fw::test::fresh_dir("mcp_notes_added"));
  // The temporary stream closes at the end of the statement, so the text is on disk before any
  // tool reads it.
  std::ofstream(added / "Plan.md") << "# Plan\nbuy milk\nMilk again\n";
  set_notes_folders({{"Da Zadoz", n.root.string(), true}, {"Work", added.string(), false}});
  json folders = json::parse(n.call("notes_folders").second);
  // The first entry was set to the root itself, yet its reported path is the Notes folder inside
  // it; the added folder keeps its own path.
  EXPECT_EQ(folders[0]["path"], (n.root / "Notes").string());
  EXPECT_EQ(folders[1], json({{"default", false}, {"name", "Work"}, {"path", added.string()}}));

  // The folder was added as Work, so finding it as work shows that names match regardless of case.
  json listed = json::parse(n.call("notes_list", {{"folder", "work"}}).second);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], "Plan.md");
  EXPECT_EQ(n.call("notes_list", {{"folder", "Nope"}}).second,
            "No Da Zadoz folder is called \"Nope\". notes_folders lists them.");

  auto hits = nlohmann::ordered_json::parse(n.call("notes_search", {{"query", "milk"}, {"folder", "Work"}}).second);
  EXPECT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].dump(), R"({"path":"Plan.md","line":2,"preview":"buy milk"})");
  // A blank query gives an empty list instead of matching every line.
  EXPECT_EQ(n.call("notes_search", {{"query", "   "}}).second, "[]");

  EXPECT_EQ(n.call("notes_read", {{"path", "Plan.md"}, {"folder", "Work"}}).second, "# Plan\nbuy milk\nMilk again\n");
  EXPECT_FALSE(n.call("notes_read", {{"path", "../x.md"}, {"folder", "Work"}}).first);

  Notes unset("mcp_notes_unset");
  // Changed after the server was built, which works because the tools read the configuration at
  // call time.
  unset.server->config.notes_root.reset();
  EXPECT_EQ(unset.call("notes_folders").second, "The Da Zadoz library folder is not set.");
}

TEST(NotesTools, AppendAsksThenAppendsOrCreates) {
  Notes n("mcp_notes_append");
  EXPECT_EQ(n.call("notes_append", {{"path", "a.txt"}, {"text", "x"}}).second,
            "Only Markdown notes (.md) can be appended to.");
  // The file type is checked before the user is asked, so a refused name raises no approval
  // request.
  EXPECT_TRUE(n.w.window->events("mcp-approval").empty());

  json made = json::parse(n.call("notes_append", {{"path", "Journal.MD"}, {"text", "x"}}).second);
  // The extension check ignores case. The count is 2 because a line break is added after the
  // one-letter text.
  EXPECT_EQ(made, json({{"bytes", 2}, {"path", "Journal.MD"}}));
  EXPECT_EQ(n.w.window->events("mcp-approval").at(0).payload["summary"],
            "Add text to the end of a note?\n\nNote: Journal.MD\nx");
  std::ofstream(n.root / "Notes" / "a.md") << "a";
  n.call("notes_append", {{"path", "a.md"}, {"text", "x"}});
  n.call("notes_append", {{"path", "a.md"}, {"text", "y"}});
  // The file began as "a" with no line break, so the first append adds one before its text. The
  // second finds the file already ending in one and adds no blank line.
  EXPECT_EQ(slurp(n.root / "Notes" / "a.md"), "a\nx\ny\n");

  n.allow = false;
  auto declined = n.call("notes_append", {{"path", "a.md"}, {"text", "z"}});
  EXPECT_FALSE(declined.first);
  // A declined request must leave the file exactly as it was.
  EXPECT_EQ(slurp(n.root / "Notes" / "a.md"), "a\nx\ny\n");
}

}  // namespace
}  // namespace fw::mcp
