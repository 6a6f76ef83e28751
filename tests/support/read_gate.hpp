#pragma once
// Holds a reader inside its I/O: a test binary that links read_gate.cpp
// gets its own pread, which passes every call to the system's except the
// first one, after `ReadGate` is armed, that reads the gate's file (found by
// device and inode, so any descriptor of it counts). That call waits inside
// pread until the gate is released, then reads. One gate at a time.
#include <chrono>
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace fw::test {

class ReadGate {
 public:
  // Arms the gate for the file now at `path`.
  explicit ReadGate(const std::filesystem::path& path);
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;
  // Releases a held read and disarms.
  ~ReadGate();

  // Waits until a read is held; records a failure and answers false at the
  // deadline.
  bool wait_held(std::chrono::milliseconds deadline = kWaitDeadline);
  // Lets the held read (and every later one) go on.
  void release();

  // Runs a command of the headless app while the read is held (`call` of
  // test_support) and answers its outcome. A command that does not answer
  // by the deadline waits for the held read: that fails the test, and the
  // gate is released so that nothing hangs.
  Outcome call_while_held(const std::string& name, const Json& args,
                          std::chrono::milliseconds deadline = kWaitDeadline);
};

}  // namespace fw::test
