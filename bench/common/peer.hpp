#pragma once
// Runs the program a figure is compared with.
#include <string>
#include <vector>

namespace fw::bench {

// Runs `args` (the program looked up on PATH) to its end. Its standard output
// is read and dropped through a pipe (some programs stop early when it goes
// to /dev/null); its errors go to /dev/null. Answers the wall time in
// seconds, or -1 when the program cannot be started.
double run_peer(const std::vector<std::string>& args);

}  // namespace fw::bench
