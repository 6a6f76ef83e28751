// The official MCP TypeScript SDK client (tests/js) against the server as the
// window starts it: runs tests/mcp/sdk_client.mjs with node and expects it to
// pass every check.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mcp_test_util.hpp"

namespace fw::mcp {
namespace {

namespace tu = test_util;

struct ProcessRun {
  int exit_code = -1;
  std::string output;
};

ProcessRun run(const std::string& command) {
  ProcessRun out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.output.append(buffer, n);
  int status = pclose(pipe);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(McpSdkClient, ConnectsListsAndCallsTools) {
  const std::filesystem::path source = std::getenv("FENNOWICK_SOURCE_DIR");
  const auto js_dir = source / "tests" / "js";
  ASSERT_TRUE(std::filesystem::exists(js_dir / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "run npm ci in tests/js";
  App& app = test::headless_app();
  nlohmann::ordered_json status = tu::start(app, {"helpers"});
  ASSERT_EQ(status["running"], true);

  ProcessRun result = run("MCP_URL=" + quoted(status["url"].get<std::string>()) + " MCP_TOKEN=" + quoted(tu::kToken) +
                          " JS_DIR=" + quoted(js_dir.string()) + " node " +
                          quoted((source / "tests" / "mcp" / "sdk_client.mjs").string()));
  tu::stop(app);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("all checks passed"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace fw::mcp
