// Views of a finished tree: the windowed map around a focus, item details,
// locating a path and the totals of marked items.
#include "disk_usage/views.hpp"

#include <gtest/gtest.h>

#include "du_test_util.hpp"

namespace fw::disk_usage {
namespace {

using test::dir_node;
using test::file_node;

ViewOptions opts(uint32_t depth, std::optional<uint32_t> max = std::nullopt,
                 std::optional<uint32_t> skip = std::nullopt, std::string filter = "", bool hidden = true,
                 Crumbs focus = {}) {
  return make_view_options(std::move(focus), depth, "bytes", "allocated", hidden, filter, max, skip);
}

// 20 folders of 13 folders of 9 folders, each holding one 100-byte file.
ScanNode wide_tree() {
  ScanNode root = dir_node("root");
  for (int i = 0; i < 20; ++i) {
    ScanNode a = dir_node("a" + std::to_string(i));
    for (int j = 0; j < 13; ++j) {
      ScanNode b = dir_node("b" + std::to_string(j));
      for (int k = 0; k < 9; ++k) b.children.push_back(dir_node("c" + std::to_string(k), {file_node("f", 100)}));
      a.children.push_back(std::move(b));
    }
    root.children.push_back(std::move(a));
  }
  refresh_tree(root);
  return root;
}

ScanNode flat_tree(int n) {
  ScanNode root = dir_node("root");
  for (int i = 0; i < n; ++i) root.children.push_back(file_node("f" + std::to_string(i), 1000 + i));
  refresh_tree(root);
  return root;
}

TEST(View, DepthCapsPerLevel) {
  ScanNode root = wide_tree();
  auto v = build_view(root, "/s/root", opts(3, 72));
  ASSERT_TRUE(v);
  const ViewNode& top = v->node;
  ASSERT_EQ(top.children.size(), 18u);
  EXPECT_EQ(top.omitted, 2u);
  const ViewNode& second = top.children[0];
  ASSERT_EQ(second.children.size(), 12u);
  EXPECT_EQ(second.omitted, 1u);
  const ViewNode& third = second.children[0];
  ASSERT_EQ(third.children.size(), 8u);
  EXPECT_EQ(third.omitted, 1u);
  EXPECT_TRUE(third.children[0].children.empty());
  EXPECT_EQ(third.children[0].omitted, 0u);
  EXPECT_EQ(third.children[0].crumbs, (Crumbs{0, 0, 0}));
}

TEST(View, DepthZeroIsOneAndMaxChildrenZeroIsOne) {
  ScanNode root = flat_tree(10);
  auto zero = build_view(root, "/s/root", opts(0));
  auto one = build_view(root, "/s/root", opts(1));
  EXPECT_EQ(zero->node.children.size(), 8u);
  EXPECT_EQ(one->node.children.size(), 8u);
  auto single = build_view(root, "/s/root", opts(1, 0));
  EXPECT_EQ(single->node.children.size(), 1u);
  EXPECT_EQ(single->node.omitted, 9u);
}

TEST(View, ChildSkipPagesTheFocusOnly) {
  ScanNode root = flat_tree(30);
  auto v = build_view(root, "/s/root", opts(3, std::nullopt, 18));
  ASSERT_EQ(v->node.children.size(), 12u);
  EXPECT_EQ(v->node.children[0].crumbs, (Crumbs{18}));
  EXPECT_EQ(v->node.omitted, 0u);
  EXPECT_EQ(v->node.omitted_value, 0u);
}

TEST(View, SmallDeepChildrenFoldIntoOmitted) {
  ScanNode root =
      dir_node("root", {file_node("big", 1'000'000), dir_node("b", {file_node("x", 100), file_node("y", 500)})});
  refresh_tree(root);
  auto v = build_view(root, "/s/root", opts(2));
  const ViewNode& b = v->node.children[1];
  ASSERT_EQ(b.name, "b");
  ASSERT_EQ(b.children.size(), 1u);
  EXPECT_EQ(b.children[0].name, "y");
  EXPECT_EQ(b.omitted, 1u);
  EXPECT_EQ(b.omitted_value, 100u);
}

TEST(View, FilterMatchesNamesAndSumsThemUpward) {
  ScanNode root =
      dir_node("root", {dir_node("a", {dir_node("node_modules", {file_node("m", 100)}), file_node("big", 5000)}),
                        dir_node("b", {dir_node("NODE_MODULES", {file_node("m", 50)})}), file_node("other", 1000)});
  refresh_tree(root);
  auto v = build_view(root, "/s/root", opts(2, std::nullopt, std::nullopt, "  Node_Modules  "));
  EXPECT_EQ(v->node.value, 150u);
  EXPECT_EQ(v->scan_value, 6150u);
  ASSERT_EQ(v->node.children.size(), 2u);
  const ViewNode& a = v->node.children[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.value, 100u);
  EXPECT_EQ(a.allocated, 5100u);
  ASSERT_EQ(a.children.size(), 1u);
  EXPECT_EQ(a.children[0].name, "node_modules");
  EXPECT_EQ(v->node.children[1].value, 50u);
}

TEST(View, HiddenFocusShowsZeroButListsVisibleChildren) {
  ScanNode root = dir_node("root", {dir_node(".h", {file_node("v", 10), file_node(".w", 5, 5, true)}, true)});
  refresh_tree(root);
  auto v = build_view(root, "/s/root", opts(1, std::nullopt, std::nullopt, "", false, {0}));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->node.value, 0u);
  ASSERT_EQ(v->node.children.size(), 1u);
  EXPECT_EQ(v->node.children[0].name, "v");
  EXPECT_EQ(v->focus_path, "/s/root/.h");
  ASSERT_EQ(v->ancestors.size(), 2u);
  EXPECT_EQ(v->ancestors[1].crumbs, (Crumbs{0}));
}

TEST(View, FileFocusAndInvalidFocus) {
  ScanNode root = flat_tree(3);
  auto file = build_view(root, "/s/root", opts(2, std::nullopt, std::nullopt, "", true, {0}));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->node.children.empty());
  EXPECT_EQ(file->node.omitted, 0u);
  EXPECT_FALSE(build_view(root, "/s/root", opts(2, std::nullopt, std::nullopt, "", true, {7})));
}

TEST(Inspect, ThirtyLargestRowsHiddenSkippedButCounted) {
  ScanNode root = dir_node("root", {file_node(".big", 1'000'000, 0, true), file_node("empty", 0), dir_node("void")});
  for (int i = 0; i < 45; ++i) root.children.push_back(file_node("f" + std::to_string(i), 100 + i));
  refresh_tree(root);
  auto item = inspect_item(root, "/s/root", {}, false, false, false);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->children.size(), 30u);
  EXPECT_EQ(item->children[0].name, "f44");
  EXPECT_EQ(item->children[0].crumbs, (Crumbs{1}));  // .big holds index 0
  auto rows = classify_disk_entry(root, {}, false, false, false);
  EXPECT_EQ(rows.size(), 46u);  // 45 files and the empty folder
  EXPECT_EQ(rows.back().name, "void");
  EXPECT_FALSE(inspect_item(root, "/s/root", {99}, false, false, false));
}

TEST(Inspect, ProtectedFolderIsLocked) {
  ScanNode photos = dir_node("Lib.photoslibrary");
  photos.is_protected = true;
  ScanNode other = dir_node("Vault");
  other.is_protected = true;
  ScanNode root = dir_node("Pictures", {photos, other});
  refresh_tree(root);
  fs::path base = fw::test::home() / "Pictures";
  auto a = inspect_item(root, base, {0}, false, false, true);
  auto b = inspect_item(root, base, {1}, false, false, true);
  EXPECT_EQ(a->locked, std::optional<std::string>("photos"));
  EXPECT_EQ(b->locked, std::optional<std::string>("protected"));
}

TEST(Locate, FollowsNamesBelowTheRoot) {
  ScanNode root = dir_node("r", {dir_node("a", {dir_node("b")}), dir_node("c")});
  refresh_tree(root);
  struct Row {
    const char* path;
    Crumbs crumbs;
  } rows[] = {
      {"/s/r", {}},       {"/s/r/", {}},          {"/s/r/c", {1}},    {"/s/r/a/b", {0, 0}},
      {"/s/r/a/zz", {0}}, {"/s/r/a/b/x", {0, 0}}, {"/elsewhere", {}}, {"/s/rr/a", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(locate_path(root, "/s/r", r.path), r.crumbs) << r.path;
}

TEST(MarkSummary, CountsDistinctTopLevelItems) {
  ScanNode root =
      dir_node("r", {dir_node("a", {file_node("x", 10), file_node("y", 20), file_node("z", 1), file_node("w", 1)}),
                     file_node("b", 5), file_node("c", 2)});
  refresh_tree(root);
  auto s = mark_summary(root, "/s/r", {{0}, {0, 3}, {0}, {2, 9, 9}, {}}, false);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.bytes, 32u);
  EXPECT_EQ(s.files, 4u);
  EXPECT_EQ(s.items[0].path, "/s/r/a");
  auto two = mark_summary(root, "/s/r", {{2}, {1}}, true);
  ASSERT_EQ(two.items.size(), 2u);
  EXPECT_EQ(two.items[0].name, "b");
}

}  // namespace
}  // namespace fw::disk_usage
