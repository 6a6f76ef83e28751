/*
 * Runs a program with no input, collects its standard output and error separately, and enforces
 * one time limit over reading and exit. After the spawn, control passes through two stages:
 * reading until both pipes close, then polling for the exit status. A program that ran to its end
 * gives an outcome even if it failed; a failed start or a time-out gives a failure instead,
 * without the output read so far.
 */
#include "nettools/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "base/os_error.hpp"

extern char** environ;

namespace fw::nettools {

namespace {

ChildRun start_failure(int err) {
  ChildRun r;
  r.failure = ChildFailure{false, errno_text(err)};
  return r;
}

}  // namespace

ChildRun run_child(const ChildSpec& spec) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the copies made by dup2 as
  // 1 and 2 do not carry the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return start_failure(errno);
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return start_failure(errno);
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out ends whatever it started too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  // Blocked and ignored signals survive an exec, so the mask is emptied and the dispositions are
  // reset; otherwise the program would inherit this process's settings.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    if (spec.path_env && std::strncmp(*e, "PATH=", 5) == 0) continue;
    env_store.emplace_back(*e);
  }
  if (spec.path_env) env_store.push_back("PATH=" + *spec.path_env);
  std::vector<char*> envp;
  // Pointers are taken only once env_store is complete, since growing the vector can move the
  // strings.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store;
  argv_store.push_back(spec.program);
  for (const auto& a : spec.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return start_failure(rc);
  // While this process held a write end, the reads below would never see end of file and each run
  // would last until the deadline.
  out_w.reset();
  err_w.reset();

  const auto deadline = std::chrono::steady_clock::now() + spec.limit;
  ChildOutcome outcome;
  bool timed_out = false;
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // The extra millisecond offsets the rounding down: with 0.4 ms left, poll waits 1 ms instead
    // of spinning with a zero time-out.
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd fds[2];
    int n = 0;
    if (out_open) fds[n++] = {out_r.get(), POLLIN, 0};
    if (err_open) fds[n++] = {err_r.get(), POLLIN, 0};
    int pr = ::poll(fds, n, static_cast<int>(std::min<long long>(wait_ms, 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      // A hang-up is reported without being asked for, and the read that follows returns 0, which
      // marks that pipe closed.
      if (!fds[k].revents) continue;
      const bool is_out = fds[k].fd == out_r.get();
      ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        (is_out ? outcome.out : outcome.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        (is_out ? out_open : err_open) = false;
      }
    }
  }

  int status = 0;
  // Past the limit: the child's group is killed and the child reaped.
  auto kill_for_time = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildRun r;
    r.failure = ChildFailure{true, "timed out"};
    return r;
  };
  if (timed_out) return kill_for_time();
  // The pipes are closed; wait for the exit, still within the limit.
  for (;;) {
    // A program can close its output and keep running, so the wait must not block; it is retried
    // about every 2 ms until the deadline.
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      int e = errno;
      ::kill(-pid, SIGKILL);
      return start_failure(e);
    }
    if (std::chrono::steady_clock::now() >= deadline) return kill_for_time();
    ::usleep(2000);
  }
  // Death by a signal counts as no success, just like a non-zero exit code.
  outcome.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ChildRun r;
  r.outcome = std::move(outcome);
  return r;
}

}  // namespace fw::nettools
