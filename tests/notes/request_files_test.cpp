// Request scripts and the three support files of a requests folder.
#include <gtest/gtest.h>

#include "notes/notes_library.hpp"
#include "notes_test_util.hpp"

namespace fw::notes {
namespace {

using namespace testing;

// The files are laid out so that each refusal has one cause; Notes/n.js exists, for example, so
// only its section can be at fault.
TEST(RequestScripts, ReadRulesTable) {
  std::string root = fresh_root();
  fs::path req = fs::path(root) / "Requests";
  write_file(req / "auth" / "login.JS", "client.log(1)");
  // Exactly 1048576 bytes is the largest script accepted; the next file has one byte more and is
  // refused.
  write_file(req / "exact.js", std::string(1048576, 'x'));
  write_file(req / "over.js", std::string(1048577, 'x'));
  // A script with an invalid byte is refused, unlike a note, whose text is repaired when read.
  write_file(req / "bad.js", "a\xFF");
  write_file(fs::path(root) / "Notes" / "n.js", "x");
  // A folder with a script's name must get the same answer as a file that is too large.
  fs::create_directories(req / "x.js");
  struct Case {
    NotesSection section;
    std::string rel;
    std::string result;  // the text's first bytes, or the failure
    bool ok;
  };
  const Case cases[] = {
      {NotesSection::Requests, "auth/login.JS", "client.log(1)", true},
      {NotesSection::Requests, "exact.js", "xxxx", true},
      {NotesSection::Requests, "over.js", "over.js is not a script file of 1 MB or less.", false},
      {NotesSection::Requests, "x.js", "x.js is not a script file of 1 MB or less.", false},
      {NotesSection::Requests, "auth/login.ts", "auth/login.ts: script files end in .js.", false},
      {NotesSection::Notes, "n.js", "Script files belong to a requests folder.", false},
      {NotesSection::Requests, "none.js", "Cannot read the script none.js: No such file or directory", false},
      {NotesSection::Requests, "bad.js", "Cannot read the script bad.js: stream did not contain valid UTF-8", false},
      {NotesSection::Requests, "../n.js", "../n.js is not a path inside the library.", false},
  };
  for (const Case& c : cases) {
    auto r = read_request_script(root, c.section, c.rel);
    // Has to be an ASSERT, since the lines below use the text or the message according to c.ok.
    ASSERT_EQ(r.ok(), c.ok) << c.rel << ": " << (r ? "" : r.message());
    if (c.ok) {
      EXPECT_EQ(r->substr(0, c.result.size()), c.result);
    } else {
      EXPECT_EQ(r.message(), c.result);
    }
  }
}

TEST(RequestSupport, ReadWriteAndPermissionBits) {
  std::string root = fresh_root();
  auto before = read_support_file(root, NotesSection::Requests, "http-client.env.json");
  ASSERT_TRUE(before);
  // A support file that does not exist is no error: the read succeeds and holds an empty optional.
  EXPECT_FALSE(before->has_value());

  auto path = write_support_file(root, NotesSection::Requests, "http-client.env.json", "{\"dev\":{}}");
  ASSERT_TRUE(path) << path.message();
  EXPECT_EQ(*path, root + "/Requests/http-client.env.json");
  auto after = read_support_file(root, NotesSection::Requests, "http-client.env.json");
  ASSERT_TRUE(after && after->has_value());
  EXPECT_EQ(**after, "{\"dev\":{}}");
  // The umask can only be read by setting it, so a value is put in and the old one restored at
  // once.
  mode_t mask = ::umask(022);
  ::umask(mask);
  // An ordinary support file gets the usual bits, such as 0644 under a umask of 022; only the
  // private one is narrowed.
  EXPECT_EQ(mode_of(*path), 0666 & ~mask);

  // A leftover temporary file with wide bits is not where the secrets go.
  std::string dir = root + "/Requests/";
  // The mode given when opening a file applies only if the file is created. Writing into this
  // leftover as it stands would keep its 0666, and the rename would carry that to the final name.
  write_file(dir + ".http-client.private.env.json.saving", "old");
  ::chmod((dir + ".http-client.private.env.json.saving").c_str(), 0666);
  auto priv = write_support_file(root, NotesSection::Requests, "http-client.private.env.json", "{\"token\":1}");
  ASSERT_TRUE(priv) << priv.message();
  EXPECT_EQ(mode_of(*priv), 0600u);
  // Rewriting keeps it private, even after someone widened it.
  ::chmod(priv->c_str(), 0644);
  ASSERT_TRUE(write_support_file(root, NotesSection::Requests, "http-client.private.env.json", "{}"));
  EXPECT_EQ(mode_of(*priv), 0600u);

  // RequestsFolder is the other section that takes support files; Folder is refused in the next
  // test.
  auto folder = write_support_file(fresh_root("ws"), NotesSection::RequestsFolder, ".gitignore", "x\n");
  ASSERT_TRUE(folder);
}

TEST(RequestSupport, RefusedNamesSectionsAndLinks) {
  std::string root = fresh_root();
  // Names must match exactly: another letter case, a path in front, an ordinary note and the empty
  // name are each refused.
  for (std::string name : {"HTTP-CLIENT.ENV.JSON", "../http-client.env.json", "notes.md", ""}) {
    auto r = read_support_file(root, NotesSection::Requests, name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), name + " is not a Requests support file.");
  }
  // The name is a permitted one, so the refusal comes from the section alone.
  EXPECT_EQ(write_support_file(root, NotesSection::Folder, ".gitignore", "").message(),
            "Support files belong to a requests folder.");
  fs::path outside = fw::test::fresh_dir("out") / "id";
  write_file(outside, "private key");
  fs::create_directories(root + "/Requests");
  // The link has a permitted name but points outside the library. Following it would return the
  // text of the outside file, so the read must fail.
  fs::create_symlink(outside, root + "/Requests/http-client.env.json");
  auto r = read_support_file(root, NotesSection::Requests, "http-client.env.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "http-client.env.json is not a path inside the library.");
}

}  // namespace
}  // namespace fw::notes
