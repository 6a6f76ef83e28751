// The terminal client's link in ~/.local/bin and its status.
#include "vault/cli_link.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "process_util.hpp"
#include "support/test_support.hpp"

namespace fw::vault {
namespace {

namespace fs = std::filesystem;

// Each case gets a home of its own.
struct Home {
  fs::path dir = fw::test::fresh_dir("home");
  std::string old = std::getenv("HOME");
  Home() { ::setenv("HOME", dir.c_str(), 1); }
  ~Home() { ::setenv("HOME", old.c_str(), 1); }
  fs::path link() const { return dir / ".local/bin/fennowick"; }
};

TEST(CliLink, InstallMakesTheFolderAndTheLink) {
  Home home;
  EXPECT_EQ(cli_install_status(fw::test::headless_app())["installed"], false);
  auto made = install_cli_link();
  ASSERT_TRUE(made) << made.message();
  EXPECT_EQ((*made)["link"], home.link().string());
  EXPECT_EQ((*made)["target"], running_executable_text());
  EXPECT_EQ(fs::read_symlink(home.link()).string(), running_executable_text());
  auto status = cli_install_status(fw::test::headless_app());
  EXPECT_EQ(status.dump(), nlohmann::ordered_json({{"access", false},
                                                   {"exe", running_executable_text()},
                                                   {"installed", true},
                                                   {"link", home.link().string()},
                                                   {"os", "linux"},
                                                   {"supported", true}})
                               .dump());
  EXPECT_TRUE(cli_link_is_current());
}

TEST(CliLink, ReplacesLinksButNeverAFile) {
  Home home;
  fs::create_directories(home.link().parent_path());
  // A dangling link, and a link that reaches the executable through a
  // relative path: both are replaced by the reported path.
  for (std::string target : {std::string("/nowhere/fennowick"),
                             fs::relative(running_executable_text(), home.link().parent_path()).string()}) {
    fs::remove(home.link());
    fs::create_symlink(target, home.link());
    EXPECT_FALSE(cli_link_is_current()) << target;
    ASSERT_TRUE(install_cli_link());
    EXPECT_EQ(fs::read_symlink(home.link()).string(), running_executable_text());
  }
  fs::remove(home.link());
  std::ofstream(home.link()) << "mine";
  auto refused = install_cli_link();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), home.link().string() + " exists and is not a link; remove it first.");
  std::ifstream in(home.link());
  std::string content;
  in >> content;
  EXPECT_EQ(content, "mine");
}

// Set in a run of this test program from a copy named in bytes that are
// not UTF-8: the folder of the copy, which is its HOME too.
constexpr const char* kCopyChild = "FENNOWICK_TEST_LINK_CHILD";

// Only a link to the very file that runs is current: not one whose target
// merely reads the same once shown as text, nor a file named as the
// running executable reads once it was removed.
TEST(CliLink, OnlyALinkToTheRunningFileIsCurrent) {
  if (const char* dir = std::getenv(kCopyChild)) {
    ::setenv("HOME", dir, 1);
    const fs::path folder = dir;
    const fs::path link = folder / ".local/bin/fennowick";
    fs::create_directories(link.parent_path());
    const std::string exe = (folder / "fennowick-\xff").string();
    ASSERT_EQ(fs::read_symlink("/proc/self/exe").string(), exe);
    auto current_with = [&](const std::string& target) {
      std::error_code ec;
      fs::remove(link, ec);
      fs::create_symlink(target, link);
      return cli_link_is_current();
    };
    // U+FFFD, as the byte 0xff is shown.
    const std::string look_alike = (folder / "fennowick-\xef\xbf\xbd").string();
    std::ofstream(look_alike) << "another program";
    EXPECT_TRUE(current_with(exe));
    EXPECT_EQ(cli_install_status(fw::test::headless_app())["installed"], true);
    EXPECT_FALSE(current_with(look_alike)) << "a name that reads the same";
    EXPECT_EQ(cli_install_status(fw::test::headless_app())["installed"], false);
    ASSERT_EQ(::unlink(exe.c_str()), 0);
    const std::string removed = exe + " (deleted)";
    ASSERT_EQ(fs::read_symlink("/proc/self/exe").string(), removed);
    std::ofstream(removed) << "another program";
    EXPECT_FALSE(current_with(removed)) << "a file named as the removed executable reads";
    return;
  }
  Home home;
  const fs::path copy = home.dir / "fennowick-\xff";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  auto run = test::run_piped({copy.string(), "--gtest_filter=CliLink.OnlyALinkToTheRunningFileIsCurrent"}, "",
                             {{kCopyChild, home.dir.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.output << run.error;
}

TEST(CliLink, OnPathComparesComponents) {
  struct Case {
    const char* path;
    bool on;
  } cases[] = {
      {"/usr/bin:/h/.local/bin", true},
      {"/h/.local/bin/", true},
      {"/h/./.local/bin", true},
      {"/h//.local/bin", true},
      {"/H/.local/bin", false},
      {"/h/.local", false},
      {"", false},
      {"/usr/bin:/h/.local/bin/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_on_path(c.path, "/h/.local/bin"), c.on) << c.path;
}

TEST(CliLink, WithoutHome) {
  Home home;
  ::unsetenv("HOME");
  auto status = cli_install_status(fw::test::headless_app());
  EXPECT_EQ(status["link"], nullptr);
  EXPECT_EQ(status["installed"], false);
  auto made = install_cli_link();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.message(), "HOME is not set.");
}

}  // namespace
}  // namespace fw::vault
