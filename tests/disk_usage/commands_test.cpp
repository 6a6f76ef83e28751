// The Disk Usage commands through the real dispatcher, with the scan's
// global events: the lifecycle of a scan, reuse, the saved scan, views and
// findings over the stored tree, and the drive commands.
#include <gtest/gtest.h>

#include <thread>

#include "app/paths.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/saved_scan.hpp"
#include "disk_usage/text.hpp"
#include "du_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::disk_usage {
namespace {

using test::EventRecorder;
using test::Harness;
using test::saved_file_of;
using test::wait_for_file;
using test::write_file;

// Four files in five folders, one file of them under a hidden folder. The package.json beside
// node_modules is what makes that folder reinstallable, and index.js has 70 MiB / 8 = 8.75 MiB,
// which is too little for a finding.
fs::path project_tree() {
  fs::path root = fw::test::fresh_dir("project");
  write_file(root / "app" / "package.json", 100);
  write_file(root / "app" / "node_modules" / "lib" / "index.js", 70 * 1024 * 1024 / 8);
  write_file(root / "app" / "src" / "main.ts", 2000);
  write_file(root / ".config" / "settings", 300);
  return root;
}

// One small file in each folder and 50 folders to a group, so 2000 folders make the groups d0 to
// d39. The many folders give a scan work to do while a test sends its next command.
fs::path wide_tree(int folders) {
  fs::path root = fw::test::fresh_dir("wide");
  for (int i = 0; i < folders; ++i)
    write_file(root / ("d" + std::to_string(i / 50)) / ("e" + std::to_string(i)) / "f", 10);
  return root;
}

TEST(DiskUsageCommands, NothingToReadBeforeTheFirstScan) {
  Harness h;
  auto status = h.call("disk_usage_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, Json::parse(R"({"scanning":false,"generation":0,"root":"","summary":null,"error":null})"));
  // The argument maxChildren is left out here and the call still gets as far as the missing scan,
  // so the key is optional.
  Json view_args = {{"focus", Json::array()}, {"depth", 1},  {"metric", "bytes"}, {"size", "allocated"},
                    {"includeHidden", true},  {"filter", ""}};
  EXPECT_EQ(h.call("disk_usage_view", view_args).value, "Scan a folder first.");
  EXPECT_EQ(h.call("disk_usage_findings", {{"size", "allocated"}, {"includeHidden", true}}).value,
            "Scan a folder first.");
  // Unlike the view and the findings, this command succeeds without a scan and answers null.
  auto drive = h.call("disk_usage_drive_now");
  ASSERT_TRUE(drive.ok);
  EXPECT_TRUE(drive.value.is_null());
}

TEST(DiskUsageCommands, StartRefusesBadFoldersWithoutTouchingTheState) {
  Harness h;
  fs::path dir = fw::test::fresh_dir("bad");
  write_file(dir / "file", 1);
  struct Row {
    std::string path;
    std::string sentence;
  } rows[] = {
      {"  ", "Choose a folder to scan."},
      {(dir / "none").string(), (dir / "none").string() + " does not exist."},
      {" " + (dir / "none").string() + "\t", (dir / "none").string() + " does not exist."},
      {(dir / "file").string(), "Choose a folder, not a file."},
  };
  for (const Row& r : rows) {
    auto out = h.call("disk_usage_start", {{"path", r.path}, {"oneFilesystem", true}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, r.sentence);
  }
  // The dispatcher refuses a call that lacks a required key, and its message names the key.
  auto missing = h.call("disk_usage_start", {{"path", dir.string()}});
  EXPECT_EQ(missing.value, "command disk_usage_start missing required key oneFilesystem");
  // Every start above was refused before it took a generation, so the next good one would still be
  // the first.
  EXPECT_EQ(h.call("disk_usage_status").value["generation"], 0);
}

TEST(DiskUsageCommands, ScanStoresTheTreeAndAnswersViewsAndFindings) {
  Harness h;
  fs::path root = project_tree();
  uint64_t g = h.start(root);
  EXPECT_EQ(g, 1u);
  Json summary = h.ready(g);
  EXPECT_EQ(summary["origin"], "scan");
  // The summary holds the resolved path, so a root reached through a symbolic link has to be
  // resolved before the comparison.
  EXPECT_EQ(summary["root"], path_text(fs::canonical(root)));
  EXPECT_EQ(summary["files"], 4);
  // The file in .config is the one left out.
  EXPECT_EQ(summary["files_visible"], 3);
  EXPECT_EQ(summary["dirs"], 5);  // app, node_modules, lib, src, .config; the root is not counted
  EXPECT_EQ(summary["reused_dirs"], 0);
  EXPECT_TRUE(summary["drive"].is_null());
  EXPECT_GT(summary["total"].get<uint64_t>(), 0u);

  auto status = h.call("disk_usage_status");
  EXPECT_FALSE(status.value["scanning"].get<bool>());
  EXPECT_EQ(status.value["summary"], summary);

  // The answer is a list of child indexes, one for app and one for node_modules below it, which
  // the commands after it take as crumbs.
  auto located = h.call("disk_usage_locate", {{"path", (fs::canonical(root) / "app" / "node_modules").string()}});
  ASSERT_TRUE(located.ok);
  ASSERT_EQ(located.value.size(), 2u);

  auto inspect =
      h.call("disk_usage_inspect",
             {{"crumbs", located.value}, {"metric", "bytes"}, {"size", "apparent"}, {"includeHidden", true}});
  ASSERT_TRUE(inspect.ok) << inspect.value;
  EXPECT_EQ(inspect.value["name"], "node_modules");
  EXPECT_EQ(inspect.value["category"], "cache");
  EXPECT_EQ(inspect.value["reclaim"], "reinstallable");
  EXPECT_EQ(inspect.value["locked"], nullptr);
  EXPECT_EQ(
      h.call("disk_usage_inspect",
             {{"crumbs", Json::array({9, 9})}, {"metric", "bytes"}, {"size", "apparent"}, {"includeHidden", true}})
          .value,
      "That item is not in this scan.");

  // With files as the metric the value is a count: the three files under app, as hidden items are
  // left out. A null maxChildren is accepted, just as a missing one is in the next call.
  auto view = h.call("disk_usage_view", {{"focus", Json::array()},
                                         {"depth", 2},
                                         {"metric", "files"},
                                         {"size", "allocated"},
                                         {"includeHidden", false},
                                         {"filter", ""},
                                         {"maxChildren", nullptr}});
  ASSERT_TRUE(view.ok) << view.value;
  EXPECT_EQ(view.value["node"]["value"], 3);
  EXPECT_EQ(view.value["node"]["children"][0]["name"], "app");
  EXPECT_EQ(h.call("disk_usage_view", {{"focus", Json::array({5})},
                                       {"depth", 2},
                                       {"metric", "files"},
                                       {"size", "allocated"},
                                       {"includeHidden", false},
                                       {"filter", ""}})
                .value,
            "That folder is not in this scan.");

  // The marks overlap: child 0 is app, and node_modules lies inside it. They come back as one
  // item, so the same bytes are not counted twice.
  auto marks = h.call("disk_usage_mark_summary",
                      {{"marks", Json::array({located.value, Json::array({0})})}, {"size", "apparent"}});
  ASSERT_TRUE(marks.ok);
  EXPECT_EQ(marks.value["items"].size(), 1u);

  auto findings =
      h.call("disk_usage_findings", {{"size", "apparent"}, {"includeHidden", true}, {"limit", 8}, {"focus", nullptr}});
  ASSERT_TRUE(findings.ok) << findings.value;
  ASSERT_EQ(findings.value.size(), 0u);  // 8.75 MiB of dependencies is below the minimum
  auto drive = h.call("disk_usage_drive_now");
  ASSERT_TRUE(drive.ok);
  EXPECT_GT(drive.value["total"].get<uint64_t>(), 0u);
  EXPECT_TRUE(drive.value["drive"].is_null());
  // The file is waited for, since the ready event does not promise that the scan has already been
  // saved.
  EXPECT_TRUE(wait_for_file(saved_file_of(root)));
}

TEST(DiskUsageCommands, RescanReusesUnlessFull) {
  Harness h;
  fs::path root = project_tree();
  uint64_t first = h.start(root);
  h.ready(first);
  // A second start on the same root builds on the stored tree without being asked to. It is still
  // a new generation and must count the same four files.
  Json update = h.ready(h.start(root));
  EXPECT_EQ(update["origin"], "update");
  EXPECT_EQ(update["generation"], first + 1);
  EXPECT_EQ(update["files"], 4);
  // The second argument asks for a full scan, which takes nothing over even though a tree of this
  // root is stored.
  Json full = h.ready(h.start(root, true));
  EXPECT_EQ(full["origin"], "scan");
  EXPECT_EQ(full["reused_dirs"], 0);
}

TEST(DiskUsageCommands, ANewerStartDiscardsTheOlderScan) {
  Harness h;
  fs::path root = wide_tree(2000);
  uint64_t first = h.start(root);
  // Started without waiting for the first scan, so the two overlap. Each start takes its own
  // number, and this is how a late result is told from the current one.
  uint64_t second = h.start(root);
  EXPECT_EQ(second, first + 1);
  Json summary = h.ready(second);
  EXPECT_EQ(summary["generation"], second);
  // The older scan must end in silence: neither a result nor an error may arrive under its number,
  // or the viewer would take it for an answer.
  for (const auto& e : h.events->events()) {
    if (e.name == "disk-usage-ready" || e.name == "disk-usage-error") {
      EXPECT_EQ(e.payload["generation"], second);
    }
  }
}

TEST(DiskUsageCommands, CancelReportsAndStoresNothing) {
  Harness h;
  fs::path root = wide_tree(3000);
  uint64_t g = h.start(root);
  ASSERT_TRUE(h.call("disk_usage_cancel").ok);
  auto e = h.outcome(g);
  ASSERT_EQ(e.name, "disk-usage-error");
  // Compared as a whole object, so an additional key in the payload fails the test too.
  Json expected = Json::object();
  expected["generation"] = g;
  expected["cancelled"] = true;
  expected["message"] = "Scan cancelled.";
  EXPECT_EQ(e.payload, expected);
  auto status = h.call("disk_usage_status").value;
  EXPECT_FALSE(status["scanning"].get<bool>());
  EXPECT_TRUE(status["summary"].is_null());
  // A cancelled scan is reported by its event but not kept as an error, so the status looks as it
  // did before the start, with no summary either.
  EXPECT_TRUE(status["error"].is_null());
}

TEST(DiskUsageCommands, ProgressEventsCarryTheGeneration) {
  Harness h;
  fs::path root = wide_tree(500);
  uint64_t g = h.start(root);
  h.ready(g);
  auto progress = h.events->wait_for([](const EventRecorder::Event& e) { return e.name == "disk-usage-progress"; });
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->payload["generation"], g);
  EXPECT_EQ(progress->payload["root"], path_text(fs::canonical(root)));
  // Only the presence of these keys is checked, as their values depend on the moment at which the
  // event was sent.
  for (const char* key : {"files", "dirs", "bytes", "errors", "current"}) EXPECT_TRUE(progress->payload.contains(key));
}

TEST(DiskUsageCommands, SavedScansOpenAndFeedTheNextScan) {
  Harness h;
  fs::path a = project_tree();
  fs::path b = fw::test::fresh_dir("other");
  write_file(b / "x", 10);
  Json first = h.ready(h.start(a));
  // The scan of the other root is about to replace this tree in the state, so the file must be
  // there first: it is then the only source for opening it again.
  ASSERT_TRUE(wait_for_file(saved_file_of(a)));
  uint64_t before = h.start(b);
  h.ready(before);

  auto opened = h.call("disk_usage_open_saved", {{"path", a.string()}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value["origin"], "saved");
  // Opening a saved scan changes the stored tree and so takes a generation, while the time of the
  // scan stays that of the original one.
  EXPECT_EQ(opened.value["generation"], before + 1);
  EXPECT_EQ(opened.value["files"], first["files"]);
  EXPECT_EQ(opened.value["scanned_at_ms"], first["scanned_at_ms"]);
  EXPECT_EQ(h.call("disk_usage_status").value["root"], path_text(fs::canonical(a)));
  // Already loaded: the stored summary, no new generation.
  EXPECT_EQ(h.call("disk_usage_open_saved", {{"path", a.string()}}).value, opened.value);
  // Asks the tree itself, since a summary could be right without the nodes having been loaded.
  auto view = h.call("disk_usage_view", {{"focus", Json::array()},
                                         {"depth", 1},
                                         {"metric", "files"},
                                         {"size", "allocated"},
                                         {"includeHidden", true},
                                         {"filter", ""}});
  EXPECT_EQ(view.value["node"]["value"], 4);

  fs::path never = fw::test::fresh_dir("never");
  // A folder that was never scanned is no error: the answer is null. A file in its place is
  // refused with the same sentence as in a start.
  EXPECT_TRUE(h.call("disk_usage_open_saved", {{"path", never.string()}}).value.is_null());
  write_file(never / "f", 1);
  EXPECT_EQ(h.call("disk_usage_open_saved", {{"path", (never / "f").string()}}).value, "Choose a folder, not a file.");

  // A scan of another root, then of the first again: its saved file is reused.
  h.ready(h.start(b));
  Json again = h.ready(h.start(a));
  EXPECT_EQ(again["origin"], "update");
}

TEST(DiskUsageCommands, DefaultsAndVolumeRoot) {
  Harness h;
  auto defaults = h.call("disk_usage_defaults");
  ASSERT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.value["home"], path_text(fs::canonical(fw::test::home())));
  ASSERT_TRUE(defaults.value["volumes"].is_array());
  // A volume without any capacity must not be offered.
  for (const auto& v : defaults.value["volumes"]) EXPECT_GT(v["total"].get<uint64_t>(), 0u);

  fs::path dir = fw::test::fresh_dir("vol");
  auto root = h.call("disk_usage_volume_root", {{"path", dir.string()}});
  ASSERT_TRUE(root.ok) << root.value;
  // Which volume holds the folder differs from machine to machine, so the test asks only that the
  // answer is the folder or one of its parents.
  EXPECT_TRUE(path_has_prefix(fs::canonical(dir), root.value.get<std::string>())) << root.value;
  EXPECT_EQ(h.call("disk_usage_volume_root", {{"path", ""}}).value, "Choose a folder to scan.");
}

}  // namespace
}  // namespace fw::disk_usage
