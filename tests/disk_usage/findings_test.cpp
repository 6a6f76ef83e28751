// Findings: reclaimable folders of at least 64 MiB, agents' work trees and
// stale experiments, and cloud folders of any size.
#include "disk_usage/findings.hpp"

#include <gtest/gtest.h>

#include "du_test_util.hpp"

namespace fw::disk_usage {
namespace {

using test::dir_node;
using test::file_node;

constexpr uint64_t MiB = 1024 * 1024;
// A fixed clock handed to the search as the current time, so the ages in these tests never depend
// on the day they run.
constexpr uint64_t kNow = 2'000'000'000;
constexpr uint64_t kDay = 86400;

// Takes the node by value and sets its modification time back from kNow: 40 days give
// 2,000,000,000 - 40 * 86,400 = 1,996,544,000. A node that does not pass through here keeps its
// default time.
ScanNode dated(ScanNode n, uint64_t days_ago) {
  n.modified = kNow - days_ago * kDay;
  return n;
}

TEST(Findings, MinimumSizeOuterFolderOnlyAndLimit) {
  // Candidates of 50, 64, 100, 70 and 80 MiB. The first is under the minimum, the second exactly
  // on it, and the third has a matching folder inside another matching one, so four findings
  // remain, ordered 100, 80, 70, 64.
  ScanNode root = dir_node("r", {dir_node("a", {dir_node("cache", {file_node("x", 50 * MiB)})}),
                                 dir_node("b", {dir_node("cache", {file_node("x", 64 * MiB)})}),
                                 dir_node("c", {dir_node(".cache", {dir_node("cache", {file_node("x", 100 * MiB)})})}),
                                 dir_node("d", {dir_node("tmp", {file_node("x", 70 * MiB)})}),
                                 dir_node("e", {dir_node("caches", {file_node("x", 80 * MiB)})})});
  refresh_tree(root);
  auto all = collect_findings(root, "/s/r", kNow, 8, false, true);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].path, "/s/r/c/.cache");
  EXPECT_EQ(all[0].kind, "regenerable");
  EXPECT_EQ(all[0].detail, "regenerable cache");
  EXPECT_EQ(all[3].bytes, 64 * MiB);
  EXPECT_EQ(all[2].kind, "temporary");
  // The limit keeps the largest findings, here .cache with 100 MiB and caches with 80 MiB, rather
  // than the first ones met in the tree.
  auto two = collect_findings(root, "/s/r", kNow, 2, false, true);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].name, "caches");
  EXPECT_TRUE(collect_findings(root, "/s/r", kNow, 0, false, true).empty());
}

TEST(Findings, FocusWithAReasonIsNeverItselfAFinding) {
  ScanNode root = dir_node("r", {dir_node("cache", {dir_node("tmp", {file_node("x", 70 * MiB)})})});
  refresh_tree(root);
  // The crumbs {0} make the cache folder the focus. Its child tmp is reported instead of the
  // focus, with crumbs that still count from the root.
  auto list = findings_at(root, "/s/r", {0}, kNow, 8, false, true);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].crumbs, (Crumbs{0, 0}));
  EXPECT_EQ((*list)[0].kind, "regenerable");  // the reason passed down from the focus
  // The root has a single child, so index 4 leads nowhere and the answer is no list at all, unlike
  // the empty list for a search that finds nothing.
  EXPECT_FALSE(findings_at(root, "/s/r", {4}, kNow, 8, false, true));
}

TEST(Findings, WorktreesAndStaleExperimentsOfAgents) {
  // Three work trees of 30 MiB reach the minimum only as a sum of 90 MiB. The .claude folder holds
  // a plain file and no work tree, so its 100 MiB do not count. Among the tries, t40 and t400 are
  // over a month old and add up to 70 MiB; t0 has no date and is not taken for stale despite its
  // 90 MiB.
  ScanNode root = dir_node(
      "r", {dir_node(".codex", {dir_node("worktrees", {dir_node("w1", {file_node("f", 30 * MiB)}),
                                                       dir_node("w2", {file_node("f", 30 * MiB)}),
                                                       dir_node("w3", {file_node("f", 30 * MiB)})})}),
            dir_node(".claude", {dir_node("worktrees", {file_node("notes", 100 * MiB)})}),
            dir_node(".aider", {dir_node("tries", {dated(dir_node("t10", {file_node("f", 10 * MiB)}), 10),
                                                   dated(dir_node("t40", {file_node("f", 40 * MiB)}), 40),
                                                   dated(dir_node("t400", {file_node("f", 30 * MiB)}), 400),
                                                   dir_node("t0", {file_node("f", 90 * MiB)}),
                                                   dated(dir_node("small", {file_node("f", 1 * MiB)}), 1)})})});
  refresh_tree(root);
  auto list = collect_findings(root, "/s/r", kNow, 8, false, true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, "worktrees");
  EXPECT_EQ(list[0].detail, "3 worktrees");
  EXPECT_EQ(list[0].path, "/s/r/.codex/worktrees");
  EXPECT_EQ(list[1].kind, "stale");
  EXPECT_EQ(list[1].detail, "2 untouched for over a month");
  EXPECT_EQ(list[1].bytes, 70 * MiB);
  // One file from t40 and one from t400; the files of the other tries are left out of the count.
  EXPECT_EQ(list[1].files, 2u);
  // A stale total under 64 MiB is not listed.
  ScanNode small =
      dir_node("r", {dir_node(".aider", {dir_node("tries", {dated(dir_node("old", {file_node("f", MiB)}), 90)})})});
  refresh_tree(small);
  EXPECT_TRUE(collect_findings(small, "/s/r", kNow, 8, false, true).empty());
}

TEST(Findings, HiddenFoldersOnlyWithIncludeHidden) {
  // The hidden flag sits on the parent alone. The cache below it is not flagged, yet it must
  // vanish together with its parent when hidden items are left out.
  ScanNode root = dir_node("r", {dir_node(".hidden", {dir_node("cache", {file_node("x", 100 * MiB)})}, true)});
  refresh_tree(root);
  EXPECT_EQ(collect_findings(root, "/s/r", kNow, 8, false, true).size(), 1u);
  EXPECT_TRUE(collect_findings(root, "/s/r", kNow, 8, false, false).empty());
}

TEST(Findings, CloudFoldersOfAnySizeAfterTheOthers) {
  // Builds a childless folder that carries its bytes and file count itself, since nothing below it
  // could supply them.
  auto cloud = [](std::string name, uint64_t bytes) {
    ScanNode n = dir_node(std::move(name));
    n.cloud = true;
    n.own_allocated = n.own_apparent = bytes;
    n.own_files = 3;
    return n;
  };
  ScanNode root = dir_node("r", {dir_node("x", {dir_node("cache", {file_node("f", 100 * MiB)})})});
  // Fourteen folders of 10 to 12 bytes. Even steps share the name c0, so the order is also tested
  // on equal sizes and on equal names.
  for (int i = 0; i < 14; ++i) root.children.push_back(cloud("c" + std::to_string(i % 2 ? i : 0), 10 + i % 3));
  refresh_tree(root);
  auto list = findings_at(root, "/s/r", {}, kNow, 1, false, true);
  ASSERT_TRUE(list);
  // The limit of 1 applies to the ordinary findings; the cloud folders have their own cap of 12,
  // which drops two of the fourteen.
  ASSERT_EQ(list->size(), 1u + 12);
  EXPECT_EQ((*list)[0].kind, "regenerable");
  EXPECT_EQ((*list)[1].kind, "cloud");
  EXPECT_EQ((*list)[1].detail, "On this disk. Files in the cloud are not listed.");
  EXPECT_EQ((*list)[1].files, 3u);
  // Starts at 2 so that both sides of the comparison are cloud folders: larger first, then by
  // name. The <= admits the repeated c0.
  for (size_t i = 2; i < list->size(); ++i) {
    const Finding& a = (*list)[i - 1];
    const Finding& b = (*list)[i];
    EXPECT_TRUE(a.bytes > b.bytes || (a.bytes == b.bytes && a.name <= b.name)) << i;
  }
}

}  // namespace
}  // namespace fw::disk_usage
