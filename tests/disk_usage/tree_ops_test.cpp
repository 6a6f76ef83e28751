// The size tree's own operations: totals with hidden items, order, grouping
// of many small files, hard links counted once, removal and replacement.
#include <gtest/gtest.h>

#include "disk_usage/saturating.hpp"
#include "disk_usage/scan_node.hpp"
#include "disk_usage/text.hpp"
#include "du_test_util.hpp"

namespace fw::disk_usage {
namespace {

using test::dir_node;
using test::file_node;

TEST(SizeTree, HiddenFolderCountsInTotalsButNotInVisibleTotals) {
  ScanNode root = dir_node("root", {dir_node(".hidden", {file_node("big", 1'000'000'000)}, true), file_node("a", 100)});
  root.own_allocated = 4096;
  aggregate_totals(root);
  const ScanNode& hidden = root.children[0];
  EXPECT_EQ(hidden.allocated, 1'000'000'000u);
  EXPECT_EQ(hidden.allocated_visible, 0u);
  EXPECT_EQ(hidden.files, 1u);
  EXPECT_EQ(hidden.files_visible, 0u);
  EXPECT_EQ(root.allocated, 1'000'000'000u + 100 + 4096);
  EXPECT_EQ(root.allocated_visible, 100u + 4096);
  EXPECT_EQ(root.files, 2u);
  EXPECT_EQ(root.files_visible, 1u);
  EXPECT_EQ(root.dirs, 2u);
}

TEST(SizeTree, SumsStayAtTheLargestValue) {
  ScanNode root = dir_node("root", {file_node("a", kU64Max), file_node("b", 10)});
  aggregate_totals(root);
  EXPECT_EQ(root.allocated, kU64Max);
}

TEST(SizeTree, ChildrenSortByBytesThenNameBytewise) {
  ScanNode root = dir_node(
      "root", {file_node("b", 5), file_node("ab", 5), file_node("a", 5), file_node("z", 9), file_node("\xC3\xA9", 5)});
  aggregate_totals(root);
  sort_children(root);
  std::vector<std::string> names;
  for (auto& c : root.children) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(SizeTree, GroupsMoreThan240SmallFiles) {
  struct Case {
    size_t files;
    bool grouped;
  } cases[] = {{240, false}, {241, true}, {1000, true}};
  for (const Case& c : cases) {
    ScanNode folder = dir_node("f", {dir_node("sub")});
    for (size_t i = 0; i < c.files; ++i) folder.children.push_back(file_node("f" + std::to_string(i), i + 1));
    group_small_files(folder);
    if (!c.grouped) {
      EXPECT_EQ(folder.children.size(), c.files + 1) << c.files;
      continue;
    }
    ASSERT_EQ(folder.children.size(), 1u + 80 + 1) << c.files;
    EXPECT_EQ(folder.children.front().name, "sub");
    // The 80 largest stay, largest first.
    EXPECT_EQ(folder.children[1].own_allocated, c.files);
    const ScanNode& group = folder.children.back();
    uint64_t n = c.files - 80;
    EXPECT_EQ(group.name, std::to_string(n) + " smaller files");
    EXPECT_EQ(group.own_files, n);
    EXPECT_EQ(group.own_allocated, n * (n + 1) / 2);
    EXPECT_EQ(group.kind, kKindFile);
  }
}

TEST(SizeTree, GroupCountsMembersOfFoldedGroupsAndKeepsHardLinkRecords) {
  ScanNode folder = dir_node("f");
  for (size_t i = 0; i < 240; ++i) folder.children.push_back(file_node("f" + std::to_string(i), 1000));
  ScanNode cloud = file_node("3 files not stored on this disk", 0);
  cloud.own_files = 3;
  folder.children.push_back(cloud);
  ScanNode linked = file_node("linked", 0);
  linked.link_id = LinkId{7, 9};
  folder.children.push_back(linked);
  group_small_files(folder);
  const ScanNode& group = folder.children.back();
  EXPECT_EQ(group.own_files, 160u + 3 + 1);
  ASSERT_EQ(group.linked_files.size(), 1u);
  EXPECT_EQ(group.linked_files[0].file_id, 9u);
}

TEST(SizeTree, HardLinkPassKeepsTheFirstCopyOnly) {
  ScanNode a = file_node("a", 4096);
  a.link_id = LinkId{1, 42};
  ScanNode b = a;
  b.name = "b";
  ScanNode root = dir_node("root", {dir_node("x", {a}), dir_node("y", {b})});
  finish_tree(root);
  EXPECT_EQ(root.allocated, 4096u);
  EXPECT_EQ(root.files, 2u);
}

TEST(SizeTree, RemoveAtDeepestFirstAndOnce) {
  auto make = [] {
    ScanNode root = dir_node("root", {dir_node("a", {file_node("a0", 1), file_node("a1", 1), file_node("a2", 1)}),
                                      file_node("b", 1), file_node("c", 1)});
    return root;
  };
  {
    ScanNode root = make();
    EXPECT_EQ(remove_at(root, {{0}, {0, 2}}), 2u);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].name, "b");
  }
  {
    ScanNode root = make();
    EXPECT_EQ(remove_at(root, {{1}, {1}, {}, {9}, {0, 7}}), 1u);
    EXPECT_EQ(root.children[1].name, "c");
  }
  {
    ScanNode root = make();
    EXPECT_EQ(remove_at(root, {{0, 0}, {0, 2}, {2}}), 3u);
    ASSERT_EQ(root.children[0].children.size(), 1u);
    EXPECT_EQ(root.children[0].children[0].name, "a1");
  }
}

TEST(SizeTree, ReplaceAtKeepsNameAndHiddenAndRefusesTheRoot) {
  ScanNode root = dir_node("root", {dir_node("Photos", {}, true)});
  EXPECT_FALSE(replace_at(root, {}, dir_node("x")));
  EXPECT_FALSE(replace_at(root, {3}, dir_node("x")));
  EXPECT_TRUE(replace_at(root, {0}, dir_node("new", {file_node("f", 10)})));
  EXPECT_EQ(root.children[0].name, "Photos");
  EXPECT_TRUE(root.children[0].hidden);
  EXPECT_EQ(root.children[0].children.size(), 1u);
}

TEST(SizeTree, FindByPathFollowsNamesBelowTheRoot) {
  ScanNode root = dir_node("r", {dir_node("a", {dir_node("b", {file_node("c", 1)})}), dir_node("empty")});
  EXPECT_EQ(find_by_path(root, "/scan/r", "/scan/r"), &root);
  EXPECT_EQ(find_by_path(root, "/scan/r", "/scan/r/a//b/"), &root.children[0].children[0]);
  EXPECT_EQ(find_by_path(root, "/scan/r", "/scan/r/a/x"), nullptr);
  EXPECT_EQ(find_by_path(root, "/scan/r", "/scan/r/empty/x"), nullptr);
  EXPECT_EQ(find_by_path(root, "/scan/r", "/elsewhere"), nullptr);
}

}  // namespace
}  // namespace fw::disk_usage
