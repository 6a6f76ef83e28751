#pragma once
// Several processes saving one file at once: each child is started with its
// own arguments, says "r" on its standard output once its edit is made,
// waits for a byte on its standard input before it saves, and then writes its
// answer. All are released together once every one is ready.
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

// The answers of the children (what each wrote after its "r", the log's
// lines left out), in the order of `args`.
inline std::vector<std::string> race_savers(const std::string& child, std::vector<std::vector<std::string>> args) {
  struct Saver {
    pid_t pid = -1;
    Fd to, from;  // its standard input and output
    std::string answer;
  };
  std::vector<Saver> savers(args.size());
  for (size_t k = 0; k < args.size(); ++k) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv = {const_cast<char*>(child.c_str())};
    for (std::string& a : args[k]) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&savers[k].pid, child.c_str(), &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    savers[k].to.reset(in[1]);
    savers[k].from.reset(out[0]);
  }
  // Every process has its edit before any of them saves.
  for (Saver& s : savers) {
    char ready = 0;
    EXPECT_EQ(::read(s.from.get(), &ready, 1), 1);
    EXPECT_EQ(ready, 'r');
  }
  for (Saver& s : savers) EXPECT_EQ(::write(s.to.get(), "g", 1), 1);
  std::vector<std::string> answers;
  for (Saver& s : savers) {
    char buf[512];
    for (ssize_t n; (n = ::read(s.from.get(), buf, sizeof buf)) > 0;) s.answer.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.answer;
    s.answer.erase(0, s.answer.rfind('\n') + 1);  // after the log's lines
    answers.push_back(std::move(s.answer));
  }
  return answers;
}

}  // namespace fw::test
