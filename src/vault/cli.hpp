#pragma once
// The terminal-client switch of the executable: `fennowick secret …`, or the
// executable started under the link name `fennowick`.
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace fw::vault {

// The client's help text (without the final line feed).
const std::string& cli_help_text();

// Inspects the command line. Answers the exit status when it handled the
// invocation (the process must then end with it), or none when the window
// program should start.
std::optional<int> cli_dispatch(const std::vector<std::string>& args);

// Runs one verb of `fennowick secret`; answers an exit code or an error sentence.
Result<int> secret_cli_main(const std::vector<std::string>& words);

}  // namespace fw::vault
