#pragma once
// Runs an outside program once, the safe way: the program is a full path,
// its arguments are an argument vector (no shell ever sees them), standard
// input reads as end of file, standard output and error are collected, and
// the program and everything it started are killed when the time limit
// passes. Blocks the calling thread; call it from a worker.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace fw::nettools {

struct ChildOutcome {
  std::string out;       // standard output as received
  std::string err;       // standard error as received
  bool success = false;  // exited with status 0
};

struct ChildSpec {
  std::string program;                  // absolute path
  std::vector<std::string> args;        // without the program name
  std::optional<std::string> path_env;  // replaces PATH when set; the rest is inherited
  std::chrono::milliseconds limit{5000};
};

// The outcome, or the failure. `timed_out` tells the two failures apart:
// the program did not end within the limit (it was killed), or it could not
// be started or waited for (`text` is the system's description).
struct ChildFailure {
  bool timed_out = false;
  std::string text;
};

struct ChildRun {
  std::optional<ChildOutcome> outcome;
  std::optional<ChildFailure> failure;
};

ChildRun run_child(const ChildSpec& spec);

}  // namespace fw::nettools
