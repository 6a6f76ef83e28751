// Loaded with LD_PRELOAD by the tests of crash-safe saves: records every
// successful fsync, fdatasync and rename of the process, in the order they
// happened, to the file FW_SYNC_LOG names. One line each, fields separated
// by tabs: "fsync<TAB>PATH" or "rename<TAB>FROM<TAB>TO", paths absolute.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// RTLD_NEXT looks for the symbol in the libraries after this one, so it finds the C library's
// function. A plain call by name from a wrapper would come back to the wrapper and never end.
template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string fd_path(int fd) {
  char link[64], target[PATH_MAX];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink writes no end marker, so the string is built from the length it answers.
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

// Only joins, without resolving links or dots: in /tmp, "a" becomes "/tmp/a" and "./a" becomes
// "/tmp/./a".
std::string absolute(int dirfd, const char* path) {
  if (path[0] == '/') return path;
  std::string base;
  if (dirfd == AT_FDCWD) {
    char cwd[PATH_MAX];
    base = ::getcwd(cwd, sizeof cwd) ? cwd : "?";
  } else {
    base = fd_path(dirfd);
  }
  return base + "/" + path;
}

// Opening, writing and closing go through none of the functions wrapped here, so recording does
// not record itself. The log is opened anew for each line and appended to, so lines keep the order
// of the calls.
void record(const std::string& line) {
  const char* log = ::getenv("FW_SYNC_LOG");
  if (!log) return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  const int r = next(fd);
  if (r == 0) record("fsync\t" + fd_path(fd));
  return r;
}

// Logged under "fsync" as well, so a reader of the log looks for one name only.
int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  const int r = next(fd);
  if (r == 0) record("fsync\t" + fd_path(fd));
  return r;
}

int rename(const char* from, const char* to) {
  static auto next = real<int (*)(const char*, const char*)>("rename");
  // Both paths are made before the call, since renaming the working folder itself would change
  // what getcwd answers.
  const std::string a = absolute(AT_FDCWD, from), b = absolute(AT_FDCWD, to);
  const int r = next(from, to);
  if (r == 0) record("rename\t" + a + "\t" + b);
  return r;
}

// Each relative path belongs to its own folder descriptor, so the two are resolved separately.
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  static auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  const std::string a = absolute(fromfd, from), b = absolute(tofd, to);
  const int r = next(fromfd, from, tofd, to);
  if (r == 0) record("rename\t" + a + "\t" + b);
  return r;
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  static auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const std::string a = absolute(fromfd, from), b = absolute(tofd, to);
  const int r = next(fromfd, from, tofd, to, flags);
  if (r == 0) record("rename\t" + a + "\t" + b);
  return r;
}

}  // extern "C"
