// The pread of the test binaries that hold a reader inside its I/O
// (read_gate.hpp). Defined here, it takes the place of the C library's for
// every caller in the process; the real one is found with dlsym.
#include "support/read_gate.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace fw::test {

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool armed = false;
  bool held = false;     // a read waits, or waited, at the gate
  bool released = true;  // the held read may go on
  dev_t dev = 0;
  ino_t ino = 0;
};

Gate& gate() {
  static Gate g;
  return g;
}

// Waits at the gate when this is the first read of its file since it was armed.
void pass(int fd) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  if (!g.armed || g.held) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != g.dev || st.st_ino != g.ino) return;
  g.held = true;
  g.cv.notify_all();
  g.cv.wait(lock, [&] { return g.released; });
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using Pread = ssize_t (*)(int, void*, size_t, off_t);

}  // namespace

ReadGate::ReadGate(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "cannot stat " << path;
    return;
  }
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.dev = st.st_dev;
  g.ino = st.st_ino;
  g.held = false;
  g.released = false;
  g.armed = true;
}

ReadGate::~ReadGate() {
  release();
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.armed = false;
}

bool ReadGate::wait_held(std::chrono::milliseconds deadline) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  if (g.cv.wait_for(lock, deadline, [&] { return g.held; })) return true;
  ADD_FAILURE() << "no read reached the gate";
  return false;
}

void ReadGate::release() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.released = true;
  g.cv.notify_all();
}

Outcome ReadGate::call_while_held(const std::string& name, const Json& args, std::chrono::milliseconds deadline) {
  auto answer = std::async(std::launch::async, [name, args] { return call(name, args); });
  if (answer.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << name << " waited for the held read";
    release();
  }
  return answer.get();
}

}  // namespace fw::test

extern "C" {

__attribute__((visibility("default"))) ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static const auto next = fw::test::real<fw::test::Pread>("pread");
  fw::test::pass(fd);
  return next(fd, buf, n, offset);
}

__attribute__((visibility("default"))) ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
  static const auto next = fw::test::real<fw::test::Pread>("pread64");
  fw::test::pass(fd);
  return next(fd, buf, n, offset);
}
}
