#pragma once
// `secret_run`: one program run with Secret Vault values in its environment.
// The agent writes NAME={{secret:/path#field}}; the window resolves the
// references (`terminal_env`), the user approves the command, and the
// program runs without a shell, standard input from /dev/null, in a process
// group of its own that is killed at the time limit. Every secret value it
// prints is "[secret]" in what the agent gets back.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

struct SecretRunArgs;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The agent's `env` entries as pairs, or the first sentence that refuses
// the call: no program, a reference in the program or its arguments, no
// entries, an entry without "=", a bad name, a name that changes which
// program runs (PATH, LD_*, DYLD_*), or a command line too long to read.
Result<EnvPairs> check_secret_env(std::string_view program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env);

// The line the user approves: the entries as written, the program, the
// arguments, each word shell-quoted where needed.
std::string secret_run_command(std::string_view program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env);

// The most characters the approved command line may have.
inline constexpr size_t kCommandCharLimit = 2000;

struct SecretRunResult {
  std::optional<int> exit_code;
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
  bool truncated = false;
};

// A stream's text (lossy UTF-8): kept whole up to 12,000 characters, else
// its first and last 6,000 around a note of how many were cut.
std::pair<std::string, bool> cut_middle(std::string_view bytes, bool truncated);

struct SecretProgram {
  std::string program;  // a bare name looked up in `search_path`, or a path
  std::vector<std::string> args;
  EnvPairs env;  // on top of the process's own environment
  std::string folder;
  std::vector<std::string> mask;
  std::optional<std::string> search_path;  // folders joined by ":"; none: the process's PATH
  std::chrono::milliseconds limit{120000};
  // How long the runner waits for the readers once the program ended.
  std::chrono::milliseconds reader_grace{2000};
};

// Runs the program and collects its masked output; fails only when it
// cannot be started or waited for ("Cannot start {}: {}").
Result<SecretRunResult> run_secret_program(SecretProgram spec);

// The tool's body.
ToolOutcome secret_run_body(McpServer& server, const SecretRunArgs& args);

// Adds `secret_run` to the catalogue.
Status add_secret_run_tool(ToolRouter& catalog);

}  // namespace fw::mcp
