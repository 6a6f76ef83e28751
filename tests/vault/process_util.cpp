/*
 * Starts child programs with fork and exec, collects what they print, turns their end into one
 * number, and talks raw HTTP over loopback sockets. Both run functions build the argument array,
 * fork, drain the output up to a deadline and then reap against that same deadline, so reading and
 * waiting share one time budget. Draining comes before the wait because a child blocked on a full
 * pipe or terminal would not exit. For a background program the steps are split: spawn_background
 * returns the pid, and the caller hands it to wait_for to collect the exit code.
 */
#include "process_util.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fw::vault::test {

namespace {

// The pointers lead into the strings of items, so items must outlive the array and stay unchanged
// until execv, which needs the null pointer as the end mark.
std::vector<char*> c_args(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A program ended by SIGTERM, signal 15, gives 143.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void drain(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast cuts to whole milliseconds, so 0.6 ms left counts as none. Returning here also
    // keeps a negative timeout from poll, which would then wait without end.
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EIO once the terminal's last user closed it
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Drops a carriage return only right before a line feed: "a\r\r\n" becomes "a\r\n", and a lone one
// stays.
std::string without_cr(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

int reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return decode_status(status);
    if (r < 0 && errno != EINTR) return -1;
    // Tested only after waitpid, so a program that has already ended still gives its code when
    // draining used up the time. One still running is killed and waited for, which leaves no
    // zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Finished run_in_terminal(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  std::vector<std::string> args = argv;
  auto cargs = c_args(args);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execv(cargs[0], cargs.data());
    // Reached only when execv fails. _Exit skips the exit handlers and stdio buffers copied from
    // the test process.
    std::_Exit(127);
  }
  Finished f;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  drain(master, f.output, deadline);
  // The terminal's master side stays open until the program is reaped; closing it earlier could
  // end the program with a hangup signal and change its code.
  f.exit_code = reap(pid, deadline);
  ::close(master);
  f.output = without_cr(f.output);
  return f;
}

Finished run_piped(const std::vector<std::string>& argv, const std::string& input,
                   const std::map<std::string, std::optional<std::string>>& env, std::chrono::seconds limit) {
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
  std::vector<std::string> args = argv;
  auto cargs = c_args(args);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0), ::dup2(out[1], 1), ::dup2(err[1], 2);
    // The child's copy of in[1] has to go as well, or its standard input would never reach end of
    // file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    for (const auto& [name, value] : env) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    ::execv(cargs[0], cargs.data());
    std::_Exit(127);
  }
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  // Input goes in from its own thread, so a child that prints a lot before reading cannot block
  // both sides. With SIGPIPE ignored, writing to a child that closed its input returns -1 and ends
  // the loop.
  std::thread feeder([fd = in[1], input] {
    ::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  Finished f;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Both pipes are drained at once, since a child stuck on a full error pipe would never finish
  // its output. The threads fill different strings of f, so they need no lock.
  std::thread errors([&] { drain(err[0], f.error, deadline); });
  drain(out[0], f.output, deadline);
  errors.join();
  feeder.join();
  f.exit_code = reap(pid, deadline);
  ::close(out[0]), ::close(err[0]);
  return f;
}

pid_t spawn_background(const std::vector<std::string>& argv, const std::filesystem::path& output,
                       const std::map<std::string, std::string>& env) {
  std::vector<std::string> args = argv;
  auto cargs = c_args(args);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0), ::dup2(fd, 1), ::dup2(fd, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(cargs[0], cargs.data());
    std::_Exit(127);
  }
  return pid;
}

// Unlike reap, this leaves the process running at the limit, so the caller can wait again or
// signal it.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return decode_status(status);
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LoopbackPort listen_on_loopback() {
  LoopbackPort out;
  out.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays zero, which makes bind pick a free one; getsockname then writes the chosen port
  // back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_TRUE(::bind(out.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(out.fd.get(), 4) == 0 &&
              ::getsockname(out.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      << std::strerror(errno);
  out.port = ntohs(addr.sin_port);
  return out;
}

// The sending side is not shut down, so a server that keeps the connection open holds this call
// until the deadline. A failed connect gives an empty answer, which http_status turns into 0.
std::string http_exchange(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t done = 0;
    while (done < request.size()) {
      ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    drain(fd, answer, std::chrono::steady_clock::now() + fw::test::kWaitDeadline);
  }
  ::close(fd);
  return answer;
}

int http_status(const std::string& answer) {
  // In "HTTP/1.1 404 Not Found" the version and the space take 9 characters and the code the next
  // 3, hence at least 12.
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.")) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

std::string http_body(const std::string& answer) {
  size_t blank = answer.find("\r\n\r\n");
  return blank == std::string::npos ? "" : answer.substr(blank + 4);
}

}  // namespace fw::vault::test
