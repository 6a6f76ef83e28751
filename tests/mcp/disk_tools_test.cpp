// The disk usage tools on a generated tree, compared with du: a scan for the
// agent that finishes within its wait, a joined scan, the summary of a
// folder inside it, the refusals and the stop at the end of the run.
#include "mcp/tools/disk_tools.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "disk_usage/disk_usage_state.hpp"
#include "disk_usage/mcp_scan.hpp"
#include "fake_window.hpp"
#include "mcp/tools/catalog.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Gives the space a path takes on disk as du counts it. With a block size of 1 du prints allocated
// bytes, not the apparent file length, so the number can be compared directly with the scan's
// `allocated`. It is 0 when du can't be started or prints no number, which then fails the
// comparison with a scan that found data.
uint64_t du_bytes(const fs::path& path) {
  std::string command = "du -s --block-size=1 '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  unsigned long long bytes = 0;
  if (pipe) {
    // du prints the number first and the path after it; the read stops at the end of the digits,
    // so the path is left unread.
    if (std::fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
    pclose(pipe);
  }
  return bytes;
}

TEST(DiskTools, ScanSummaryAndRefusals) {
  // Symbolic links are resolved before anything is built on the path, because its text is later
  // compared with the root and the folders that the tools report.
  fs::path tree = fs::canonical(fw::test::fresh_dir("mcp_disk_tree"));
  fs::create_directories(tree / "big");
  fs::create_directories(tree / "small" / "deeper");
  // Each temporary stream is closed at the end of its statement, so the contents are written
  // before the scan and du look. The 3 MiB here (3 << 20 = 3145728 bytes) against about 5000 in
  // `small` settles which folder is the largest.
  std::ofstream(tree / "big" / "a.bin") << std::string(3 << 20, 'a');
  std::ofstream(tree / "small" / "b.txt") << std::string(5000, 'b');
  std::ofstream(tree / "small" / "deeper" / "c.txt") << "c";

  fake::WindowedApp w;
  w.app.state().manage(std::make_shared<disk_usage::DiskUsageState>());
  // Kept in a local pointer as well, since the test later expires the kept scan and stops the
  // scans through it.
  auto scans = std::make_shared<disk_usage::McpScanState>();
  w.app.state().manage(scans);
  auto server = make_mcp_server(&w.app, McpConfig{});
  ToolRouter tools = *build_tool_catalog();
  // Routes one call as a client's request would go and gives back success with either the answer
  // or the refusal text. The arguments pass through text because `route` takes ordered JSON.
  // `std::get` throws if the outcome is anything other than a finished tool answer.
  const auto call = [&](const std::string& tool, const json& args) {
    RequestContext context;
    auto outcome = tools.find(tool)->route(*server, nlohmann::ordered_json::parse(args.dump()), context);
    auto& result = std::get<ToolOutcome>(outcome);
    return result.ok() ? std::pair{true, *result} : std::pair{false, result.message()};
  };

  // Two minutes are far more than this small tree needs, so the answer must hold the finished
  // scan. The asserts stop the test here, since what follows reads the summary.
  auto [ok, text] = call("disk_usage_scan", {{"path", tree.string()}, {"wait_seconds", 120}});
  ASSERT_TRUE(ok) << text;
  json scanned = json::parse(text);
  ASSERT_EQ(scanned["finished"], true) << text;
  const json& scan = scanned["summary"]["scan"];
  // These two fields must stay out of what the agent is given.
  EXPECT_FALSE(scan.contains("generation"));
  EXPECT_FALSE(scan.contains("drive"));
  // a.bin, b.txt and c.txt; the folders are not counted as files.
  EXPECT_EQ(scan["files"], 3);
  EXPECT_EQ(scan["allocated"], du_bytes(tree)) << scan.dump();
  const json& largest = scanned["summary"]["largest"];
  // The list holds the direct children of the root, largest first: `big`, then `small`. `deeper`
  // is part of `small` and gets no entry of its own here.
  ASSERT_EQ(largest.size(), 2u);
  EXPECT_EQ(largest[0]["name"], "big");
  EXPECT_EQ(largest[0]["allocated"], du_bytes(tree / "big"));

  // A `top` of 0 still lists one item. `small` has two children, b.txt and `deeper`, so one is
  // listed and the other is counted under `not_listed`.
  json folder = json::parse(
      call("disk_usage_summary", {{"path", tree.string()}, {"folder", (tree / "small").string()}, {"top", 0}}).second);
  EXPECT_EQ(folder["folder"], (tree / "small").string());
  EXPECT_EQ(folder["largest"].size(), 1u);
  EXPECT_EQ(folder["not_listed"]["items"], 1);
  EXPECT_EQ(folder["folder_size"]["allocated"], du_bytes(tree / "small"));
  EXPECT_EQ(folder["note"], "Sizes in bytes; allocated is space on disk. Nothing was scanned for this answer.");

  // Two different refusals: a folder outside the scanned root, and one below the root that the
  // scan did not find.
  EXPECT_EQ(call("disk_usage_summary", {{"path", tree.string()}, {"folder", "/elsewhere"}}).second,
            "/elsewhere is not inside the scan of " + tree.string() + ".");
  EXPECT_EQ(call("disk_usage_summary", {{"path", tree.string()}, {"folder", (tree / "nope").string()}}).second,
            (tree / "nope").string() + " is not in this scan.");
  EXPECT_EQ(call("disk_usage_scan", {{"path", ""}}).second, "Choose a folder to scan.");
  EXPECT_EQ(call("disk_usage_scan", {{"path", (tree / "big" / "a.bin").string()}}).second,
            "Choose a folder, not a file.");
  // Without a path the last agent scan is answered.
  EXPECT_EQ(json::parse(call("disk_usage_summary", json::object()).second)["scan"]["root"], tree.string());
  // An update of the saved scan reuses it and says so.
  json again = json::parse(call("disk_usage_scan", {{"path", tree.string()}}).second);
  // The first scan of this root was saved by then, so the second call brings it up to date instead
  // of starting from nothing.
  EXPECT_EQ(again["summary"]["scan"]["origin"], "update");
  EXPECT_TRUE(disk_usage::kept_scan_expire(*scans, 0));

  {
    // Setting the flag by hand stands for a scan started in the app itself. The block ends before
    // the next calls so that the mutex is free again when the tools look at the state.
    auto state = w.app.state().shared<disk_usage::DiskUsageState>();
    std::lock_guard lock(state->mutex);
    state->scanning = true;
  }
  EXPECT_EQ(call("disk_usage_scan", {{"path", tree.string()}}).second,
            "Disk Usage is scanning in the app right now; ask again when it finishes.");
  EXPECT_EQ(call("disk_usage_summary", {{"path", tree.string()}}).second,
            "Disk Usage is scanning right now; ask again when it finishes.");

  // A server without an application has no managed state to ask, and the tool has to answer that
  // with a text.
  auto bare = make_mcp_server(nullptr, McpConfig{});
  RequestContext context;
  auto outcome = tools.find("disk_usage_summary")->route(*bare, nlohmann::ordered_json::object(), context);
  EXPECT_EQ(std::get<ToolOutcome>(outcome).message(), "Disk Usage is not available here.");
  // The thread that drops idle kept scans ends with the run.
  EXPECT_TRUE(disk_usage::stop_mcp_scans(*scans, fw::test::kWaitDeadline));
}

// The wait of 0 seconds asks for an answer while the scan is still going. How fast the machine is
// decides whether it is, so the checks on progress and joining run only when the first answer says
// unfinished; the checks on stopping run either way.
TEST(DiskTools, WaitingSendsProgressAndJoinsTheRunningScan) {
  // A folder large enough that the scan is still running at the first look.
  const fs::path big = "/usr";
  // This setting is shared by the process, so the last line of the test puts the default back for
  // the tests after it.
  set_disk_scan_pacing_for_testing({std::chrono::milliseconds(20), std::chrono::milliseconds(0)});
  fake::WindowedApp w;
  w.app.state().manage(std::make_shared<disk_usage::DiskUsageState>());
  auto scans = std::make_shared<disk_usage::McpScanState>();
  w.app.state().manage(scans);
  auto server = make_mcp_server(&w.app, McpConfig{});
  ToolRouter tools = *build_tool_catalog();
  std::vector<nlohmann::ordered_json> sent;
  RequestContext context;
  context.progress_token = "tok";
  // Captures `sent` by reference, so the vector is declared before the context and outlives it.
  context.notify = [&sent](const nlohmann::ordered_json& n) { sent.push_back(n); };
  auto outcome = tools.find("disk_usage_scan")
                     ->route(*server, nlohmann::ordered_json{{"path", big.string()}, {"wait_seconds", 0}}, context);
  json first = json::parse(*std::get<ToolOutcome>(outcome));
  if (first["finished"] == false) {
    EXPECT_EQ(first["started_now"], true);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]["method"], "notifications/progress");
    EXPECT_EQ(sent[0]["params"]["progressToken"], "tok");
    // Progress counts the notifications sent, 1 and then 2, and starts at 1 even with no waiting
    // time.
    EXPECT_EQ(sent[0]["params"]["progress"], 1);
    EXPECT_TRUE(sent[0]["params"]["message"].get<std::string>().starts_with("Scanning /usr: "));
    if (sent.size() > 1) {
      EXPECT_EQ(sent[1]["params"]["progress"], 2);
    }

    // No token and no notify function: a caller that wants no progress can join the running scan
    // too.
    RequestContext quiet;
    auto joined = tools.find("disk_usage_scan")
                      ->route(*server, nlohmann::ordered_json{{"path", big.string()}, {"wait_seconds", 0}}, quiet);
    json second = json::parse(*std::get<ToolOutcome>(joined));
    // The scan may have ended between the two calls, in which case this one could have started a
    // scan itself.
    if (second["finished"] == false) {
      EXPECT_EQ(second["started_now"], false);
    }
    auto other = tools.find("disk_usage_scan")
                     ->route(*server, nlohmann::ordered_json{{"path", "/tmp"}, {"wait_seconds", 0}}, quiet);
    const auto& refused = std::get<ToolOutcome>(other);
    // If the first scan has ended by now, the one of /tmp is accepted; the text is checked only
    // for a refusal.
    if (!refused.ok()) {
      EXPECT_EQ(refused.message(), "Already scanning /usr; one scan at a time.");
    }
  }
  // The end of the run stops the scan: its thread ends, it no longer runs,
  // and no new scan starts.
  EXPECT_TRUE(disk_usage::stop_mcp_scans(*scans, fw::test::kWaitDeadline));
  // The report of the last scan outlives its thread, so how it ended can still be read after the
  // stop.
  auto report = disk_usage::mcp_scan_report(*scans);
  ASSERT_TRUE(report);
  EXPECT_NE(report->outcome, disk_usage::McpScanReport::Outcome::Running);
  RequestContext quiet;
  auto after = tools.find("disk_usage_scan")
                   ->route(*server, nlohmann::ordered_json{{"path", "/tmp"}, {"wait_seconds", 0}}, quiet);
  EXPECT_EQ(std::get<ToolOutcome>(after).message(), "Fennowick is closing; the scan was not started.");
  set_disk_scan_pacing_for_testing({});
}

}  // namespace
}  // namespace fw::mcp
