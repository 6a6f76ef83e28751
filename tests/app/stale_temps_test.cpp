// A save killed mid-way leaves its file whole, and the temporary it leaves
// beside the file is removed by the next open or save of that file, for
// every kind of file saved that way; nothing that is not recognisably ours,
// or that a running save holds, is ever removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <set>
#include <string>
#include <vector>

#include "app/helpers.hpp"
#include "app/paths.hpp"
#include "app/temp_siblings.hpp"
#include "base/atomic_file.hpp"
#include "base/temp_owner.hpp"
#include "save_kinds.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace fw {
namespace {

namespace fs = std::filesystem;
using namespace test::save_kinds;

// Runs a save of the file in a child process that is killed by SIGKILL
// halfway through it.
void kill_a_save(Kind kind, const fs::path& file) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/app/save_kill_child";
  char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(kind_name(kind)), const_cast<char*>(file.c_str()),
                  nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not killed: " << status;
}

TEST(StaleTemporaries, AKilledSaveLeavesNothingAfterTheNextOpenOrSave) {
  for (Kind kind : {Kind::Csv, Kind::Jsonl, Kind::Parquet, Kind::Note, Kind::Scan}) {
    for (bool then_save : {false, true}) {
      SCOPED_TRACE(std::string(kind_name(kind)) + (then_save ? ", then a save" : ", then an open"));
      const fs::path file = make_file(kind, test::fresh_dir(std::string("killed-") + kind_name(kind)));
      const std::string before = bytes_of(file);
      ASSERT_NO_FATAL_FAILURE(kill_a_save(kind, file));
      ASSERT_FALSE(temps_of(file).empty()) << "the killed save left no temporary to clean up";
      EXPECT_EQ(bytes_of(file), before) << "the killed save harmed the file";
      Status next = then_save ? save_file(kind, file) : open_file(kind, file);
      ASSERT_TRUE(next) << next.message();
      EXPECT_EQ(temps_of(file), std::vector<std::string>{});
    }
  }
}

// Which names beside "t.csv" are removed as stale; the rest stay.
TEST(StaleTemporaries, OnlyOurOwnUnheldTemporariesGo) {
  const fs::path dir = test::fresh_dir("stale-names");
  const fs::path target = dir / "t.csv";
  auto make = [&](const std::string& name) { std::ofstream(dir / name) << "partial"; };
  make("t.csv");
  const std::vector<std::string> stale = {".t.csv.tmp-1", ".t.csv.tmp-17979cfe362a0000", ".t.csv.saving"};
  const std::vector<std::string> kept = {
      ".t.csv.tmp-",          // no time
      ".t.csv.tmp-01",        // not how a time is written
      ".t.csv.tmp-12ab.bak",  // more after the time
      ".t.csv.tmp-ABC",       // upper case
      "t.csv.tmp-1",          // not hidden
      ".u.csv.tmp-1",         // another file's
      ".t.csv.saving2",       // another name
      "t.tmp",                // a name of ours only where the whole folder is ours
  };
  for (const auto& n : stale) make(n);
  for (const auto& n : kept) make(n);
  fs::create_symlink(target, dir / ".t.csv.tmp-5");                                           // a link is never ours
  fs::create_directory(dir / ".t.csv.tmp-6");                                                 // nor a folder
  int locked = ::open((dir / ".t.csv.tmp-7").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);  // another save's
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);

  remove_stale_temp_siblings(target);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  for (const auto& n : stale) EXPECT_FALSE(left.count(n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(left.count(n)) << n;
  for (const char* n : {".t.csv.tmp-5", ".t.csv.tmp-6", ".t.csv.tmp-7", "t.csv"}) EXPECT_TRUE(left.count(n)) << n;
  ::close(locked);
  remove_stale_temp_siblings(target);
  EXPECT_FALSE(fs::exists(dir / ".t.csv.tmp-7")) << "once its save is gone, its temporary is stale";
}

// A running save of this process keeps its temporary, and so does every
// temporary younger than the oldest running save.
TEST(StaleTemporaries, RunningSavesOfThisProcessKeepTheirFiles) {
  const fs::path dir = test::fresh_dir("stale-running");
  const fs::path target = dir / "r.jsonl";
  std::ofstream(target) << "{}\n";
  std::ofstream(dir / ".r.jsonl.tmp-1") << "old, from a killed save";
  {
    TempSiblingHold running = TempSiblingHold::stamped(target);
    std::ofstream(running.path()) << "being written";
    // Stamped after the running save began: from a save still running
    // elsewhere in this process, as far as anyone can tell.
    const fs::path younger = temp_sibling_name(target);
    std::ofstream(younger) << "younger";
    remove_stale_temp_siblings(target);
    EXPECT_TRUE(fs::exists(running.path()));
    EXPECT_TRUE(fs::exists(younger));
    EXPECT_FALSE(fs::exists(dir / ".r.jsonl.tmp-1"));
    fs::remove(running.path());
  }
  remove_stale_temp_siblings(target);
  EXPECT_EQ(temps_of(target), std::vector<std::string>{});
}

// Runs the child with `args`, which kills itself in the middle of its write.
void kill_a_write(const std::vector<std::string>& args) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::vector<std::string> words = {std::string(build) + "/tests/app/save_kill_child"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the write was not killed: " << status;
}

// A state or cache file written whole (the CSV index cache, an upload's
// state) whose writer is killed leaves its temporary, named for the killed
// process; the next start's pruning removes it from the program's folders,
// and so does the next such write into the same folder.
TEST(StaleTemporaries, AKilledStateWriteIsRemovedAtTheNextStartOrWrite) {
  const fs::path data = paths::data_dir().value();
  for (bool then_start : {true, false}) {
    SCOPED_TRACE(then_start ? "then a start" : "then another write");
    const fs::path dir = data / (then_start ? "csv-index" : "s3-uploads");
    fs::create_directories(dir);
    const fs::path file = dir / "state.json";
    ASSERT_NO_FATAL_FAILURE(kill_a_write({"--state", file.string()}));
    ASSERT_EQ(temps_of(file).size(), 1u) << "the killed write left no temporary to clean up";
    EXPECT_TRUE(temp_owner_of(temps_of(file)[0])) << temps_of(file)[0];
    if (then_start) {
      prune_gone_temporaries();
    } else {
      ASSERT_EQ(write_file_atomically(dir / "other.json", "{}"), 0);
    }
    EXPECT_EQ(temps_of(file), std::vector<std::string>{});
    fs::remove_all(dir);
  }
}

// Runs the invoke harness once, as a start that runs one command.
void start_the_program() {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::string program = std::string(build) + "/tools/fennowick-invoke", command = "is_store_package", args = "{}";
  char* argv[] = {program.data(), command.data(), args.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the start ended with " << status;
}

// A start, with no other command touching those folders, removes what
// killed writes left wherever the program wrote them: beside the user's
// files that exports and saves were writing, in the program's own folders,
// in the saved scans' folder, and old download copies; a running process's
// temporary there stays.
TEST(StaleTemporaries, AStartRemovesWhatKilledWritesLeft) {
  struct Killed {
    std::vector<std::string> args;
    fs::path target;
  };
  std::vector<Killed> killed;
  for (Kind kind : {Kind::Csv, Kind::Jsonl, Kind::Parquet}) {
    const fs::path source = make_file(kind, test::fresh_dir(std::string("start-source-") + kind_name(kind)));
    const fs::path dest = test::fresh_dir(std::string("start-export-") + kind_name(kind)) / "x.out";
    std::ofstream(dest) << "the file the export replaces";
    killed.push_back({{"--kill-export", kind_name(kind), source.string(), dest.string(),
                       kind == Kind::Parquet ? "parquet" : "jsonl"},
                      dest});
  }
  const fs::path saved = make_file(Kind::Csv, test::fresh_dir("start-save"));
  killed.push_back({{kind_name(Kind::Csv), saved.string()}, saved});
  const fs::path state = paths::data_dir().value() / "csv-index" / "state.json";
  fs::create_directories(state.parent_path());
  killed.push_back({{"--state", state.string()}, state});
  for (Killed& k : killed) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    ASSERT_NO_FATAL_FAILURE(kill_a_write(k.args));
    ASSERT_EQ(temps_of(k.target).size(), 1u) << "the killed write left no temporary to clean up";
  }
  // A saved scan's temporary that a killed save left, and a download copy
  // unused for eight days.
  const fs::path scan_temp = paths::cache_dir().value() / "disk-usage" / "scan-1.tmp";
  fs::create_directories(scan_temp.parent_path());
  std::ofstream(scan_temp) << "half a scan";
  const fs::path download = paths::private_temp_dir("fennowick-csv").value() / "old.csv";
  std::ofstream(download) << "a,b\n";
  const time_t long_ago = ::time(nullptr) - 8 * 86400;
  const struct utimbuf times { long_ago, long_ago };
  ASSERT_EQ(::utime(download.c_str(), &times), 0);
  // A temporary of a running process beside an exported file.
  const pid_t parent = ::getppid();
  const auto parent_start = process_start_time(parent);
  ASSERT_TRUE(parent_start);
  const fs::path live = killed[0].target.parent_path() /
                        (".x.out.tmp-" + std::to_string(parent) + "-s" + std::to_string(*parent_start) + "-1f");
  std::ofstream(live) << "still being written";

  ASSERT_NO_FATAL_FAILURE(start_the_program());
  for (const Killed& k : killed) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    std::vector<std::string> left = temps_of(k.target);
    std::erase(left, live.filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
  EXPECT_FALSE(fs::exists(scan_temp)) << "the saved scan's temporary stayed";
  EXPECT_FALSE(fs::exists(download)) << "the old download copy stayed";
  EXPECT_TRUE(fs::exists(live)) << "a running process's temporary was removed";
  fs::remove_all(state.parent_path());
}

// A killed save leaves its temporary beside the user's file; the next save
// or export into that folder, of any file, removes it.
TEST(StaleTemporaries, AKilledSaveIsRemovedByTheNextWriteIntoItsFolder) {
  const fs::path dir = test::fresh_dir("killed-folder");
  const fs::path file = make_file(Kind::Csv, dir);
  ASSERT_NO_FATAL_FAILURE(kill_a_save(Kind::Csv, file));
  ASSERT_FALSE(temps_of(file).empty());
  // Opened elsewhere, so that only the export's own write is into the folder.
  const fs::path source = make_file(Kind::Csv, test::fresh_dir("killed-folder-source"));
  Status exported = export_file(Kind::Csv, source, dir / "elsewhere.jsonl", "jsonl");
  ASSERT_TRUE(exported) << exported.message();
  EXPECT_EQ(temps_of(file), std::vector<std::string>{});
}

// Temporaries of running processes stay, whoever runs them, and so does
// whatever only looks like ours; one named for a process id that a later
// process took over (another start time) goes.
TEST(StaleTemporaries, OnlyTemporariesOfGoneProcessesGo) {
  const fs::path data = paths::data_dir().value();
  const fs::path dir = data / "jsonl-index";
  fs::create_directories(dir);
  const pid_t parent = ::getppid();
  const auto parent_start = process_start_time(parent);
  ASSERT_TRUE(parent_start);
  const std::string live_other = ".a.idx.tmp-" + std::to_string(parent) + "-s" + std::to_string(*parent_start) + "-1f";
  const std::string live_own = ".b.idx.tmp-" + temp_owner_tag() + "-2f";
  const std::string reused = ".c.idx.tmp-" + std::to_string(parent) + "-s" + std::to_string(*parent_start + 1) + "-3f";
  const std::vector<std::string> kept = {live_other, live_own, ".d.idx.tmp-x-s1-1", ".e.idx.tmp-", "f.idx.tmp-1-s1-1"};
  for (const auto& name : kept) std::ofstream(dir / name) << "kept";
  std::ofstream(dir / reused) << "gone";
  // Locked by a write still running, though its process looks gone.
  const std::string locked_name =
      ".g.idx.tmp-" + std::to_string(parent) + "-s" + std::to_string(*parent_start + 2) + "-4f";
  int locked = ::open((dir / locked_name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  prune_gone_temporaries();
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / locked_name));
  EXPECT_FALSE(fs::exists(dir / reused));
  ::close(locked);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw
