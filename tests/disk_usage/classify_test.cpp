// Labels by name: categories, reclaim reasons and how they pass down; the
// cloud and protected-folder path predicates.
#include "disk_usage/classify.hpp"

#include <gtest/gtest.h>

#include "du_test_util.hpp"

namespace fw::disk_usage {
namespace {

using test::dir_node;
using test::file_node;

// Follows the names down from the root. The result points into the given tree, so the tree must
// outlive it; among children of the same name the last one is taken.
const ScanNode& at(const ScanNode& root, std::initializer_list<const char*> names) {
  const ScanNode* n = &root;
  for (const char* name : names) {
    const ScanNode* next = nullptr;
    for (const ScanNode& c : n->children)
      if (c.name == name) next = &c;
    // A misspelt path in a table stops the test with the name that was not found, instead of
    // following a null pointer.
    if (!next) throw std::runtime_error(std::string("no ") + name);
    n = next;
  }
  return *n;
}

std::string cat(const ScanNode& n) { return std::string(category_text(n.category)); }
// A folder without a reason reads as "none", so the tables can compare plain strings.
std::string reason(const ScanNode& n) {
  auto r = reclaim_text(n.reclaim);
  return r ? std::string(*r) : "none";
}

// Takes the tree by value, labels that copy in place and hands it back, so a test can build and
// label a tree in one expression.
ScanNode labelled(ScanNode root) {
  refresh_tree(root);
  return root;
}

// The name would make a child folder "cache" and, through inheritance, everything below it. The
// root is the folder the user chose, and its name gives it no label.
TEST(Classify, RootStaysOtherWhateverItsName) {
  ScanNode root = labelled(dir_node("node_modules", {dir_node("lib", {file_node("x.js", 10)})}));
  EXPECT_EQ(cat(root), "other");
  EXPECT_EQ(reason(root), "none");
}

TEST(Classify, ReasonsByNameSiblingsAndContents) {
  // The same folder names appear with and without their evidence. In "web" the manifest lies
  // beside node_modules and dist, spelt in another case; in "lonely" node_modules and build have
  // none, while dist holds its own. The name tmp needs no evidence, and target has Cargo.toml
  // beside it.
  ScanNode root = labelled(dir_node(
      "scan",
      {dir_node("web", {dir_node("node_modules", {dir_node("pkg", {file_node("i.js", 10)})}),
                        file_node("Package.JSON", 1), dir_node("dist", {file_node("app.js", 5)})}),
       dir_node("lonely", {dir_node("node_modules", {dir_node("pkg", {file_node("i.js", 10)})}),
                           dir_node("dist", {file_node("package.json", 1), file_node("a.js", 3)}), dir_node("build"),
                           dir_node("tmp", {file_node("t", 1)})}),
       dir_node("rust", {dir_node("target", {dir_node("tmp", {file_node("o", 1)})}), file_node("Cargo.toml", 1)})}));
  struct Row {
    std::initializer_list<const char*> path;
    const char* category;
    const char* reason;
  } rows[] = {
      {{"web", "node_modules"}, "cache", "reinstallable"},
      {{"web", "node_modules", "pkg"}, "cache", "reinstallable"},
      // Categories pass down: the top-level folders are "cache" by what
      // they hold.
      {{"web", "dist"}, "cache", "build_output"},
      {{"lonely", "node_modules"}, "cache", "none"},
      {{"lonely", "dist"}, "cache", "build_output"},
      {{"lonely", "build"}, "cache", "none"},
      {{"lonely", "tmp"}, "cache", "temporary"},
      {{"rust", "target"}, "other", "build_output"},
      // A reason passes down unchanged, even past a folder with its own.
      {{"rust", "target", "tmp"}, "other", "build_output"},
      {{"rust", "target", "tmp", "o"}, "other", "build_output"},
  };
  for (const Row& r : rows) {
    const ScanNode& n = at(root, r.path);
    EXPECT_EQ(cat(n), r.category) << n.name;
    EXPECT_EQ(reason(n), r.reason) << n.name;
  }
}

TEST(Classify, AgentFoldersAndContentGuess) {
  // The pairs differ in one respect each: "layers" inside and outside an agent folder, "Clients"
  // at the top level and deeper down, and a bare repository next to one whose names differ only in
  // case. The last shows that the repository check is case-sensitive, unlike the check of file
  // extensions.
  ScanNode root = labelled(dir_node(
      "home",
      {dir_node(".claude", {dir_node("layers", {file_node("l", 1)})}), dir_node("layers", {file_node("l", 1)}),
       dir_node("Clients", {dir_node("acme", {dir_node(".git", {file_node("HEAD", 1)}), file_node("a.c", 1)})}),
       dir_node("deep",
                {dir_node("x", {dir_node("Clients", {dir_node("acme", {dir_node(".git", {file_node("HEAD", 1)})})})})}),
       dir_node("code", {file_node("photo.JPG", 5), file_node("readme.txt", 4), file_node(".jpg", 3)}),
       dir_node("bare", {file_node("HEAD", 1), dir_node("objects"), dir_node("refs")}),
       dir_node("notbare", {file_node("head", 1), dir_node("Objects"), dir_node("refs")})}));
  struct Row {
    std::initializer_list<const char*> path;
    const char* category;
    const char* reason;
  } rows[] = {
      {{".claude"}, "agent", "none"},
      {{".claude", "layers"}, "agent", "sandbox"},
      {{"layers"}, "other", "none"},
      {{"Clients"}, "git", "none"},
      {{"Clients", "acme"}, "git", "none"},
      // Below the top level there is no content guess: the parent's category.
      {{"deep", "x", "Clients"}, "other", "none"},
      {{"code", "photo.JPG"}, "media", "none"},
      {{"code", "readme.txt"}, "code", "none"},
      {{"code", ".jpg"}, "media", "none"},
      {{"bare"}, "git", "none"},
      {{"notbare"}, "other", "none"},
  };
  for (const Row& r : rows) {
    const ScanNode& n = at(root, r.path);
    EXPECT_EQ(cat(n), r.category) << n.name;
    EXPECT_EQ(reason(n), r.reason) << n.name;
  }
}

TEST(Classify, NameRules) {
  // Folder names match in any case but only as a whole, so node_modules2 finds nothing. A missing
  // category comes back as nullopt, which leaves the choice to the caller.
  EXPECT_EQ(category_for_folder_name("Node_Modules"), kCatCache);
  EXPECT_EQ(category_for_folder_name("Google Drive"), kCatSynced);
  EXPECT_EQ(category_for_folder_name("github.com"), kCatCode);
  EXPECT_EQ(category_for_folder_name("node_modules2"), std::nullopt);
  EXPECT_EQ(category_for_folder_name("d\xC3\xA9v"), std::nullopt);
  EXPECT_EQ(category_for_file_name("movie.MKV"), kCatMedia);
  EXPECT_EQ(category_for_file_name("archive.tar"), std::nullopt);
  // An extension needs both a dot and something after it: "png" has no dot, and "photo." has
  // nothing behind its dot.
  EXPECT_EQ(category_for_file_name("png"), std::nullopt);
  EXPECT_EQ(category_for_file_name("photo."), std::nullopt);
  std::vector<std::string_view> names = {"Podfile"};
  // The reason can hang on each argument: Pods is given Podfile among the names, snapshots counts
  // only in the agent category, and the recycle bin is known by its name alone.
  EXPECT_EQ(reclaim_reason_for_folder("Pods", kCatOther, names), kReasonReinstallable);
  EXPECT_EQ(reclaim_reason_for_folder("snapshots", kCatAgent, {}), kReasonSnapshots);
  EXPECT_EQ(reclaim_reason_for_folder("snapshots", kCatOther, {}), std::nullopt);
  EXPECT_EQ(reclaim_reason_for_folder("$RECYCLE.BIN", kCatOther, {}), kReasonTrash);
}

TEST(ClassifyPaths, CloudFolders) {
  std::optional<fs::path> home = fs::path("/Users/me");
  // The neighbouring rows mark the borders. A folder inside CloudStorage counts but CloudStorage
  // itself does not; Dropbox counts directly in the home but not in Projects; OneDrive may be
  // followed by " - Acme" but not by a bare X. Case is ignored, and the data volume's prefix makes
  // no difference.
  struct Row {
    const char* path;
    bool cloud;
  } rows[] = {
      {"/Users/me/Library/CloudStorage/Dropbox", true},
      {"/Users/me/Library/CloudStorage", false},
      {"/Users/me/Library/Mobile Documents", true},
      {"/Users/me/library/mobile documents", true},
      {"/Users/me/Dropbox", true},
      {"/Users/ME/dropbox", true},
      {"/Users/me/Projects/Dropbox", false},
      {"/System/Volumes/Data/Users/me/Google Drive", true},
      {"/Users/me/OneDrive - Acme", true},
      {"/Users/me/OneDriveX", false},
      {"/x/.ODContainer-1", true},
  };
  for (const Row& r : rows) EXPECT_EQ(is_cloud_folder(r.path, home), r.cloud) << r.path;
  // Without a home there is nothing to compare with, so a path that counts in the table above no
  // longer does.
  EXPECT_FALSE(is_cloud_folder("/Users/me/Dropbox", std::nullopt));
}

TEST(ClassifyPaths, InsideCloudFolderLooksAtAncestors) {
  fs::path home = fw::test::home();
  // The folder itself is two levels below Dropbox, so the answer has to come from a walk up its
  // parents. This test creates none of these folders: the path alone decides.
  EXPECT_TRUE(inside_cloud_folder(home / "Dropbox" / "a" / "b"));
  EXPECT_FALSE(inside_cloud_folder(home / "Projects" / "a"));
}

TEST(ClassifyPaths, UserFolderKinds) {
  std::optional<fs::path> home = fs::path("/Users/me");
  // A null kind means an ordinary folder. The Music rows show that another user's home counts too,
  // with or without the data volume's prefix, but /opt/Music does not, and a folder inside
  // Containers is not of the kind of its parent.
  struct Row {
    const char* path;
    const char* kind;
  } rows[] = {
      {"/Users/me/Library/Containers", "app_data"},
      {"/Users/me/Library/Containers/com.x", nullptr},
      {"/Users/me/Library/Group Containers", "app_data"},
      {"/Users/me/Library/Mobile Documents", "icloud"},
      {"/Users/me/Pictures/Photos Library.photoslibrary", "photos"},
      {"/Users/anna/Music/Music", "music"},
      {"/System/Volumes/Data/Users/anna/Music/iTunes", "music"},
      {"/Users/me/Library/CloudStorage/GoogleDrive-me", "cloud"},
      {"/opt/Music", nullptr},
  };
  for (const Row& r : rows) {
    auto kind = user_folder_kind(r.path, home);
    // The null case needs its own branch, since a std::string must not be built from a null
    // pointer.
    if (r.kind) {
      EXPECT_EQ(kind, std::optional<std::string>(r.kind)) << r.path;
    } else {
      EXPECT_EQ(kind, std::nullopt) << r.path;
    }
  }
}

TEST(ClassifyPaths, ProtectedOnlyWithoutAccessAndOutsideAllowedFolders) {
  fs::path containers = fw::test::home() / "Library" / "Containers";
  // The same folder is asked about under three policies. By default access is not denied, so
  // nothing is protected.
  AccessPolicy granted;
  EXPECT_EQ(protected_folder_kind(granted, containers), std::nullopt);
  AccessPolicy denied{{}, true};
  EXPECT_EQ(protected_folder_kind(denied, containers), std::optional<std::string>("app_data"));
  // Access is still denied, but Library is on the allowed list, and that covers Containers below
  // it.
  AccessPolicy allowed{{fw::test::home() / "Library"}, true};
  EXPECT_EQ(protected_folder_kind(allowed, containers), std::nullopt);
}

}  // namespace
}  // namespace fw::disk_usage
