// The capability of the window and the scopes of the file-system and opener
// plugins, as pure code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>

#include "platform/plugins/acl.hpp"
#include "platform/plugins/scope.hpp"
#include "support/test_support.hpp"

namespace fw::plugins {
namespace {

namespace fs = std::filesystem;

// Checks who may call which plugin command, and which paths and addresses such a call may then
// reach. The two steps follow each other: Acl::check takes a command key and a Caller and gives a
// CommandScope or a refusal, and check_path or check_url holds a target against that scope.
// PickedPaths widens the path check at run time with what a dialog returned. The path tests work
// on a real folder tree with symbolic links, set up by the PathScope fixture, as following a link
// needs one on disk.
const Caller kMain{"main", true};

TEST(Acl, TheMainWindowCallsTheGrantedPluginCommandsOnly) {
  const Acl& acl = Acl::standard();
  struct Case {
    const char* key;
    bool allowed;
  };
  // Granted keys come first, then refused ones. The last group varies a granted key by a single
  // detail, such as a trailing space, a missing letter or another case.
  const Case cases[] = {
      {"plugin:app|version", true},
      {"plugin:clipboard-manager|write_text", true},
      {"plugin:dialog|message", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:event|emit_to", true},
      {"plugin:fs|read_text_file", true},
      {"plugin:fs|write", true},
      {"plugin:fs|remove", true},
      {"plugin:log|log", true},
      {"plugin:opener|open_url", true},
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:path|join", true},
      {"plugin:process|restart", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:window|is_maximized", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|set_title", true},
      // Nothing that moves, resizes, hides or closes the window, reads the
      // clipboard's images or prints.
      {"plugin:window|close", false},
      {"plugin:window|set_size", false},
      {"plugin:window|set_position", false},
      {"plugin:window|hide", false},
      {"plugin:webview|print", false},
      {"plugin:clipboard-manager|read_image", false},
      {"plugin:fs|mkdir", false},
      {"plugin:shell|execute", false},
      // The key is compared whole and exactly.
      {"plugin:window|set_title ", false},
      {"plugin:window|set_titl", false},
      {"PLUGIN:window|set_title", false},
      {"plugin:window|set_title|x", false},
      {"window|set_title", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = acl.check(c.key, kMain);
    EXPECT_EQ(got.ok(), c.allowed) << c.key;
    // The message is read only where a refusal was expected and came, so a command wrongly allowed
    // gives one failure and no read of an error that is not there.
    if (!c.allowed && !got.ok()) {
      EXPECT_EQ(got.message(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(Acl, RefusesOtherWindowsOtherOriginsAndUngrantedCommands) {
  const Acl& acl = Acl::standard();
  // Shows that kMain does hold grants, so an ACL that refused everything could not pass this test.
  EXPECT_TRUE(acl.check("plugin:window|set_title", kMain).ok());
  // Two real window commands that are not granted, an unknown plugin, and a name without the
  // plugin form all get the same sentence.
  for (const char* key : {"plugin:window|close", "plugin:window|set_size", "plugin:nope|x", "kv_get"}) {
    auto refused = acl.check(key, kMain);
    ASSERT_FALSE(refused.ok()) << key;
    EXPECT_EQ(refused.message(), std::string("Command ") + key + " not allowed by ACL");
  }
  // Print windows hold no grants; a remote page gets nothing.
  for (const auto& key : acl.keys()) {
    // Each caller differs from kMain in one field: the first has another label on a local page,
    // the second the right label on a page that is not local. Both go through every key the ACL
    // lists, so a new grant is covered without a change here.
    EXPECT_FALSE(acl.check(key, Caller{"print-1", true}).ok()) << key;
    EXPECT_FALSE(acl.check(key, Caller{"main", false}).ok()) << key;
  }
}

TEST(Glob, LevelsStarsAndDoubleStars) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},           {"/a/b", "/a/b/c", false},     {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},        {"/a/**", "/a/b/c", true},     {"/a/**", "/a", false},
      {"/a/**/z", "/a/z", true},        {"/a/**/z", "/a/b/c/z", true}, {"/a/?.txt", "/a/x.txt", true},
      {"/a/?.txt", "/a/xy.txt", false}, {"/a/*.txt", "/a/.txt", true}, {"a/b", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

// Gives each path test its own home and resource folder on disk, with files inside and outside the
// granted places and links that lead out of the folder a test will pick.
class PathScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::fresh_dir("scope");
    vars.home = root / "home";
    vars.resource = root / "app";
    for (const auto& d :
         {vars.home / ".aws", vars.home / "Downloads", vars.home / "picked", vars.resource / "resources"})
      fs::create_directories(d);
    // The folders must exist by now: an ofstream creates a file but not its parent folder, and a
    // failure would go unreported here.
    for (const auto& f : {vars.home / ".aws/credentials", vars.home / ".aws/config", vars.home / "Downloads/a.txt",
                          vars.home / "picked/in.txt", vars.home / "secret.txt", vars.resource / "resources/x.bin"})
      std::ofstream(f) << "x";
    // escape leads to a file outside the picked folder, aws-link to a folder whose credentials
    // file is granted anyway, and up to the parent of home. Links in one folder thus need
    // different answers, depending on where they end.
    fs::create_symlink(vars.home / "secret.txt", vars.home / "picked/escape");
    fs::create_directory_symlink(vars.home / ".aws", vars.home / "picked/aws-link");
    fs::create_directory_symlink(root, vars.home / "picked/up");
  }

  // Joins both steps for kMain. The ACL's answer is dereferenced without a test, so key must be
  // one that kMain is granted; a refusal from this helper is then about the path and not the
  // command.
  Result<fs::path> check(const fs::path& p, std::string_view key = "plugin:fs|read_text_file",
                         Follow follow = Follow::Link) {
    return check_path(p.string(), *Acl::standard().check(key, kMain), vars, picked, follow);
  }

  fs::path root;
  // What variables such as $HOME in a scope pattern expand to. Pointing them into the test's
  // folder keeps the user's real home out of the checks.
  ScopeVariables vars;
  // Starts empty in each test, because gtest builds a new fixture object for every one; a test
  // adds the picks it needs.
  PickedPaths picked;
};

TEST_F(PathScope, TheGlobalScopeAllowsTheAwsFilesAndTheResources) {
  const fs::path home = vars.home;
  struct Case {
    fs::path path;
    bool ok;
  };
  const Case cases[] = {
      {home / ".aws/credentials", true},
      {home / ".aws", true},
      {home / ".aws/config", false},  // "$HOME/.aws" names the folder itself only
      {home / "Downloads/a.txt", false},
      {vars.resource, true},
      {vars.resource / "resources/x.bin", true},
      {home / "secret.txt", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto got = check(c.path);
    EXPECT_EQ(got.ok(), c.ok) << c.path;
    if (!c.ok) {
      // The refusal quotes the path as it was asked for.
      EXPECT_EQ(got.message(), "forbidden path: " + c.path.string());
    }
  }
}

TEST_F(PathScope, WritingCommandsAlsoReachTheDownloadsFolderReadingOnesDoNot) {
  const fs::path home = vars.home;
  const char* writing[] = {"plugin:fs|create",   "plugin:fs|copy_file",      "plugin:fs|remove", "plugin:fs|rename",
                           "plugin:fs|truncate", "plugin:fs|ftruncate",      "plugin:fs|write",  "plugin:fs|write_file",
                           "plugin:fs|open",     "plugin:fs|write_text_file"};
  // Five keys against ten above; the spans further down let one loop run over both lengths.
  const char* reading[] = {"plugin:fs|read_text_file", "plugin:fs|read_file", "plugin:fs|read_dir", "plugin:fs|stat",
                           "plugin:fs|exists"};
  for (const char* key : writing) {
    // Downloads is granted as the folder itself and not for its contents: the same command may
    // name the folder and is refused the file in it.
    EXPECT_TRUE(check(home / "Downloads", key).ok()) << key;
    EXPECT_FALSE(check(home / "Downloads/a.txt", key).ok()) << key;
  }
  for (const char* key : reading) EXPECT_FALSE(check(home / "Downloads", key).ok()) << key;
  // Both kinds reach the AWS files and the resources, and nothing else.
  for (const auto& list : {std::span<const char* const>(writing), std::span<const char* const>(reading)}) {
    for (const char* key : list) {
      EXPECT_TRUE(check(home / ".aws/credentials", key).ok()) << key;
      EXPECT_TRUE(check(home / ".aws", key).ok()) << key;
      EXPECT_TRUE(check(vars.resource / "resources/x.bin", key).ok()) << key;
      EXPECT_FALSE(check(home / ".aws/config", key).ok()) << key;
      EXPECT_FALSE(check(home / "secret.txt", key).ok()) << key;
      // root is the parent of home and of the resource folder: a grant does not reach upwards.
      EXPECT_FALSE(check(root, key).ok()) << key;
    }
  }
}

TEST_F(PathScope, ACommandOutsideTheFileSystemAndOpenerReachesNoPathAndNoAddress) {
  for (const char* key : {"plugin:app|version", "plugin:dialog|open", "plugin:window|set_title"}) {
    // These commands are granted, so the dereference holds and what follows tests the scope alone.
    // File-system commands do reach both paths, so the refusals come from the command's own scope
    // and not from the path.
    const CommandScope scope = *Acl::standard().check(key, kMain);
    EXPECT_FALSE(check_path((vars.home / ".aws/credentials").string(), scope, vars, picked).ok()) << key;
    EXPECT_FALSE(check_path(vars.resource.string(), scope, vars, picked).ok()) << key;
    EXPECT_FALSE(check_url("https://example.org", scope).ok()) << key;
  }
}

TEST_F(PathScope, WritesReachTheDownloadsFolderItselfOnlyUntilADialogPicksAFile) {
  const fs::path target = vars.home / "Downloads/a.txt";
  EXPECT_TRUE(check(vars.home / "Downloads", "plugin:fs|write_text_file").ok());
  EXPECT_FALSE(check(target, "plugin:fs|write_text_file").ok());
  // Only this call lies between the refused and the accepted check of the same path. The pick
  // serves reading too, and b.txt below shows that it does not spread to the rest of the folder.
  picked.allow_file(target);
  EXPECT_TRUE(check(target, "plugin:fs|write_text_file").ok());
  EXPECT_TRUE(check(target, "plugin:fs|read_file").ok());
  EXPECT_FALSE(check(vars.home / "Downloads/b.txt", "plugin:fs|write_text_file").ok());
}

TEST_F(PathScope, APickedFolderAllowsWhatIsBelowItButNoWayOut) {
  picked.allow_folder(vars.home / "picked");
  const fs::path in = vars.home / "picked";
  // The path is a string because its spelling is under test: a trailing slash, a suffix joined
  // straight to the folder's name, and dots as path parts.
  struct Case {
    std::string path;
    bool ok;
  };
  // new/deeper.txt does not exist, nor does its folder, so a path still to be created can pass.
  // up/home/secret.txt is spelled as if it were below the picked folder, but up points at root, so
  // it ends at home/secret.txt. aws-link/credentials leaves the folder as well and passes because
  // its target, home/.aws/credentials, is in the command's own scope.
  const Case cases[] = {
      {(in / "in.txt").string(), true},
      {(in / "new/deeper.txt").string(), true},
      {in.string() + "/", true},
      {in.string() + "-other/file", false},           // a sibling with the same prefix
      {(in / "escape").string(), false},              // a link to a file outside
      {(in / "up/home/secret.txt").string(), false},  // through a linked folder
      {(in / "../secret.txt").string(), false},       // ".." is never accepted
      {(in / "./in.txt").string(), true},
      {"picked/in.txt", false},                        // relative
      {(in / "aws-link/credentials").string(), true},  // a link that lands in the scope
  };
  const CommandScope scope = *Acl::standard().check("plugin:fs|read_file", kMain);
  for (const auto& c : cases) EXPECT_EQ(check_path(c.path, scope, vars, picked).ok(), c.ok) << c.path;
  // Removing the link itself does not follow it.
  EXPECT_TRUE(check(in / "escape", "plugin:fs|remove", Follow::NoLink).ok());
}

TEST_F(PathScope, DenyEntriesWin) {
  // Built by hand so that allow and deny overlap: .aws/credentials matches both patterns,
  // Downloads/a.txt only the first.
  CommandScope scope;
  scope.allow.push_back({"", "$HOME/**", ""});
  scope.deny.push_back({"", "$HOME/.aws/**", ""});
  // Shows that the allow entry works, so the refusal on the next line is due to the deny entry.
  EXPECT_TRUE(check_path((vars.home / "Downloads/a.txt").string(), scope, vars, picked).ok());
  EXPECT_FALSE(check_path((vars.home / ".aws/credentials").string(), scope, vars, picked).ok());
  // A pick normally opens a path that the scope does not, but it must not lift a deny entry: the
  // same check is refused before and after it.
  picked.allow_file(vars.home / ".aws/credentials");
  EXPECT_FALSE(check_path((vars.home / ".aws/credentials").string(), scope, vars, picked).ok());
}

TEST(UrlScope, OpensWebMailAndPhoneAddressesOnly) {
  const CommandScope scope = *Acl::standard().check("plugin:opener|open_url", kMain);
  struct Case {
    const char* url;
    bool ok;
  };
  // The scheme is compared without regard to case, and a web address needs the slashes after it,
  // so https:example.org is refused. A space or a line break makes an address fail even when its
  // scheme is allowed.
  const Case cases[] = {
      {"https://example.org/a?b#c", true},
      {"http://example.org", true},
      {"HTTPS://example.org", true},
      {"mailto:a@example.org", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:example.org", false},
      {"https://exa mple.org", false},
      {"https://example.org/\n", false},
      {"", false},
      {"ftp://example.org", false},
  };
  for (const auto& c : cases) {
    auto got = check_url(c.url, scope);
    EXPECT_EQ(got.ok(), c.ok) << c.url;
    if (!c.ok) {
      // The address is quoted unchanged, line break included.
      EXPECT_EQ(got.message(), std::string("Not allowed to open url ") + c.url);
    }
  }
}

}  // namespace
}  // namespace fw::plugins
