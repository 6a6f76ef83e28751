// Removal of marked items: the guard, the Trash (GIO and our own writer,
// the home trash and the trash at the top of another mount) with a restore
// round trip, permanent deletion by descriptors against swapped links, and
// the update of the stored tree.
#include "disk_usage/removal.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "disk_usage/platform/item_fd.hpp"
#include "disk_usage/platform/trash.hpp"
#include "du_test_util.hpp"

namespace fw::disk_usage {
namespace {

using test::Harness;
using test::Json;
using test::read_all;
using test::write_file;

// Turns each %XX into the one byte it stands for, so "old%20build" becomes "old build" and
// "%C3%A9" becomes the two UTF-8 bytes of é. A percent sign with fewer than two characters after
// it is copied as it stands. Two characters that are not hexadecimal digits are not expected here:
// std::stoi throws when it finds no digit to read.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      // Skips the two digits; the loop's own step then passes the percent sign.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The original path a .trashinfo records (relative ones from the trash's
// top folder), after checking the file's form.
fs::path recorded_path(const fs::path& info, const fs::path& top) {
  std::string text = read_all(info);
  EXPECT_TRUE(text.starts_with("[Trash Info]\n")) << text;
  EXPECT_NE(text.find("\nDeletionDate="), std::string::npos) << text;
  // The newline in front ties the match to the start of a line, and the 6 used below is the length
  // of this search text. If no newline follows the value, the length passed to substr becomes huge
  // and is cut at the end of the text.
  size_t at = text.find("\nPath=");
  // Without a Path line the result is an empty path, which makes the caller's comparison fail.
  if (at == std::string::npos) return {};
  std::string value = text.substr(at + 6, text.find('\n', at + 6) - at - 6);
  fs::path p = percent_decode(value);
  return p.is_absolute() ? p : top / p;
}

// Puts a trashed item back where its .trashinfo says it came from.
void restore(const fs::path& trash, const std::string& name, const fs::path& top) {
  // The .trashinfo file carries the full name of the item in files, extension included, so "old
  // build" is described by "old build.trashinfo". The ASSERT checks below leave this helper on
  // failure but do not end the calling test.
  fs::path info = trash / "info" / (name + ".trashinfo");
  ASSERT_TRUE(fs::exists(info)) << info;
  fs::path original = recorded_path(info, top);
  // Checked before the move because a rename can silently replace an existing file, and the test
  // would then no longer prove that the item had left its place.
  ASSERT_FALSE(fs::exists(original));
  fs::rename(trash / "files" / name, original);
  // Removed last, so the record of the original place is still there if the rename throws.
  fs::remove(info);
}

// Asks the program for an item's position in the stored tree, as child indexes from the root. It
// needs a finished scan. Crumbs belong to the tree they were read from, so a test that removes
// several items in turn asks again before each removal.
Crumbs crumbs_of(Harness& h, const fs::path& p) {
  auto out = h.call("disk_usage_locate", {{"path", p.string()}});
  EXPECT_TRUE(out.ok) << out.value;
  return out.value.get<Crumbs>();
}

// Sends the marks in one command and returns its answer: the lists trashed and failed, the bytes
// freed and the new summary. Items that cannot be removed are reported in failed while the command
// itself still succeeds, which is why ok is expected here even in tests of refused items.
Json trash(Harness& h, const std::vector<Crumbs>& marks, bool permanent) {
  Json list = Json::array();
  for (const Crumbs& c : marks) list.push_back(c);
  auto out = h.call("disk_usage_trash", {{"marks", list}, {"size", "allocated"}, {"permanent", permanent}});
  EXPECT_TRUE(out.ok) << out.value;
  return out.value;
}

// Scans the folder and waits until the result is ready, then returns the path with links resolved.
// Callers assign it back to root so that the paths they build compare equal to those in the
// answers.
fs::path scanned(Harness& h, const fs::path& root) {
  h.ready(h.start(root));
  return fs::canonical(root);
}

TEST(DiskUsageRemoval, GuardRefusesDangerousPaths) {
  const std::optional<fs::path> home = fs::path("/home/ben");
  // Each row is a path, the root of the scan and the expected refusal, where an empty answer means
  // the removal is allowed. The same path can go either way: /usr/local/x is refused in a scan of
  // / but allowed when /usr/local itself was scanned. The spellings with a doubled or trailing
  // slash must be treated like the plain ones.
  struct Row {
    std::string path, root, answer;
  } rows[] = {
      {"", "/", "That path is empty."},
      {"/srv/x", "/home/ben", "Only items inside the scanned folder can be removed."},
      {"/home/ben/", "/home/ben", "Only items inside the scanned folder can be removed."},
      {"/home/ben", "/", "Your home folder cannot be removed."},
      {"/home//ben/", "/", "Your home folder cannot be removed."},
      {"/home", "/", "The users folder cannot be removed."},
      {"/usr/local/x", "/", "System folders are left alone. Packages and the operating system own them."},
      {"/lib/x86_64-linux-gnu", "/", "System folders are left alone. Packages and the operating system own them."},
      {"/lib64", "/", "System folders are left alone. Packages and the operating system own them."},
      {"/sbin", "/", "System folders are left alone. Packages and the operating system own them."},
      {"/mnt", "/", "System folders are left alone. Packages and the operating system own them."},
      {"/usr/local/x", "/usr/local", ""},
      {"/var/home/ann/x", "/var/home/ann", ""},
  };
  for (const Row& r : rows) {
    // The guard answers with a reason or with nothing; value_or maps nothing to the empty text
    // used in the table.
    auto refusal = removal_guard(r.path, r.root, home);
    EXPECT_EQ(refusal.value_or(""), r.answer) << r.path << " in " << r.root;
  }
  // A home folder under /var keeps its content removable in a scan of /.
  EXPECT_EQ(removal_guard("/var/home/ann/x", "/", fs::path("/var/home/ann")), std::nullopt);
  EXPECT_EQ(removal_guard("/proc", "/", home).value_or(""),
            "System folders are left alone. Packages and the operating system own them.");
}

TEST(DiskUsageRemoval, GuardFollowsLinksOnTheWayToASystemFolder) {
  fs::path root = fw::test::fresh_dir("guard-link");
  // With this link, root/via/share lies in the scanned folder by its spelling but is really
  // /usr/share, so a comparison of the text alone would let it through.
  fs::create_directory_symlink("/usr", root / "via");
  EXPECT_EQ(removal_guard(root / "via" / "share", root, std::nullopt).value_or(""),
            "System folders are left alone. Packages and the operating system own them.");
  // The link itself lies in the scanned folder and may go.
  EXPECT_EQ(removal_guard(root / "via", root, std::nullopt), std::nullopt);
}

TEST(DiskUsageRemoval, TrashRoundTripInTheHomeTrash) {
  Harness h;
  fs::path root = fw::test::fresh_dir("trash-home");
  write_file(root / "old build" / "a.o", 40000, 'a');
  write_file(root / "old build" / "sub" / "b.o", 20000, 'b');
  write_file(root / "notes.txt", 100, 'n');
  root = scanned(h, root);
  // Remembered now, because the removal must raise it by exactly one.
  uint64_t generation = h.call("disk_usage_status").value["generation"];
  fs::path saved = test::saved_file_of(root);
  // Waits until the saved file names the given generation. The file is written apart from the
  // command's answer, so it may be absent or still hold the earlier generation when first read;
  // both simply mean another try.
  auto saved_generation = [&](uint64_t g) {
    return fw::test::wait_until(
        [&] {
          auto header = open_saved_scan(saved);
          return header && header->summary.generation == g;
        },
        "the saved scan of generation " + std::to_string(g));
  };
  // The scan's own save comes first, so it cannot overwrite the later one.
  ASSERT_TRUE(saved_generation(generation));
  Crumbs folder = crumbs_of(h, root / "old build");
  Crumbs inside = crumbs_of(h, root / "old build" / "sub");

  // The second mark lies inside the first and the third repeats it. The three must merge into one
  // removal, otherwise the later ones would fail on an item already gone or count its bytes twice.
  Json answer = trash(h, {folder, inside, folder}, false);
  ASSERT_EQ(answer["trashed"].size(), 1u) << answer;
  EXPECT_EQ(answer["failed"], Json::array());
  EXPECT_EQ(answer["trashed"][0]["path"], (root / "old build").string());
  EXPECT_EQ(answer["freed"], answer["trashed"][0]["bytes"]);
  EXPECT_FALSE(fs::exists(root / "old build"));

  fs::path trash_dir = fw::test::home() / ".local/share/Trash";
  // The home trash records absolute paths, so the top folder passed here has no effect on the
  // result.
  EXPECT_EQ(recorded_path(trash_dir / "info" / "old build.trashinfo", "/"), root / "old build");
  restore(trash_dir, "old build", "/");
  // Reads a file two levels down to show that the folder came back with its content.
  EXPECT_EQ(read_all(root / "old build" / "sub" / "b.o"), std::string(20000, 'b'));

  const Json& summary = answer["summary"];
  // The summary was taken at the removal. Of the scanned items only notes.txt is left, which gives
  // one file and no folder, the root not being counted.
  EXPECT_EQ(summary["generation"], generation + 1);
  EXPECT_EQ(summary["files"], 1);
  EXPECT_EQ(summary["dirs"], 0);
  // The folder is back on disk by now, but no new scan has run, so the stored tree must still be
  // the one the removal left.
  EXPECT_EQ(h.call("disk_usage_status").value["summary"], summary);
  // The saved scan follows the changed tree.
  EXPECT_TRUE(saved_generation(generation + 1));
}

TEST(DiskUsageRemoval, OwnTrashWriterNumbersTakenNames) {
  fs::path root = fw::test::fresh_dir("own-trash");
  fs::path trash_dir = fw::test::home() / ".local/share/Trash";
  // Takes the name in files without a matching .trashinfo, so the writer has to notice the taken
  // name from the files folder too.
  write_file(trash_dir / "files" / "report.pdf", 10);
  write_file(root / "report.pdf", 3, 'r');
  // The item is held first and the held item goes to the move along with its path.
  auto item = platform::hold_item(root / "report.pdf", std::nullopt);
  ASSERT_TRUE(item) << item.message();
  auto moved = platform::own_trash_move(root / "report.pdf", *item);
  ASSERT_TRUE(moved) << moved.message();
  // The content "rrr" tells the moved file from the ten bytes of x already there. The number
  // follows the whole name, extension included, and the .trashinfo below uses the same numbered
  // name.
  EXPECT_EQ(read_all(trash_dir / "files" / "report.pdf 2"), "rrr");
  EXPECT_EQ(recorded_path(trash_dir / "info" / "report.pdf 2.trashinfo", "/"), root / "report.pdf");
  // Slashes stay, a space becomes %20, the percent sign itself %25, and é is encoded as its two
  // UTF-8 bytes.
  EXPECT_EQ(platform::percent_encode_path("/a b/%é"), "/a%20b/%25%C3%A9");
}

TEST(DiskUsageRemoval, PermanentDeletionAndItsRefusals) {
  Harness h;
  fs::path root = fw::test::fresh_dir("delete");
  fs::path outside = fw::test::fresh_dir("delete-outside");
  write_file(outside / "keep", 5);
  write_file(root / "tree" / "deep" / "deeper" / "f", 3000);
  // Points from inside the doomed tree to a folder beside it. Deletion has to remove the link as
  // an entry and leave the file keep behind it alone.
  fs::create_directory_symlink(outside, root / "tree" / "link-out");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  write_file(root / "gone", 1);
  root = scanned(h, root);
  // All crumbs are read before the file is removed from disk, so the mark for gone is valid in the
  // tree but has nothing behind it any more.
  Crumbs tree = crumbs_of(h, root / "tree"), pipe = crumbs_of(h, root / "pipe"), gone = crumbs_of(h, root / "gone");
  fs::remove(root / "gone");

  Json answer = trash(h, {tree, pipe, gone}, true);
  ASSERT_EQ(answer["trashed"].size(), 1u) << answer;
  EXPECT_EQ(answer["trashed"][0]["path"], (root / "tree").string());
  // symlink_status looks at the entry itself, so even a dangling link left under this name would
  // count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree")));
  EXPECT_TRUE(fs::exists(outside / "keep")) << "a link inside a deleted folder is removed, never followed";
  // Keyed by path so the check does not depend on the order of the failures. A path missing from
  // the answer yields an empty message and fails the comparison.
  std::map<std::string, std::string> failed;
  for (const auto& f : answer["failed"]) failed[f["path"]] = f["message"];
  EXPECT_EQ(failed[(root / "pipe").string()], "That item cannot be deleted.");
  EXPECT_EQ(failed[(root / "gone").string()], "That item is no longer there.");

  // Command-level refusals, before anything is touched.
  std::vector<Crumbs> many(2001, Crumbs{0});
  Json list = Json::array();
  for (const Crumbs& c : many) list.push_back(c);
  auto out = h.call("disk_usage_trash", {{"marks", list}, {"size", "allocated"}, {"permanent", true}});
  EXPECT_EQ(out.value, "Mark the folder that contains these items instead of thousands of separate files.");
  // Index 999 does not exist in the tree. A mark that leads nowhere is dropped, and with none left
  // the command answers as if nothing had been marked.
  out = h.call("disk_usage_trash", {{"marks", Json::array({Json::array({999})})}, {"size", "x"}, {"permanent", true}});
  EXPECT_EQ(out.value, "Nothing is marked.");
}

TEST(DiskUsageRemoval, ALinkSwappedInAfterTheScanRedirectsNothing) {
  // One way of changing the disk between scan and removal. swap is run after the marks were read,
  // item is the path that was marked, and answer is the message expected for it.
  struct Swap {
    std::string what;
    std::function<void(const fs::path& root, const fs::path& victim)> swap;
    std::string item;  // relative to root
    const char* answer;
  } swaps[] = {
      {"a folder on the way becomes a link",
       [](const fs::path& root, const fs::path& victim) {
         // The marked path a/b now leads to victim/b, which exists, so a removal going by names
         // would hit the wrong folder.
         fs::rename(root / "a", root / "a-moved");
         fs::create_directory_symlink(victim, root / "a");
       },
       "a/b", platform::kPathChanged},
      {"the item becomes a link",
       [](const fs::path& root, const fs::path& victim) {
         // The way to the item is unchanged here; the last name alone has turned into a link.
         fs::rename(root / "a" / "b", root / "b-moved");
         fs::create_directory_symlink(victim / "b", root / "a" / "b");
       },
       "a/b", platform::kItemChanged},
      {"the item becomes another folder",
       [](const fs::path& root, const fs::path&) {
         // The new folder has the same name and type, so only the identity of the item can tell
         // the two apart.
         fs::rename(root / "a" / "b", root / "b-moved");
         fs::create_directories(root / "a" / "b");
       },
       "a/b", platform::kItemChanged},
      {"the file is replaced by a new file",
       [](const fs::path& root, const fs::path&) {
         // Renaming instead of deleting keeps the old file's inode in use, so the new file cannot
         // be given the same inode number and pass for the old one. The size is equal too and
         // gives no hint.
         fs::rename(root / "a" / "b" / "junk", root / "junk-moved");
         write_file(root / "a" / "b" / "junk", 10);
       },
       "a/b/junk", platform::kItemChanged},
  };
  for (const Swap& s : swaps) {
    // Deletion and the Trash must both refuse, so each swap runs once with either. Every run gets
    // fresh folders, since a swap leaves them changed.
    for (bool permanent : {true, false}) {
      Harness h;
      fs::path root = fw::test::fresh_dir("swap");
      fs::path victim = fw::test::fresh_dir("victim");
      write_file(victim / "b" / "precious", 10);
      write_file(root / "a" / "b" / "junk", 10);
      root = scanned(h, root);
      // Read before the swap, so the mark describes the item as it was scanned.
      Crumbs marks = crumbs_of(h, root / s.item);
      s.swap(root, victim);
      Json answer = trash(h, {marks}, permanent);
      EXPECT_EQ(answer["trashed"], Json::array()) << s.what;
      ASSERT_EQ(answer["failed"].size(), 1u) << s.what;
      EXPECT_EQ(answer["failed"][0]["message"], s.answer) << s.what;
      EXPECT_TRUE(fs::exists(victim / "b" / "precious")) << s.what;
      // Whatever now stands at the marked path must remain as well. The entry itself is examined,
      // because in one case it is a link.
      EXPECT_TRUE(fs::exists(fs::symlink_status(root / s.item))) << s.what;
      // With nothing removed the tree is unchanged, and the answer carries no new summary.
      EXPECT_TRUE(answer["summary"].is_null());
    }
  }
}

// Three links of one 5 MB file in three folders: removing a link frees
// nothing while another remains, and the tree keeps the file's bytes at a
// link that stays; only the last link frees them.
TEST(DiskUsageRemoval, AHardLinkFreesOnlyWithItsLastLink) {
  for (bool permanent : {true, false}) {
    SCOPED_TRACE(permanent ? "deleted" : "moved to the Trash");
    Harness h;
    fs::path root = fw::test::fresh_dir("hard-links");
    write_file(root / "d1" / "big", 5'000'000);
    fs::create_directories(root / "d2");
    fs::create_directories(root / "d3");
    fs::create_hard_link(root / "d1" / "big", root / "d2" / "big");
    fs::create_hard_link(root / "d1" / "big", root / "d3" / "big");
    struct stat st {};
    ASSERT_EQ(::stat((root / "d1" / "big").c_str(), &st), 0);
    // st_blocks counts units of 512 bytes on Linux whatever the block size of the file system. The
    // space really allocated can differ from the 5,000,000 bytes written, so the expected value is
    // measured.
    const uint64_t file_bytes = static_cast<uint64_t>(st.st_blocks) * 512;
    root = scanned(h, root);
    const uint64_t total = h.call("disk_usage_status").value["summary"]["allocated"];
    // Shows that the scan counted the file, and keeps the unsigned subtraction total - file_bytes
    // below from wrapping around.
    ASSERT_GE(total, file_bytes);

    // Whichever link carries the bytes in the tree, the first two removals
    // free nothing and keep the total.
    for (const char* folder : {"d1", "d2"}) {
      // The crumbs are asked for anew on every pass, since the removal before it changed the tree.
      Json answer = trash(h, {crumbs_of(h, root / folder / "big")}, permanent);
      ASSERT_EQ(answer["trashed"].size(), 1u) << answer;
      EXPECT_EQ(answer["freed"], 0) << folder;
      EXPECT_EQ(answer["trashed"][0]["bytes"], 0) << folder;
      EXPECT_EQ(answer["summary"]["allocated"], total) << folder;
    }
    if (!permanent) continue;  // the Trash still holds links of the file
    // The links in d1 and d2 are gone, so this is the last name of the file and its whole
    // allocated size is released.
    Json last = trash(h, {crumbs_of(h, root / "d3" / "big")}, permanent);
    EXPECT_EQ(last["freed"], file_bytes);
    EXPECT_EQ(last["summary"]["allocated"], total - file_bytes);
  }
}

// An update rescan reads the link counts again: a link deleted behind the
// tool's back leaves the file's bytes at a link that stays.
TEST(DiskUsageRemoval, AnUpdateRescanRereadsLinkCounts) {
  Harness h;
  fs::path root = fw::test::fresh_dir("hard-links-update");
  // An independent file in each folder keeps the folder from becoming empty when its link is taken
  // away.
  for (const char* folder : {"d1", "d2", "d3"}) write_file(root / folder / "small", 100);
  write_file(root / "d1" / "big", 5'000'000);
  fs::create_hard_link(root / "d1" / "big", root / "d2" / "big");
  fs::create_hard_link(root / "d1" / "big", root / "d3" / "big");
  root = scanned(h, root);
  // The reference for all rounds: the big file counts once here, although it has three names.
  const Json before = h.call("disk_usage_status").value["summary"];
  // Each link in turn is the only one deleted, the others then put back.
  for (const char* folder : {"d1", "d2", "d3"}) {
    fs::remove(root / folder / "big");
    // start without the full flag lets the scan build on the earlier one, and the origin checked
    // next proves that it did. A full scan would read everything again and test nothing about the
    // update.
    Json summary = h.ready(h.start(root));
    EXPECT_EQ(summary["origin"], "update");
    EXPECT_EQ(summary["allocated"], before["allocated"]) << folder;
    // Picks a folder whose link still exists: d2 when the one in d1 was removed, d1 otherwise.
    const char* other = std::string(folder) == "d1" ? "d2" : "d1";
    fs::create_hard_link(root / other / "big", root / folder / "big");
    // Scanned again so that the next round starts from a stored tree that knows all three links.
    h.ready(h.start(root));
  }
}

TEST(DiskUsageRemoval, ARemovalAfterANewScanLeavesTheStateAlone) {
  Harness h;
  fs::path root = fw::test::fresh_dir("stale");
  write_file(root / "x" / "f", 10);
  root = scanned(h, root);
  auto& state = h.app.state().get<DiskUsageState>();
  uint64_t generation = h.call("disk_usage_status").value["generation"];
  Json before = h.call("disk_usage_status").value["summary"];
  // The generation passed differs from the stored one, as it would if another scan had finished
  // during a removal. Crumbs from one tree could point at other items in the next, so the update
  // must be dropped: the answer is empty and the summary stays the same.
  EXPECT_EQ(apply_removals(state, generation + 1, {{0}}), std::nullopt);
  EXPECT_EQ(h.call("disk_usage_status").value["summary"], before);
}

TEST(DiskUsageRemoval, NeedsAScan) {
  Harness h;
  // The arguments are of the usual form for each command, so the refusal comes from the absent
  // scan. Even the mark {0} must not be looked up while there is no tree.
  for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
           {"disk_usage_locked", Json::object()},
           {"disk_usage_reveal", {{"crumbs", Json::array()}}},
           {"disk_usage_trash", {{"marks", Json::array({Json::array({0})})}, {"size", "x"}, {"permanent", false}}}}) {
    auto out = h.call(name, args);
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.value, "Scan a folder first.") << name;
  }
}

TEST(DiskUsageRemoval, LockedAndReveal) {
  Harness h;
  fs::path root = fw::test::fresh_dir("locked");
  write_file(root / "a" / "f", 10);
  root = scanned(h, root);
  // Nothing in this small tree was unreadable to the scan, so the list of locked items is empty.
  EXPECT_EQ(h.call("disk_usage_locked").value, Json::array());
  Crumbs a = crumbs_of(h, root / "a");
  // Only the disk changes; the stored tree still knows the folder, so its crumbs resolve and the
  // command has to notice for itself that the item is gone.
  fs::remove_all(root / "a");
  EXPECT_EQ(h.call("disk_usage_reveal", {{"crumbs", a}}).value, "That item is no longer there.");
}

// ---- another mount, in a private mount namespace ---------------------------------------

TEST(DiskUsageRemoval, TrashOnASecondMount) {
  // The mounts are made in a child process with its own mount namespace, so they do not show up in
  // the rest of the system. The filter must match the name of the test below exactly: by default
  // GoogleTest also exits with 0 when a filter selects no test.
  if (!test::running_as_root()) GTEST_SKIP() << "mounting a file system needs root";
  EXPECT_EQ(test::run_child_test(test::kPrivateMounts, "DiskUsageRemoval.DISABLED_TrashOnASecondMountInside"), 0);
}

// The DISABLED_ prefix keeps this body out of ordinary runs, where its mounts would land in the
// shared namespace. The test above starts it with disabled tests switched on.
TEST(DiskUsageRemoval, DISABLED_TrashOnASecondMountInside) {
  fs::path top = fw::test::fresh_dir("second-mount");
  // A file system of its own, so a rename into the home trash is impossible and the items have to
  // go to a trash on this mount.
  ASSERT_EQ(::mount("fennowick-test", top.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
  write_file(top / "project" / "cache" / "blob", 5000, 'c');
  write_file(top / "file two.bin", 700, 't');

  Harness h;
  fs::path root = scanned(h, top);
  Json answer = trash(h, {crumbs_of(h, root / "project"), crumbs_of(h, root / "file two.bin")}, false);
  ASSERT_EQ(answer["trashed"].size(), 2u) << answer;
  // The trash at the top of a mount is named after the user's number, for example .Trash-0 for
  // root. Its records are relative, so restore needs the mount's top folder to rebuild the
  // original paths.
  fs::path trash_dir = top / (".Trash-" + std::to_string(::geteuid()));
  restore(trash_dir, "project", top);
  restore(trash_dir, "file two.bin", top);
  EXPECT_EQ(read_all(top / "project" / "cache" / "blob"), std::string(5000, 'c'));
  EXPECT_EQ(read_all(top / "file two.bin"), std::string(700, 't'));

  // Our own writer on the same mount records the path from the top folder.
  auto item = platform::hold_item(top / "file two.bin", std::nullopt);
  ASSERT_TRUE(item) << item.message();
  ASSERT_TRUE(platform::own_trash_move(top / "file two.bin", *item));
  // The newlines on both sides make the whole line match, so an absolute path or an unencoded
  // space would fail.
  EXPECT_NE(read_all(trash_dir / "info" / "file two.bin.trashinfo").find("\nPath=file%20two.bin\n"), std::string::npos);
  restore(trash_dir, "file two.bin", top);

  // A file system mounted inside another of the same source name, and a
  // bind mount of a folder on the home's device: each item goes to the
  // trash at the top of its own mount, and none is made on the mount around.
  fs::path nested = top / "nested";
  fs::create_directories(nested);
  ASSERT_EQ(::mount("fennowick-test", nested.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
  // Lies outside the tmpfs. Bound into it below, the folder becomes a mount whose device differs
  // from that of the mount around it.
  fs::path inner = fw::test::fresh_dir("bind-source");
  fs::path bound = top / "bound";
  fs::create_directories(bound);
  ASSERT_EQ(::mount(inner.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // Clears the trash left by the steps above; otherwise the check at the end of the loop could not
  // tell whether a new one had been made.
  fs::remove_all(trash_dir);
  for (const fs::path& mount_top : {nested, bound}) {
    SCOPED_TRACE(mount_top.string());
    write_file(mount_top / "x", 1);
    auto held = platform::hold_item(mount_top / "x", std::nullopt);
    ASSERT_TRUE(held) << held.message();
    auto moved = platform::own_trash_move(mount_top / "x", *held);
    ASSERT_TRUE(moved) << moved.message();
    EXPECT_FALSE(fs::exists(mount_top / "x"));
    fs::path own_trash = mount_top / (".Trash-" + std::to_string(::geteuid()));
    EXPECT_TRUE(fs::exists(own_trash / "files" / "x"));
    // The record is relative to the item's own mount. Measured from the outer one it would read
    // nested/x or bound/x.
    EXPECT_NE(read_all(own_trash / "info" / "x.trashinfo").find("\nPath=x\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(trash_dir)) << "an empty trash left on the mount around";
  }
  ::umount2(bound.c_str(), MNT_DETACH);
  ::umount2(nested.c_str(), MNT_DETACH);
  ::umount2(top.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace fw::disk_usage
