// Unreadable folders and their reasons, the privacy-settings answer, and
// measuring protected folders with the allowed-folders file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "disk_usage/measure.hpp"
#include "disk_usage/unreadable.hpp"
#include "du_test_util.hpp"

namespace fw::disk_usage {
namespace {

using test::dir_node;
using test::file_node;
using test::Harness;
using test::Json;
using test::read_all;
using test::write_file;

// The place decides before the mere presence of a message: with ENOENT and a message,
// /home/anna/Mail is still "other_user" and /etc/ssl/private still "system", while /srv/x, which
// no place rule covers, turns from "other" into "permission". EPERM is stronger than the place, as
// its row under /home/anna shows.
TEST(DiskUsageAccess, ReasonsOfUnreadableFolders) {
  const std::optional<fs::path> ben = fs::path("/home/ben");
  // The reason follows the system's error number of the listing, never the
  // words of the scan's message.
  struct Row {
    std::string path;
    int os_error;  // 0: unknown
    bool message;
    // Tells the user's own folders from those of others. Without a home even /home/ben/x counts as
    // another user's, and /home/BEN/Mail is not another user's when the home is /home/ben, since
    // only the case differs.
    std::optional<fs::path> home;
    std::string reason;
  } rows[] = {
      {"/home/ben/x", EPERM, true, ben, "privacy"},
      {"/home/anna/Mail", EPERM, true, ben, "privacy"},
      {"/srv/x", EACCES, true, ben, "permission"},
      {"/srv/x", EIO, true, ben, "permission"},
      {"/srv/x", EACCES, false, ben, "permission"},  // past the messages the scan keeps
      {"/srv/x", ENOENT, true, ben, "permission"},
      {"/srv/x", 0, true, ben, "permission"},  // a listing that stopped part way
      {"/home/anna/Mail", 0, false, ben, "other_user"},
      {"/home/anna/Mail", ENOENT, true, ben, "other_user"},
      {"/home/BEN/Mail", 0, false, ben, "other"},
      {"/Users/anna/Library/Mail", 0, false, ben, "other_user"},
      {"/System/Volumes/Data/Users/anna/x", 0, false, ben, "other_user"},
      {"/home/shared/x", 0, false, ben, "other"},
      {"/Users/Public/x", 0, false, ben, "other"},
      {"/home/ben/x", 0, false, std::nullopt, "other_user"},
      {"/var/lib/docker", 0, false, ben, "system"},
      {"/root/x", 0, false, ben, "system"},
      {"/etc/ssl/private", ENOENT, true, ben, "system"},
      {"C:\\Windows\\System32", 0, false, ben, "system"},
      {"/srv/x", 0, false, ben, "other"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(classify_access_error(r.path, r.os_error, r.message, r.home), r.reason)
        << r.path << " / " << r.os_error << " / " << r.message;
}

// The count and the list are checked apart: 301 numbered folders and "inner" make 302, while the
// list stops at 300 entries.
TEST(DiskUsageAccess, UnreadableListCountsAllAndListsThe300First) {
  ScanNode root = dir_node("root");
  root.read_error = true;  // the root is never listed
  for (int i = 0; i < 301; ++i) {
    ScanNode d = dir_node("d" + std::to_string(i));
    d.read_error = true;
    // Three kinds of entry: d0 with EACCES, d1 with EPERM, and the rest with an unknown error and
    // no message, which ends as "other".
    d.read_errno = i == 1 ? EPERM : i == 0 ? EACCES : 0;
    root.children.push_back(std::move(d));
  }
  // A partly read folder's children are still visited.
  ScanNode partly = dir_node("partly", {dir_node("inner"), file_node("f", 1)});
  // Only the child is marked unreadable, so "partly" itself must not show up in the count.
  partly.children[0].read_error = true;
  // Put in front of d0, so "inner" is visited first and has the crumbs {0, 0}: child 0 of the
  // root, then child 0 of that. Each numbered folder moves one place down the list.
  root.children.insert(root.children.begin(), std::move(partly));
  // Each message is matched to its folder by the path before the colon. The list has two for d1
  // and one entry without a separator, which must neither match a folder nor upset the others.
  std::vector<std::string> messages = {"/r/d0: Permission denied (os error 13)", "/r/d1: first",
                                       "/r/d1: Operation not permitted (os error 1)", "no separator"};
  UnreadableList list = unreadable_folders(root, "/r", messages, fs::path("/home/ben"));
  EXPECT_EQ(list.folders, 302u);
  ASSERT_EQ(list.items.size(), 300u);
  EXPECT_EQ(list.items[0].path, "/r/partly/inner");
  EXPECT_EQ(list.items[0].crumbs, (Crumbs{0, 0}));
  EXPECT_EQ(list.items[0].message, std::nullopt);
  EXPECT_EQ(list.items[0].reason, "other");
  EXPECT_EQ(list.items[1].message, "Permission denied (os error 13)");
  EXPECT_EQ(list.items[1].reason, "permission");
  EXPECT_EQ(list.items[2].message, "Operation not permitted (os error 1)") << "the later message of a path wins";
  EXPECT_EQ(list.items[2].reason, "privacy");
  EXPECT_EQ(list.items[3].message, std::nullopt);
  EXPECT_EQ(list.items[3].reason, "other");
  // One place goes to "inner", so 299 are left for d0 to d298; d299 and d300 are only counted.
  EXPECT_EQ(list.items.back().path, "/r/d298");

  // An unreadable root with nothing below it gives an empty result, not an entry for itself.
  ScanNode lone = dir_node("root");
  lone.read_error = true;
  EXPECT_EQ(unreadable_folders(lone, "/r", {}, std::nullopt).folders, 0u);
}

TEST(DiskUsageAccess, PrivacySettingsAndCommandsWithoutAScan) {
  Harness h;
  EXPECT_EQ(h.call("disk_usage_open_privacy_settings").value, kNoPrivacySettings);
  EXPECT_EQ(h.call("disk_usage_unreadable").value, "Scan a folder first.");
  EXPECT_EQ(h.call("disk_usage_measure", {{"crumbs", Json::array()}}).value, "Scan a folder first.");
}

// A folder the scanning process may not read, made and scanned by a process
// without privileges.
TEST(DiskUsageAccess, UnreadableFoldersOfARealScan) {
  // GoogleTest skips names that begin with DISABLED_ in an ordinary run, so the body below is
  // meant to run through this child process, whose result 0 stands for a pass.
  EXPECT_EQ(test::run_child_test(test::unprivileged(), "DiskUsageAccess.DISABLED_UnreadableFoldersOfARealScanInside"),
            0);
}

TEST(DiskUsageAccess, DISABLED_UnreadableFoldersOfARealScanInside) {
  // A process with the capability to bypass file permissions could list a folder of mode 0, and
  // then there would be nothing unreadable to find.
  ASSERT_TRUE(test::holds_no_capability());
  Harness h;
  fs::path root = fw::test::fresh_dir("unreadable");
  write_file(root / "closed" / "secret", 10);
  write_file(root / "open" / "f", 10);
  // The mode is taken away only after the file is inside, since an unprivileged process could not
  // create it afterwards.
  ASSERT_EQ(::chmod((root / "closed").c_str(), 0), 0);
  h.ready(h.start(root));
  auto out = h.call("disk_usage_unreadable");
  ::chmod((root / "closed").c_str(), 0700);
  // By now the folder has its mode back, so an assertion that ends the test here does not leave a
  // closed folder behind.
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["folders"], 1);
  ASSERT_EQ(out.value["items"].size(), 1u);
  const Json& item = out.value["items"][0];
  EXPECT_EQ(item["path"], (fs::canonical(root) / "closed").string());
  EXPECT_EQ(item["message"], "Permission denied (os error 13)");
  EXPECT_EQ(item["reason"], "permission");
  // The reason comes from the error number the scan kept with the folder.
  DiskUsageState& state = h.app.state().get<DiskUsageState>();
  // The tree is read under the state's mutex, and no command is called while it is held.
  std::lock_guard lock(state.mutex);
  auto closed = std::find_if(state.tree->children.begin(), state.tree->children.end(),
                             [](const ScanNode& c) { return c.name == "closed"; });
  ASSERT_NE(closed, state.tree->children.end());
  EXPECT_EQ(closed->read_errno, EACCES);
}

// Puts a tree with protected (unlisted) folders in the state, as a scan
// without access to them would have left it.
struct ProtectedScan {
  // The order of the members matters: they are initialised as declared, and the state is a
  // reference into the harness, so the harness must come first.
  Harness h;
  fs::path root = fs::canonical(fw::test::fresh_dir("measure"));
  DiskUsageState& state = h.app.state().get<DiskUsageState>();
  ProtectedScan() {
    write_file(root / "Photos" / "a.jpg", 9000);
    write_file(root / "Photos" / "sub" / "b.jpg", 4000);
    write_file(root / "Mail" / "m", 10);
    write_file(root / "plain" / "f", 10);
    h.ready(h.start(root));
    std::lock_guard lock(state.mutex);
    // A copy is changed and then put in place of the stored tree, so a holder of the old pointer
    // keeps an unchanged tree.
    auto tree = std::make_shared<ScanNode>(*state.tree);
    for (ScanNode& c : tree->children)
      if (c.name == "Photos" || c.name == "Mail" || c.name == "Gone") {
        // The files stay on disk and only the tree forgets them, so a later measure has something
        // real to find: two files in Photos and one in Mail.
        c.children.clear();
        c.is_protected = true;
      }
    // This folder exists in the tree but not on disk, which makes a measure of it fail.
    ScanNode gone = dir_node("Gone");
    gone.is_protected = true;
    tree->children.push_back(std::move(gone));
    // The totals still include the children just cleared, so they are added up again before the
    // tree is stored.
    aggregate_totals(*tree);
    state.tree = tree;
  }
  // Looks the index up by name, so the tests need not know the order of the children. An unknown
  // name gives empty crumbs, which are those of the root. The lock ends with the call, before the
  // caller runs a command.
  Crumbs crumbs_of(const std::string& name) {
    std::lock_guard lock(state.mutex);
    for (uint32_t i = 0; i < state.tree->children.size(); ++i)
      if (state.tree->children[i].name == name) return {i};
    return {};
  }
};

TEST(DiskUsageAccess, MeasurePutsProtectedFoldersIntoTheTree) {
  ProtectedScan s;
  Json before = s.h.call("disk_usage_status").value["summary"];
  // One of each kind: a protected folder that opens, a folder that is not protected, an index with
  // no child, and a protected folder that is missing on disk. Only the last is reported as
  // refused; the two in the middle are passed over.
  Json picked = Json::array({s.crumbs_of("Photos"), s.crumbs_of("plain"), Json::array({77}), s.crumbs_of("Gone")});
  auto out = s.h.call("disk_usage_measure", {{"crumbs", picked}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["refused"], Json::array({(s.root / "Gone").string()}));
  EXPECT_EQ(out.value["cancelled"], false);
  const Json& summary = out.value["summary"];
  ASSERT_TRUE(summary.is_object()) << out.value;
  // The changed tree gets a generation of its own but keeps the time of its scan, as the other
  // folders were not read again.
  EXPECT_EQ(summary["generation"], before["generation"].get<uint64_t>() + 1);
  EXPECT_EQ(summary["scanned_at_ms"], before["scanned_at_ms"]);
  EXPECT_EQ(summary["files"], 3) << "Photos' two files and plain's; Mail stays unlisted";
  EXPECT_EQ(summary["dirs"], 5) << "Photos, its sub-folder, Mail, plain and Gone";
  auto progress = s.h.events->wait_for([&](const auto& e) {
    return e.name == "disk-usage-measure-progress" && e.payload["path"] == (s.root / "Photos").string();
  });
  EXPECT_TRUE(progress);

  // Only the folder that opened is remembered.
  EXPECT_EQ(read_allowed_folders(), std::vector<fs::path>{s.root / "Photos"});
  EXPECT_EQ(read_all(*allowed_folders_file()), "[\"" + (s.root / "Photos").string() + "\"]");

  // Nothing protected picked: no summary.
  out = s.h.call("disk_usage_measure", {{"crumbs", Json::array({s.crumbs_of("plain")})}});
  EXPECT_TRUE(out.value["summary"].is_null());
}

TEST(DiskUsageAccess, AMeasureAfterANewScanIsDiscarded) {
  ProtectedScan s;
  uint64_t generation = s.h.call("disk_usage_status").value["generation"];
  std::vector<MeasuredFolder> measured;
  measured.push_back({s.crumbs_of("Mail"), dir_node("x")});
  // The stored tree has another generation than the one given, as when a scan finishes during a
  // measure. The crumbs might then point at other folders, so nothing is put in.
  EXPECT_EQ(apply_measured_folders(s.state, generation + 1, std::move(measured)), std::nullopt);
  s.h.call("disk_usage_cancel_measure");
  auto out = s.h.call("disk_usage_measure", {{"crumbs", Json::array({s.crumbs_of("Mail")})}});
  EXPECT_EQ(out.value["cancelled"], false) << "a measure installs a fresh cancel flag";
}

TEST(DiskUsageAccess, CancelDuringTheSecondFolder) {
  ProtectedScan s;
  Json before = s.h.call("disk_usage_status").value["summary"];
  std::vector<Crumbs> picked = {s.crumbs_of("Photos"), s.crumbs_of("Mail"), s.crumbs_of("Gone")};
  // The progress callback is the place to cancel from, as it names the folder being measured; this
  // makes the moment of the cancel certain.
  auto cancel_in_mail = [&](const std::string& path, uint64_t, uint64_t) {
    if (path == (s.root / "Mail").string()) cancel_measure(s.state);
  };
  auto out = measure_folders(s.state, picked, cancel_in_mail);
  ASSERT_TRUE(out) << out.message();
  EXPECT_TRUE(out->cancelled);
  EXPECT_EQ(out->summary, std::nullopt);
  EXPECT_EQ(out->refused, std::vector<std::string>{}) << "the third folder was never tried";
  // Both opened folders are remembered; the tree is as it was.
  EXPECT_EQ(read_allowed_folders(), (std::vector<fs::path>{s.root / "Photos", s.root / "Mail"}));
  EXPECT_EQ(s.h.call("disk_usage_status").value["summary"], before);
}

TEST(DiskUsageAccess, AllowedFoldersFileAndPruning) {
  fs::path root = fs::canonical(fw::test::fresh_dir("allowed"));
  // The second path differs from the first only by its trailing slash and is dropped as a
  // duplicate; the order of the rest is kept.
  write_allowed_folders({root / "a", root / "a/", root / "b", "/elsewhere", root / "c"});
  EXPECT_EQ(read_allowed_folders(), (std::vector<fs::path>{root / "a", root / "b", "/elsewhere", root / "c"}));
  // A path that is not UTF-8 fails the whole write.
  write_allowed_folders({root / "x", fs::path(std::string("/bad\xff"))});
  // Still the four paths from before: the good path of the failed write was not stored either.
  EXPECT_EQ(read_allowed_folders().size(), 4u);

  // The tree shows "a" as readable, "b" as unreadable and has no "c". Only "b" is pruned: a folder
  // that the tree does not hold, inside the root or outside it, stays remembered.
  ScanNode tree = dir_node("allowed", {dir_node("a"), dir_node("b")});
  tree.children[1].read_error = true;
  prune_allowed_folders(root, tree);
  EXPECT_EQ(read_allowed_folders(), (std::vector<fs::path>{root / "a", "/elsewhere", root / "c"}));

  // An object, an array with a number in it and text that is not JSON each read as an empty list
  // instead of an error.
  for (std::string bad : {"{}", "[1]", "not json"}) {
    std::ofstream(*allowed_folders_file()) << bad;
    EXPECT_EQ(read_allowed_folders(), std::vector<fs::path>{}) << bad;
  }
}

}  // namespace
}  // namespace fw::disk_usage
