// The scan engine on trees generated on disk, checked against a plain
// reference walk (lstat of every entry, each inode counted once): hard
// links, sparse files, symbolic links, hidden items, many small files,
// mount points, unreadable folders, cancel and reuse of an earlier tree.
#include "disk_usage/scan_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "disk_usage/saved_scan.hpp"
#include "disk_usage/text.hpp"
#include "disk_usage/unix_clock.hpp"
#include "du_test_util.hpp"

namespace fw::disk_usage {
namespace {

using test::write_file;

// Bytes are kept per inode but entries per name: a second hard link raises files and leaves
// allocated and apparent as they are. Every entry that is not a directory lands in files, symbolic
// links included, and the root counts itself in dirs.
struct Reference {
  uint64_t allocated = 0, apparent = 0, files = 0, dirs = 0;
};

// What a scan must find: every entry below the root once, sizes of each
// inode once, links never followed.
Reference reference_walk(const fs::path& root) {
  Reference r;
  // The device belongs in the key because inode numbers are unique only within one file system;
  // with the inode alone, files on two mounts could be taken for hard links of each other.
  std::set<std::pair<dev_t, ino_t>> seen;
  // Held in a std::function because the lambda calls itself by name. An entry whose lstat fails is
  // dropped without being counted.
  std::function<void(const fs::path&)> walk = [&](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    if (seen.insert({st.st_dev, st.st_ino}).second) {
      // st_blocks counts units of 512 bytes whatever the file system's own block size is. A hole
      // in a sparse file has no blocks, so this sum can lie far below st_size.
      r.allocated += static_cast<uint64_t>(st.st_blocks) * 512;
      r.apparent += static_cast<uint64_t>(st.st_size);
    }
    // Counting happens outside the inode check, so repeated links still add to files. As lstat
    // describes the link itself, a symbolic link to a folder ends here and is not entered.
    if (!S_ISDIR(st.st_mode)) {
      ++r.files;
      return;
    }
    ++r.dirs;
    DIR* d = ::opendir(p.c_str());
    // A folder that cannot be opened has already been counted with its own size; just its contents
    // are left out.
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      // Following "." would recurse into the same folder without end, and ".." would climb out of
      // the root.
      if (name == "." || name == "..") continue;
      walk(p / name);
    }
    ::closedir(d);
  };
  walk(root);
  return r;
}

// Runs a full scan with no earlier tree. Pass false for one_filesystem to let the scan cross into
// other mounts below the root.
ScanOutcome scan(const fs::path& root, bool one_filesystem = true) {
  ScanRequest request;
  request.root = root;
  request.one_filesystem = one_filesystem;
  return run_scan(std::move(request));
}

// Looks a path up in the scanned tree. Tests for skipped or unlisted entries rely on nullptr
// meaning that the path is not in the tree.
const ScanNode* find(const ScanResult& r, const fs::path& path) { return find_by_path(r.tree, r.root, path); }

// One row of the table test: make fills a fresh, empty root, and check looks at details of the
// result after the totals have been compared with the reference walk.
struct TreeCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::function<void(const fs::path&, const ScanResult&)> check;
};

TEST(ScanEngine, GeneratedTreesMatchTheReferenceWalk) {
  TreeCase cases[] = {
      {"nested files",
       [](const fs::path& r) {
         write_file(r / "a.txt", 10);
         write_file(r / "x" / "y" / "b.bin", 70000);
         write_file(r / "x" / "c", 0);
       },
       [](const fs::path& r, const ScanResult& res) {
         EXPECT_EQ(find(res, r / "x" / "y" / "b.bin")->own_apparent, 70000u);
         // The root, x and x/y make three; the scan counts its own root as a folder.
         EXPECT_EQ(res.tree.dirs, 3u);
       }},
      {"hard links count once",
       [](const fs::path& r) {
         write_file(r / "one" / "data", 100000);
         fs::create_directories(r / "two");
         // One inode of 100000 bytes ends up with three names in two folders. All three are files,
         // but exactly one may carry the bytes; which one is left open, so the check counts names
         // with a nonzero size.
         fs::create_hard_link(r / "one" / "data", r / "two" / "data");
         fs::create_hard_link(r / "one" / "data", r / "one" / "again");
       },
       [](const fs::path& r, const ScanResult& res) {
         EXPECT_EQ(res.tree.files, 3u);
         uint64_t with_bytes = 0;
         for (auto p : {r / "one" / "data", r / "two" / "data", r / "one" / "again"})
           with_bytes += find(res, p)->own_allocated > 0 ? 1 : 0;
         EXPECT_EQ(with_bytes, 1u);
       }},
      {"sparse file",
       [](const fs::path& r) {
         int fd = ::open((r / "sparse").c_str(), O_CREAT | O_WRONLY, 0644);
         ASSERT_GE(fd, 0);
         // Writing one byte at offset 50 MiB gives a size of 50 MiB + 1, while the file system has
         // to store just the block around that byte. The apparent size must therefore be exact and
         // the allocated size stay below 1 MiB.
         ASSERT_EQ(::pwrite(fd, "x", 1, 50 * 1024 * 1024), 1);
         ::close(fd);
       },
       [](const fs::path& r, const ScanResult& res) {
         const ScanNode* n = find(res, r / "sparse");
         EXPECT_EQ(n->own_apparent, 50u * 1024 * 1024 + 1);
         EXPECT_LT(n->own_allocated, 1024u * 1024);
       }},
      {"symbolic links are not followed",
       [](const fs::path& r) {
         // The link targets lie beside the root, not in it. Following either link would bring in
         // the 300000 bytes of big and push the apparent total to at least that, which the check
         // rules out.
         fs::path outside = r.parent_path() / (r.filename().string() + "-outside");
         write_file(outside / "big", 300000);
         fs::create_directories(r / "in");
         fs::create_directory_symlink(outside, r / "in" / "to-folder");
         fs::create_symlink(outside / "big", r / "to-file");
         // The target is never created. The link must still be listed, as an entry of its own,
         // instead of counting as an error.
         fs::create_symlink(r / "missing", r / "dangling");
       },
       [](const fs::path& r, const ScanResult& res) {
         const ScanNode* link = find(res, r / "in" / "to-folder");
         ASSERT_NE(link, nullptr);
         EXPECT_EQ(link->kind, kKindSymlink);
         EXPECT_TRUE(link->children.empty());
         EXPECT_LT(res.tree.apparent, 300000u);
         EXPECT_EQ(find(res, r / "dangling")->kind, kKindSymlink);
       }},
      {"hidden items",
       [](const fs::path& r) {
         write_file(r / ".secret" / "inside", 5000);
         write_file(r / ".dotfile", 3000);
         write_file(r / "shown", 7000);
       },
       [](const fs::path& r, const ScanResult& res) {
         EXPECT_TRUE(find(res, r / ".secret")->hidden);
         // The flag marks an item whose own name starts with a dot and is not passed down to what
         // lies inside. The visible totals do leave the whole hidden folder out: of three files
         // just "shown" remains, so the visible bytes are the root's own size plus 7000.
         EXPECT_FALSE(find(res, r / ".secret" / "inside")->hidden);
         EXPECT_EQ(res.tree.files_visible, 1u);
         EXPECT_EQ(res.tree.apparent_visible, res.tree.own_apparent + 7000);
       }},
      {"empty folder", [](const fs::path&) {},
       [](const fs::path&, const ScanResult& res) {
         EXPECT_TRUE(res.tree.children.empty());
         EXPECT_EQ(res.tree.dirs, 1u);
       }},
      {"many small files are grouped",
       [](const fs::path& r) {
         for (int i = 0; i < 300; ++i) write_file(r / "many" / ("f" + std::to_string(i)), static_cast<size_t>(i));
       },
       [](const fs::path& r, const ScanResult& res) {
         const ScanNode* many = find(res, r / "many");
         // 80 files keep nodes of their own and the other 300 - 80 = 220 are folded into one group
         // node, which makes 81 children. The folder's file count stays at 300, because the group
         // carries the count of its members in own_files.
         ASSERT_EQ(many->children.size(), 81u);
         EXPECT_EQ(many->files, 300u);
         bool grouped = false;
         for (const ScanNode& c : many->children) grouped |= c.name == "220 smaller files" && c.own_files == 220;
         EXPECT_TRUE(grouped);
       }},
  };
  // The reference walk runs after the scan on the same untouched tree, so both must agree exactly.
  // The ASSERT on the outcome comes before result is dereferenced, as a failed scan is reported
  // through failure instead.
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = fw::test::fresh_dir("tree");
    c.make(root);
    auto out = scan(root);
    ASSERT_TRUE(out.ok()) << out.failure.message;
    const ScanResult& res = *out.result;
    Reference ref = reference_walk(root);
    EXPECT_EQ(res.tree.allocated, ref.allocated);
    EXPECT_EQ(res.tree.apparent, ref.apparent);
    EXPECT_EQ(res.tree.files, ref.files);
    EXPECT_EQ(res.tree.dirs, ref.dirs);
    EXPECT_EQ(res.errors, 0u);
    EXPECT_EQ(res.tree.name, root.filename().string());
    c.check(root, res);
  }
}

// Two ways for a root to fail: a plain file gets a message built around its path, a missing path
// gets the system's error text with its number, 2 for ENOENT. Neither may look like a cancelled
// scan, which callers tell apart by the cancelled flag.
TEST(ScanEngine, RootThatIsNotAFolder) {
  fs::path dir = fw::test::fresh_dir("notdir");
  write_file(dir / "file", 1);
  auto file = scan(dir / "file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.failure.message, path_text(dir / "file") + " is not a folder");
  auto missing = scan(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure.message, "No such file or directory (os error 2)");
  EXPECT_FALSE(missing.failure.cancelled);
}

TEST(ScanEngine, CancelledBeforeItStarts) {
  fs::path root = fw::test::fresh_dir("cancel");
  write_file(root / "a" / "b", 10);
  ScanRequest request;
  request.root = root;
  // The flag is raised before run_scan is called, so the outcome does not depend on how fast the
  // scan runs.
  request.cancel->store(true);
  auto out = run_scan(std::move(request));
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.failure.cancelled);
  EXPECT_EQ(out.failure.message, "scan cancelled");
}

TEST(ScanEngine, ProgressEndsWithAddingUp) {
  fs::path root = fw::test::fresh_dir("progress");
  for (int i = 0; i < 20; ++i) write_file(root / ("d" + std::to_string(i)) / "f", 100);
  std::mutex mutex;
  std::vector<ScanProgress> seen;
  ScanRequest request;
  request.root = root;
  // The lock lets reports arrive from more than one thread. The callback holds references to mutex
  // and seen, so both must outlive run_scan; after it returns, seen is read without the lock.
  request.on_progress = [&](const ScanProgress& p) {
    std::lock_guard lock(mutex);
    seen.push_back(p);
  };
  auto out = run_scan(std::move(request));
  ASSERT_TRUE(out.ok());
  ASSERT_GE(seen.size(), 2u);
  const ScanProgress& last = seen.back();
  EXPECT_EQ(last.current, "Adding up " + path_text(root));
  EXPECT_EQ(last.root, path_text(root));
  // The last report must carry the final counts: 20 folders with one file each give 20 files, and
  // 21 folders with the root.
  EXPECT_EQ(last.files, 20u);
  EXPECT_EQ(last.dirs, 21u);
}

// A file system mounted for one test and taken away after it.
class ScopedMount {
 public:
  ScopedMount(const fs::path& source, const fs::path& target, const char* type, unsigned long flags) : target_(target) {
    fs::create_directories(target);
    // A bind mount passes no type, so the null test has to come before the std::string is built
    // from it. Only a tmpfs gets the size option, which limits it to 4 MiB.
    ok_ = ::mount(source.c_str(), target.c_str(), type, flags,
                  type && std::string(type) == "tmpfs" ? "size=4m" : nullptr) == 0;
  }
  ~ScopedMount() {
    // MNT_DETACH takes the mount out of the tree at once even when something still uses it. After
    // a failed mount there is nothing of ours to detach, hence the test of ok_.
    if (ok_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  fs::path target_;
  bool ok_ = false;
};

TEST(ScanEngine, OtherFileSystemsAreSkippedOnlyWhenAsked) {
  fs::path root = fw::test::fresh_dir("mounts");
  write_file(root / "here", 1000);
  ScopedMount tmp("tmpfs", root / "mnt", "tmpfs", 0);
  if (!tmp.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // Written after the mount, so the file lands on the tmpfs; written earlier it would belong to
  // the root's file system and be covered by the mount.
  write_file(root / "mnt" / "there", 200000);
  auto one = scan(root, true);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one.result->skipped_mounts.size(), 1u);
  EXPECT_EQ(one.result->skipped_mounts[0], path_text(root / "mnt"));
  EXPECT_EQ(find(*one.result, root / "mnt"), nullptr);
  EXPECT_EQ(one.result->tree.files, 1u);
  auto all = scan(root, false);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all.result->skipped_mounts.empty());
  EXPECT_EQ(all.result->tree.files, 2u);
  EXPECT_EQ(find(*all.result, root / "mnt" / "there")->own_apparent, 200000u);
}

TEST(ScanEngine, AFolderReachableTwiceIsListedOnce) {
  fs::path root = fw::test::fresh_dir("bind");
  write_file(root / "src" / "a", 5000);
  write_file(root / "src" / "b", 5000);
  // A bind mount shows the same file system again, so its device number equals the root's and the
  // one-file-system rule does not exclude it. The scan has to notice that it meets the same folder
  // twice. One child with two files must remain, under either name, and nothing is reported as a
  // skipped mount.
  ScopedMount bind(root / "src", root / "again", nullptr, MS_BIND);
  if (!bind.ok()) GTEST_SKIP() << "cannot bind-mount here (needs root)";
  auto out = scan(root, true);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.result->tree.files, 2u);
  EXPECT_EQ(out.result->tree.children.size(), 1u);
  EXPECT_TRUE(out.result->skipped_mounts.empty());
}

TEST(ScanEngine, UnreadableFoldersAreCountedAndMarked) {
  fs::path root = fw::test::fresh_dir("locked");
  for (int i = 0; i < 50; ++i) {
    fs::path d = root / ("d" + std::to_string(i));
    write_file(d / "f", 10);
    fs::permissions(d, fs::perms::none);
  }
  // Without capabilities, so the permission bits hold even for root.
  EXPECT_TRUE(fw::test::run_unprivileged([&] {
    auto out = scan(root);
    EXPECT_TRUE(out.ok());
    // The lambda returns a bool, so the ASSERT macros, which return void, cannot be used here;
    // this line stops before the result is read.
    if (!out.ok()) return false;
    EXPECT_EQ(out.result->errors, 50u);
    // Messages stop at 40 while the error count goes on to 50, so the count is the figure to rely
    // on.
    EXPECT_EQ(out.result->messages.size(), 40u);
    EXPECT_NE(out.result->messages[0].find("Permission denied (os error 13)"), std::string::npos);
    EXPECT_TRUE(find(*out.result, root / "d0")->read_error);
    return true;
  }));
  // Gives the owner access back, so that the tree can be entered and deleted again without special
  // rights.
  for (int i = 0; i < 50; ++i) fs::permissions(root / ("d" + std::to_string(i)), fs::perms::owner_all);
}

// ---- reuse of an earlier tree ----------------------------------------------

void set_mtime(const fs::path& p, uint64_t seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Reserves real blocks without writing data, unlike the sparse file above. Called on an existing
// shorter file it extends it, which is how big grows from 70 to 100 MiB later; it does not shrink
// a file.
void allocate(const fs::path& p, off_t bytes) {
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
  ::close(fd);
}

TEST(ScanReuse, PlainModeTrustsUnchangedFoldersAndResizesBigFiles) {
  constexpr off_t MiB = 1024 * 1024;
  fs::path root = fw::test::fresh_dir("plain");
  fs::path d = root / "d";
  write_file(d / "small", MiB);
  allocate(d / "big", 70 * MiB);
  // Folder times well in the past, so that they count as unchanged.
  uint64_t then = unix_now_s() - 1000;
  set_mtime(d, then);
  set_mtime(root, then);
  auto first = scan(root);
  ASSERT_TRUE(first.ok());

  write_file(d / "small", 2 * MiB);
  allocate(d / "big", 100 * MiB);
  write_file(d / "new", 10);
  // Rewriting small leaves the folder's time alone, but adding new moves it. Putting the old time
  // back makes d look unchanged, so the rescan can show what it takes from the earlier tree.
  set_mtime(d, then);

  // start_s plays the time at which the earlier scan began; a folder's time is judged against it.
  // The earlier tree is copied into each request, so both calls start from the same state.
  auto rescan = [&](uint64_t start_s) {
    ScanRequest request;
    request.root = root;
    request.previous = first.result->tree;
    request.reuse.kind = ReuseMode::Kind::Plain;
    request.reuse.start_s = start_s;
    auto out = run_scan(std::move(request));
    EXPECT_TRUE(out.ok());
    return std::move(*out.result);
  };
  ScanResult walked = rescan(then + 10);
  EXPECT_EQ(find(walked, d / "new"), nullptr);  // the folder was not listed
  EXPECT_EQ(find(walked, d / "big")->own_apparent, 100u * MiB);
  // In a trusted folder the 70 MiB file is measured again and shows 100 MiB, while the small one
  // keeps its recorded 1 MiB although it now has 2. Both folders, the root and d, count as reused.
  EXPECT_EQ(find(walked, d / "small")->own_apparent, 1u * MiB);
  EXPECT_EQ(walked.reused_dirs, 2u);

  // Changed within the second before the earlier scan began: listed again.
  ScanResult relisted = rescan(then + 1);
  ASSERT_NE(find(relisted, d / "new"), nullptr);
  EXPECT_EQ(find(relisted, d / "small")->own_apparent, 2u * MiB);
  EXPECT_EQ(relisted.reused_dirs, 0u);
}

TEST(ScanReuse, UpdateModeRereadsOnlyChangedFolders) {
  fs::path root = fw::test::fresh_dir("update");
  for (const char* sub : {"a", "b", "c"}) write_file(root / "x" / sub / "deep" / "f", 100);
  auto first = scan(root);
  ASSERT_TRUE(first.ok());
  write_file(root / "x" / "b" / "deep" / "new", 100);
  write_file(root / "x" / "a" / "unseen", 100);
  write_file(root / "x" / "c" / "deep" / "fresh", 100);

  ScanRequest request;
  request.root = root;
  request.previous = first.result->tree;
  request.reuse.kind = ReuseMode::Kind::Update;
  // An entry in changed has that one folder listed again; an entry in rescan has everything below
  // it read anew, which is why fresh is found in c/deep though only c is named. The file unseen
  // lies in a folder named in neither, so it stays unknown.
  request.reuse.changed = {root / "x" / "b" / "deep"};
  request.reuse.rescan = {root / "x" / "c"};
  auto out = run_scan(std::move(request));
  ASSERT_TRUE(out.ok());
  const ScanResult& r = *out.result;
  EXPECT_NE(find(r, root / "x" / "b" / "deep" / "new"), nullptr);
  EXPECT_EQ(find(r, root / "x" / "a" / "unseen"), nullptr);  // taken over whole
  EXPECT_NE(find(r, root / "x" / "c" / "deep" / "fresh"), nullptr);
  EXPECT_NE(find(r, root / "x" / "a" / "deep" / "f"), nullptr);
  // Walked: the root, x and b; kept whole: a with its folder deep.
  EXPECT_EQ(r.reused_dirs, 3u + 2u);
}

// 300 small files, some of them hard links to files in another folder of
// the root and some to files outside it, the links among the smallest so
// that they end in the folder's group of smaller files: the first scan and
// every rescan that reuses it count each inode once, as the reference walk
// does; also after new links to the same files appear beside the reused
// folder, so that the reused group's files are claimed elsewhere first.
TEST(ScanReuse, HardLinkedSmallFilesAddUpAcrossRescans) {
  fs::path base = fw::test::fresh_dir("links");
  fs::path root = base / "root";
  fs::path outside = base / "outside";
  for (int i = 0; i < 30; ++i) {
    // Linked files have 100 to 129 bytes here and 200 to 229 outside, well below the 9000 or more
    // of the unlinked ones, so they sort into the group of smaller files.
    write_file(root / "elsewhere" / ("e" + std::to_string(i)), 100 + static_cast<size_t>(i));
    write_file(outside / ("o" + std::to_string(i)), 200 + static_cast<size_t>(i));
  }
  for (int i = 0; i < 300; ++i) {
    fs::path f = root / "many" / ("f" + std::to_string(i));
    fs::create_directories(f.parent_path());
    // Each remainder picks 30 of the 300 names: 3, 13, ... 293 link to e0 to e29, and 7, 17, ...
    // 297 to o0 to o29. The other 240 get inodes of their own.
    if (i % 10 == 3)
      fs::create_hard_link(root / "elsewhere" / ("e" + std::to_string(i / 10)), f);
    else if (i % 10 == 7)
      fs::create_hard_link(outside / ("o" + std::to_string(i / 10)), f);
    else
      write_file(f, 9000 + static_cast<size_t>(i) * 13);
  }
  // Two links to one outside file inside the same folder, too.
  fs::create_hard_link(outside / "o0", root / "many" / "twice");
  uint64_t then = unix_now_s() - 1000;
  // Has to follow the last link, since each new name moves its folder's time. The saved scan
  // written below goes into base, beside the root, and so disturbs neither these times nor the
  // totals.
  for (const fs::path& d : {root / "many", root / "elsewhere", root}) set_mtime(d, then);

  auto first = scan(root);
  ASSERT_TRUE(first.ok());
  // The earlier tree comes back from its saved file, as it does in use.
  fs::path saved = base / "scan.fwdu";
  save_scan(saved, root, true, ScanSummary{}, std::nullopt, first.result->tree);
  auto loaded = load_saved_scan(saved, root, OneFilesystemWish::Yes);
  ASSERT_TRUE(loaded);
  ScanNode previous = loaded->tree;
  struct Rescan {
    const char* name;
    ReuseMode::Kind kind;
    uint64_t start_s;
    std::set<fs::path> changed;
  };
  // Each rescan twice: a rescan of a rescan, too.
  auto check_rescans = [&](std::initializer_list<Rescan> rescans) {
    // Taken once per call, because nothing on disk changes during the rescans; the second call,
    // after the late links, gets fresh figures.
    const Reference ref = reference_walk(root);
    for (const Rescan& c : rescans) {
      for (int round = 0; round < 2; ++round) {
        ScanRequest request;
        request.root = root;
        request.previous = previous;
        request.reuse.kind = c.kind;
        request.reuse.start_s = c.start_s;
        request.reuse.changed = c.changed;
        auto out = run_scan(std::move(request));
        ASSERT_TRUE(out.ok()) << c.name;
        const ScanResult& r = *out.result;
        EXPECT_EQ(r.tree.allocated, ref.allocated) << c.name;
        EXPECT_EQ(r.tree.apparent, ref.apparent) << c.name;
        EXPECT_EQ(r.tree.files, ref.files) << c.name;
        EXPECT_EQ(r.tree.dirs, ref.dirs) << c.name;
        // Every round hands its tree to the next, across the rows too, so an inode lost or counted
        // twice would carry on into later rescans. The order of the rows is therefore part of the
        // test.
        previous = r.tree;
      }
    }
  };
  const Reference ref = reference_walk(root);
  EXPECT_EQ(first.result->tree.allocated, ref.allocated);
  EXPECT_EQ(first.result->tree.apparent, ref.apparent);
  EXPECT_EQ(first.result->tree.files, ref.files);
  check_rescans({
      {"plain, every folder trusted", ReuseMode::Kind::Plain, then + 10, {}},
      {"plain, every folder listed again", ReuseMode::Kind::Plain, then, {}},
      {"update, the linking folder changed", ReuseMode::Kind::Update, 0, {root / "many"}},
      {"update, the linked folder changed", ReuseMode::Kind::Update, 0, {root / "elsewhere"}},
      {"update, nothing changed", ReuseMode::Kind::Update, 0, {}},
  });

  // New links beside the reused folder, to files its group holds.
  for (int i = 0; i < 30; ++i)
    fs::create_hard_link(outside / ("o" + std::to_string(i)), root / ("late" + std::to_string(i)));
  // The root is now newer than start_s and gets listed again, while many and elsewhere keep their
  // old time and stay reusable. The 30 late names add 30 files but no inode, so the bytes of o0 to
  // o29 must not be counted both there and in the reused group.
  set_mtime(root, unix_now_s());
  check_rescans({
      {"plain, the root listed again", ReuseMode::Kind::Plain, then + 10, {}},
      {"update, the root changed", ReuseMode::Kind::Update, 0, {root}},
  });
}

}  // namespace
}  // namespace fw::disk_usage
