#pragma once
// The crash-safety check the text viewers' save tests share: a process that
// saves one file in a loop, flipping it between two known versions, is
// killed at random moments; the file must always be one version whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

extern char** environ;

namespace fw::test {

// Runs `child` with `file` as its argument and kills it after a random time
// that spans several saves (each one syncs, so its length depends on the
// disk), round after round until both versions have been seen. Only hidden
// temporary copies of interrupted saves may lie beside the file afterwards.
inline void expect_whole_versions_under_kills(const std::string& child, const std::filesystem::path& file,
                                              const std::string& a, const std::string& b) {
  auto read_all = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::mt19937 rng(4242);
  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 80 && (round < 30 || saw_b == 0 || saw_a == 0); ++round) {
    pid_t pid;
    char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(file.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 400000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended on its own: " << status;
    const std::string now = read_all(file);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": a file of " << now.size() << " bytes";
    (now == a ? saw_a : saw_b)++;
  }
  EXPECT_GT(saw_b, 0) << "no save completed";
  const std::string name = file.filename().string();
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    const std::string seen = e.path().filename().string();
    EXPECT_TRUE(seen == name || seen.starts_with("." + name + ".tmp-")) << seen;
  }
}

}  // namespace fw::test
