#pragma once
// The user's own kubectl, asked about the manifests the Kubernetes tools
// build: where it is, its client version and current context, and a
// server-side dry run of a manifest. kubectl always runs from its full path
// with an argument vector; the manifest goes to a private temporary file
// created exclusively and removed after the run.
#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct KubectlInfo {
  std::string path;
  std::optional<std::string> version;
  std::optional<std::string> context;
};

struct KubectlResult {
  bool ok = false;
  bool unreachable = false;
  std::string output;
  std::optional<std::string> context;
};

Json to_json(const KubectlInfo& info);
Json to_json(const KubectlResult& result);

// The folders searched for command-line tools, in order: PATH, then the
// usual install folders and the home folder's tool folders, each once.
// Shared with the secret runner of the MCP tools.
std::vector<std::filesystem::path> tool_search_dirs();
// The same list built from given values (for tests and callers that know them).
std::vector<std::filesystem::path> tool_search_dirs_from(const char* path_env,
                                                         const std::optional<std::filesystem::path>& home);

// The first existing regular file named kubectl in those folders.
std::optional<std::filesystem::path> find_kubectl();

// What one kubectl run printed; texts decoded lossily and trimmed.
struct KubectlOutcome {
  std::string out;
  bool success = false;
  std::string err;
};

// Runs kubectl once with PATH set to the search folders. Fails with
// "kubectl did not answer within {} seconds" (the process is killed) or
// "Could not run kubectl: {}".
Result<KubectlOutcome> run_kubectl(const std::filesystem::path& kubectl, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit);

std::optional<std::string> kubectl_current_context(const std::filesystem::path& kubectl);
bool kubectl_unreachable_hint(std::string_view text);

// kubectl_info: null when no kubectl is found; never fails.
std::optional<KubectlInfo> kubectl_info();
// kubectl_dry_run of a manifest text.
Result<KubectlResult> kubectl_dry_run(std::string_view yaml);
// The same with kubectl given and the run's limit chosen (tests).
Result<KubectlResult> kubectl_dry_run_with(const std::filesystem::path& kubectl, std::string_view yaml,
                                           std::chrono::milliseconds limit);

}  // namespace fw::nettools
