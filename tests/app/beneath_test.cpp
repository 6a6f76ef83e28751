// Lookups beneath a folder's descriptor, through openat2 and through the
// O_NOFOLLOW walk alike: what opens, and the error numbers of links, paths
// that leave the folder and missing items.
#include "app/beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/test_support.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam() && !beneath::kernel_resolves_beneath()) GTEST_SKIP() << "this kernel has no openat2";
    beneath::force_walk_for_testing(GetParam());
  }
  void TearDown() override { beneath::force_walk_for_testing(false); }
};

TEST_P(Beneath, OpensBelowAndRefusesLinksAndEscapes) {
  fs::path top = test::fresh_dir(GetParam() ? "beneath-walk" : "beneath-openat2");
  fs::path outside = test::fresh_dir("beneath-outside");
  fs::create_directories(top / "a" / "b");
  std::ofstream(top / "a" / "b" / "f.txt") << "in";
  std::ofstream(outside / "f.txt") << "out";
  fs::create_directory_symlink(outside, top / "a" / "out");
  fs::create_directory_symlink("b", top / "a" / "near");  // a link that stays inside is still a link
  fs::create_symlink("b/f.txt", top / "a" / "file-link");
  int err = 0;
  beneath::Fd dir = beneath::open_folder(top.string(), err);
  ASSERT_TRUE(dir.valid());

  struct Case {
    const char* relative;
    int err;  // 0: opens
  };
  const Case cases[] = {
      {"a/b/f.txt", 0},         {"a//./b/f.txt", 0},       {"", 0},
      {"a/out/f.txt", ELOOP},   {"a/near/f.txt", ELOOP},   {"a/file-link", ELOOP},
      {"../x", EXDEV},          {"a/../a/b/f.txt", EXDEV}, {"/etc/hosts", EXDEV},
      {"a/none/f.txt", ENOENT}, {"a/b/f.txt/x", ENOTDIR},
  };
  for (const Case& c : cases) {
    err = 0;
    beneath::Fd fd = beneath::open(dir.get(), c.relative, O_RDONLY, err);
    EXPECT_EQ(fd.valid(), c.err == 0) << c.relative;
    EXPECT_EQ(err, c.err) << c.relative;
  }

  // The folder that holds an item, made on request; never through a link.
  beneath::Place place = beneath::open_parent(dir.get(), "a/new/deeper/n.md", true, err);
  ASSERT_TRUE(place.folder.valid());
  EXPECT_EQ(place.name, "n.md");
  EXPECT_TRUE(fs::is_directory(top / "a" / "new" / "deeper"));
  err = 0;
  EXPECT_FALSE(beneath::open_parent(dir.get(), "a/out/sub/n.md", true, err).folder.valid());
  EXPECT_EQ(err, ELOOP);
  EXPECT_FALSE(fs::exists(outside / "sub"));
  err = 0;
  EXPECT_FALSE(beneath::make_folders(dir.get(), "a/out/made", err).valid());
  EXPECT_EQ(err, ELOOP);
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_TRUE(beneath::make_folders(dir.get(), "a/made/twice", err).valid());
  EXPECT_TRUE(beneath::make_folders(dir.get(), "a/made/twice", err).valid()) << "an existing folder is no error";
}

INSTANTIATE_TEST_SUITE_P(BothWays, Beneath, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Walk" : "Openat2"; });

}  // namespace
// The one containment check of resolved paths, for the plugins' scopes
// and the agents' shared folders alike.
TEST(BeneathPath, BelowComparesWholeComponents) {
  struct Case {
    const char* folder;
    const char* path;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", ""},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b/", "/a/b/c/d", "c/d"},  // a trailing separator skips nothing of the path
      {"/a/b/", "/a/b", ""},
      {"/a/b", "/a/b/", ""},
      {"/a/b", "/a/bc", std::nullopt},
      {"/a/b", "/a", std::nullopt},
      {"/a/b", "/x/a/b", std::nullopt},
      {"/", "/etc/passwd", "etc/passwd"},
  };
  for (const Case& c : cases) EXPECT_EQ(beneath::below(c.folder, c.path), c.rest) << c.folder << " " << c.path;
}

}  // namespace fw
