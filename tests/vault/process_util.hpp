#pragma once
// Running programs from the vault tests: under a pseudo-terminal (as a
// person at a terminal runs the client) or with pipes (as another program
// runs it), and raw HTTP to a loopback port.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "support/test_support.hpp"

namespace fw::vault::test {

struct Finished {
  int exit_code = -1;  // exit status, or 128 + signal
  std::string output;  // under a terminal: stdout and stderr together, "\r\n" as "\n"
  std::string error;   // with pipes: standard error
};

// Runs the program with the arguments (argv[0] included) under a new
// pseudo-terminal; waits up to `limit` (a hang guard).
Finished run_in_terminal(const std::vector<std::string>& argv, std::chrono::seconds limit = fw::test::kWaitDeadline);

// Runs it with standard input from `input` and its output in pipes; extra
// environment on top, names with a null value removed.
Finished run_piped(const std::vector<std::string>& argv, const std::string& input = "",
                   const std::map<std::string, std::optional<std::string>>& env = {},
                   std::chrono::seconds limit = fw::test::kWaitDeadline);

// Starts a program in the background with its output into a file.
pid_t spawn_background(const std::vector<std::string>& argv, const std::filesystem::path& output,
                       const std::map<std::string, std::string>& env = {});
// Waits for it; answers its exit code (128 + signal), or -1 after the limit.
int wait_for(pid_t pid, std::chrono::milliseconds limit);

// A socket listening on 127.0.0.1 at a port the system chose.
struct LoopbackPort {
  Fd fd;
  uint16_t port = 0;
};
LoopbackPort listen_on_loopback();

// Sends raw request bytes to 127.0.0.1:port and answers everything the
// server sent back until it closed the connection.
std::string http_exchange(uint16_t port, const std::string& request);
// The status code of a raw HTTP answer (0 when there is none).
int http_status(const std::string& answer);
// The body after the blank line.
std::string http_body(const std::string& answer);

}  // namespace fw::vault::test
