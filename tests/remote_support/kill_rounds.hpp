#pragma once
// The crash-safety check the save and export tests share: a process that
// saves one file in a loop, flipping it between two known versions, is
// killed at random moments; the file must always be one version whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

extern char** environ;

namespace fw::test {

// The hidden files in `dir`: the temporary copies a save or an export left,
// which must be none once it has ended.
inline std::vector<std::string> hidden_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  return out;
}

// Runs `child` with `file` as its argument (then `extra`, if any) and kills
// it at a random moment,
// round after round: at least `min_rounds`, then on until `done()` or
// `max_rounds`. `check(round)` looks at the file after each kill. The child
// writes one byte to its standard output after each finished save; the
// first round waits for that byte before it kills, so at least one save is
// known to have finished however slow the machine.
inline void kill_saver_rounds(const std::string& child, const std::filesystem::path& file, int min_rounds,
                              int max_rounds, std::chrono::microseconds max_delay,
                              const std::function<void(int round)>& check, const std::function<bool()>& done,
                              const std::vector<std::string>& extra = {}) {
  std::mt19937 rng(4242);
  uint64_t saves = 0;
  for (int round = 0; round < max_rounds && (round < min_rounds || !done()); ++round) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid;
    std::vector<char*> argv = {const_cast<char*>(child.c_str()), const_cast<char*>(file.c_str())};
    for (const std::string& e : extra) argv.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid, child.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    if (round == 0) {
      pollfd p{out[0], POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitDeadline).count())), 1)
          << "the saving process never finished a save";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % max_delay.count()));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    char buf[4096];
    for (long n; (n = ::read(out[0], buf, sizeof buf)) > 0;) saves += static_cast<uint64_t>(n);
    ::close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended on its own: " << status;
    check(round);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(saves, 0u) << "no save finished";
  const std::string name = file.filename().string();
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    const std::string seen = e.path().filename().string();
    EXPECT_TRUE(seen == name || seen.starts_with("." + name + ".tmp-")) << seen;
  }
}

// The text viewers' form: the file is byte for byte `a` or `b` after every
// kill; only hidden temporary copies of interrupted saves may lie beside it.
inline void expect_whole_versions_under_kills(const std::string& child, const std::filesystem::path& file,
                                              const std::string& a, const std::string& b,
                                              const std::vector<std::string>& extra = {}) {
  auto read_all = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  int saw_a = 0, saw_b = 0;
  kill_saver_rounds(
      child, file, 30, 80, std::chrono::microseconds(400000),
      [&](int round) {
        const std::string now = read_all(file);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": a file of " << now.size() << " bytes";
        (now == a ? saw_a : saw_b)++;
      },
      [&] { return saw_a > 0 && saw_b > 0; }, extra);
}

}  // namespace fw::test
