// Temporaries that a killed save leaves beside its file are removed by the
// next open or save of that file, for every kind of file saved that way;
// nothing that is not recognisably ours, or that a running save holds, is
// ever removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "app/helpers.hpp"
#include "app/temp_siblings.hpp"
#include "save_kinds.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace fw {
namespace {

namespace fs = std::filesystem;
using namespace test::save_kinds;

// The temporaries of `file` in its folder, by the names our saves give them.
std::vector<std::string> temps_of(const fs::path& file) {
  const std::string name = file.filename().string();
  fs::path extension_temp = file;
  extension_temp.replace_extension("tmp");
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    const std::string seen = e.path().filename().string();
    if (seen.starts_with("." + name + ".tmp-") || seen == "." + name + ".saving" ||
        seen == extension_temp.filename().string())
      out.push_back(seen);
  }
  return out;
}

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
      ASSERT_NO_FATAL_FAILURE(kill_a_save(kind, file));
      ASSERT_FALSE(temps_of(file).empty()) << "the killed save left no temporary to clean up";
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

}  // namespace
}  // namespace fw
