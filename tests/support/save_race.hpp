#pragma once
// Several processes saving one file at once: each child is started with its
// own arguments (its standard input and output on pipes of the test), says "r" on its standard output once its edit is
// made, waits for a byte on its standard input before it saves, and then writes its answer. All are released together
// once every one is ready.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fd.hpp"

extern char** environ;

namespace fw::test {

// A child started with its standard input and output on pipes of ours.
struct PipedChild {
  pid_t pid = -1;
  Fd to, from;  // its standard input and output

  // Reads what it writes until it ends, waits for it and answers the text
  // after the log's lines; `exited_ok` is whether it ended with code 0.
  std::string answer(bool* exited_ok = nullptr) {
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(from.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    if (exited_ok) *exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    text.erase(0, text.rfind('\n') + 1);  // after the log's lines
    return text;
  }
};

inline PipedChild spawn_piped(const std::string& child, std::vector<std::string> args) {
  PipedChild c;
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv = {const_cast<char*>(child.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(::posix_spawn(&c.pid, child.c_str(), &actions, nullptr, argv.data(), environ), 0);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  c.to.reset(in[1]);
  c.from.reset(out[0]);
  return c;
}

// The answers of the children (what each wrote after its "r", the log's
// lines left out), in the order of `args`.
inline std::vector<std::string> race_savers(const std::string& child, std::vector<std::vector<std::string>> args) {
  std::vector<PipedChild> savers;
  for (auto& a : args) savers.push_back(spawn_piped(child, std::move(a)));
  // Every process has its edit before any of them saves.
  for (PipedChild& s : savers) {
    char ready = 0;
    EXPECT_EQ(::read(s.from.get(), &ready, 1), 1);
    EXPECT_EQ(ready, 'r');
  }
  for (PipedChild& s : savers) EXPECT_EQ(::write(s.to.get(), "g", 1), 1);
  std::vector<std::string> answers;
  for (PipedChild& s : savers) {
    bool exited_ok = false;
    answers.push_back(s.answer(&exited_ok));
    EXPECT_TRUE(exited_ok) << answers.back();
  }
  return answers;
}

}  // namespace fw::test
