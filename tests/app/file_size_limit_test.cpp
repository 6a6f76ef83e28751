// A save or an export that would grow its file past the process's file-size
// limit (ulimit -f) fails with one sentence of ours: the process lives on,
// the file that was there stays as it was and the temporary goes. Each runs
// in a child process with the limit set, as the program starts (SIGXFSZ
// ignored).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "save_kinds.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace fw {
namespace {

namespace fs = std::filesystem;
using namespace test::save_kinds;

struct ChildRun {
  int status = 0;
  std::string answer;
};

// Runs save_kill_child with `args` after "--limit"; its answer and how it ended.
ChildRun run_limited(const std::vector<std::string>& args) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  EXPECT_NE(build, nullptr);
  const std::string child = std::string(build ? build : "") + "/tests/app/save_kill_child";
  std::vector<std::string> words = {child, "--limit"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  ChildRun run;
  const int spawned = ::posix_spawn(&pid, child.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Fd from(out[0]);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return run;
  char buf[512];
  for (ssize_t n; (n = ::read(from.get(), buf, sizeof buf)) > 0;) run.answer.append(buf, static_cast<size_t>(n));
  ::waitpid(pid, &run.status, 0);
  return run;
}

constexpr const char* kLimitText =
    "the file would grow past the file-size limit this program runs under; raise the limit (ulimit -f) or write a "
    "smaller file";

void expect_refused(const ChildRun& run) {
  ASSERT_FALSE(WIFSIGNALED(run.status)) << "the process died of signal " << WTERMSIG(run.status);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_NE(run.answer.find(kLimitText), std::string::npos) << run.answer;
}

TEST(FileSizeLimit, ASavePastTheLimitFailsAndKeepsTheOldFile) {
  for (Kind kind : {Kind::Csv, Kind::Jsonl, Kind::Parquet, Kind::Note, Kind::Scan}) {
    SCOPED_TRACE(kind_name(kind));
    const fs::path file = make_file(kind, test::fresh_dir(std::string("limit-save-") + kind_name(kind)));
    const std::string before = bytes_of(file);
    const ChildRun run = run_limited({"save", kind_name(kind), file.string()});
    if (kind == Kind::Scan) {
      // A saved scan is written in the background: its failure is logged.
      ASSERT_FALSE(WIFSIGNALED(run.status)) << "the process died of signal " << WTERMSIG(run.status);
    } else {
      expect_refused(run);
    }
    EXPECT_EQ(bytes_of(file), before);
    EXPECT_EQ(temps_of(file), std::vector<std::string>{});
  }
}

TEST(FileSizeLimit, AnExportPastTheLimitFailsAndKeepsTheFileItWouldReplace) {
  struct Case {
    Kind kind;
    const char* format;
  };
  for (const Case& c :
       {Case{Kind::Csv, "csv"}, Case{Kind::Csv, "jsonl"}, Case{Kind::Jsonl, "csv"}, Case{Kind::Jsonl, "jsonl"},
        Case{Kind::Parquet, "csv"}, Case{Kind::Parquet, "jsonl"}, Case{Kind::Parquet, "parquet"}}) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " as " + c.format);
    const fs::path dir = test::fresh_dir(std::string("limit-export-") + kind_name(c.kind) + "-" + c.format);
    const fs::path file = make_file(c.kind, dir);
    const fs::path dest = dir / (std::string("out.") + c.format);
    std::ofstream(dest) << "an earlier export\n";
    const ChildRun run = run_limited({"export", kind_name(c.kind), file.string(), dest.string(), c.format});
    expect_refused(run);
    EXPECT_EQ(bytes_of(dest), "an earlier export\n");
    EXPECT_EQ(temps_of(dest), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace fw
