/*
 * Reads the arguments this process was started with and replaces the process by a new program
 * through execv, which keeps the process id. Before that it marks the descriptors above standard
 * error as close-on-exec.
 */
#include "platform/process_restart.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/os_error.hpp"

namespace fw::shell {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t pos = 0;
  while (pos < all.size()) {
    // Each argument ends with a NUL byte, so an empty one between two others is kept as an empty
    // string.
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return args;
}

std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // Descriptors of this run (listening sockets among them) must not pass to
  // the new one.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
  {
    // Fallback for when the single call is unavailable or fails; numbers that are not open give
    // negative flags and are passed over.
    for (int fd = 3; fd < 65536; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return errno_text();
}

}  // namespace fw::shell
