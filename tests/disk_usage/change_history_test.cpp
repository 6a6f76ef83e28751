// The change journal: the folders it names after real changes, its refusals
// and gaps, and a rescan through the commands that reads only what changed
// and still adds up to what `du` counts. Run as root (fanotify) and by a
// process without privileges (inotify).
#include "disk_usage/platform/change_history.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "disk_usage/space/volume_aliases.hpp"
#include "du_test_util.hpp"

namespace fw::disk_usage {
namespace {

using test::Harness;
using test::Json;
using test::write_file;

uint64_t du_bytes(const fs::path& root) {
  std::string cmd = "du -s -B1 '" + root.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  unsigned long long bytes = 0;
  if (std::fscanf(p, "%llu", &bytes) != 1) bytes = 0;
  ::pclose(p);
  return bytes;
}

void replay_names_the_changed_folders() {
  // A round whose history has a gap (the journal's queue overflowed with
  // other writers' events on this file system) names nothing: everything is
  // read again. Such a round is played again on a fresh tree.
  fs::path root;
  std::vector<fs::path> watched;
  std::optional<Marker> marker;
  for (int round = 0;; ++round) {
    root = fs::canonical(fw::test::fresh_dir("journal" + std::to_string(round)));
    write_file(root / "a" / "x" / "f", 10);
    write_file(root / "b" / "grow", 10);
    write_file(root / "c" / "d" / "gone", 10);
    write_file(root / "quiet" / "f", 10);
    watched = tracked_roots(root);
    marker = current_marker(watched);
    ASSERT_TRUE(marker) << "no journal backend could watch " << root;

    write_file(root / "a" / "x" / "new", 5);
    std::ofstream(root / "b" / "grow", std::ios::app) << "more";
    fs::remove(root / "c" / "d" / "gone");
    fs::create_directory(root / "e");

    auto changes = replay_changes(*marker, watched);
    ASSERT_TRUE(changes);
    if (changes->rescan.count(root) && round < 9) continue;
    EXPECT_EQ(changes->changed, (std::set<fs::path>{root, root / "a" / "x", root / "b", root / "c" / "d"}));
    // A folder that appears may stand where another of its name was: it is
    // read again whole.
    EXPECT_EQ(changes->rescan, std::set<fs::path>{root / "e"});
    break;
  }

  // Markers the journal cannot answer for.
  Marker m = *marker;
  m.event_id = 0;
  EXPECT_FALSE(replay_changes(m, watched)) << "event id 0";
  m.event_id = UINT64_MAX;
  EXPECT_FALSE(replay_changes(m, watched)) << "a position beyond the current one";
  m = *marker;
  m.volumes[0].second = "0:0";
  EXPECT_FALSE(replay_changes(m, watched)) << "another volume";
  m = *marker;
  m.volumes.push_back(m.volumes[0]);
  EXPECT_FALSE(replay_changes(m, watched)) << "one path more";
  // A position from before the journal began watching (an earlier run):
  // everything is read again.
  m = *marker;
  m.event_id = 1;
  auto everything = replay_changes(m, watched);
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->rescan, std::set<fs::path>{root});
}

void rescan_reads_only_what_changed() {
  Harness h;
  // The journal watches the whole file system, where other programs (other
  // tests) may write so much that its queue overflows; it then reads
  // everything again, as it should. Only a round whose history stayed
  // complete shows what the rescan reuses, so such a round is played again
  // on a fresh tree.
  for (int round = 0;; ++round) {
    const std::string n = std::to_string(round);
    fs::path root = fs::canonical(fw::test::fresh_dir("rescan" + n));
    for (int i = 0; i < 120; ++i)
      write_file(root / ("d" + std::to_string(i / 20)) / ("e" + std::to_string(i)) / "f", 100);
    fs::path other = fw::test::fresh_dir("other" + n);
    write_file(other / "one", 3000);
    write_file(other / "two", 3000);
    // Taken before the first scan's own marker, so a gap anywhere in the
    // round shows.
    const std::vector<fs::path> watched = tracked_roots(root);
    const std::optional<Marker> since = current_marker(watched);
    h.ready(h.start(root));

    write_file(root / "d0" / "e3" / "added", 5000);
    std::ofstream(root / "d2" / "e45" / "f", std::ios::app) << std::string(9000, 'g');
    fs::remove(root / "d5" / "e110" / "f");
    // Another folder (made before the scan) moved in under the name of one
    // that was scanned.
    fs::rename(root / "d1" / "e20", fw::test::fresh_dir("away" + n) / "e20");
    fs::rename(other, root / "d1" / "e20");

    Json summary = h.ready(h.start(root));
    EXPECT_EQ(summary["origin"], "update");
    EXPECT_EQ(summary["files"], 121);
    EXPECT_EQ(summary["allocated"], du_bytes(root));
    const std::optional<ChangeSet> seen = since ? replay_changes(*since, watched) : std::nullopt;
    if ((!seen || seen->rescan.count(root)) && round < 9) continue;
    // Every folder is taken over except the three whose files changed, the
    // one that holds the replaced folder and the replaced folder.
    EXPECT_EQ(summary["reused_dirs"], summary["dirs"].get<uint64_t>() + 1 - 5) << "round " << round;
    break;
  }
}

TEST(DiskUsageHistory, ReplayNamesTheChangedFolders) { replay_names_the_changed_folders(); }
TEST(DiskUsageHistory, RescanReadsOnlyWhatChanged) { rescan_reads_only_what_changed(); }

TEST(DiskUsageHistory, WithoutTheRightToWatchAFileSystem) {
  EXPECT_EQ(test::run_child_test(test::unprivileged(), "DiskUsageHistory.DISABLED_Unprivileged*"), 0);
}

TEST(DiskUsageHistory, DISABLED_UnprivilegedReplay) {
  ASSERT_TRUE(test::holds_no_capability());
  replay_names_the_changed_folders();
}
TEST(DiskUsageHistory, DISABLED_UnprivilegedRescan) {
  ASSERT_TRUE(test::holds_no_capability());
  rescan_reads_only_what_changed();
}

}  // namespace
}  // namespace fw::disk_usage
