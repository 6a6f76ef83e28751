// The MCP server as an agent meets it while another local program loads it,
// each figure beside the same client's run without the load: the official
// MCP TypeScript SDK client (tests/mcp/sdk_flood.mjs, sdk_admission.mjs, run
// with node) against the server started through `mcp_start`, as the window
// starts it, with its activity log written to the application database.
//
//   bench_mcp SOURCE_DIR [ROUNDS]
//
// - a thousand calls at once in one session (the SDK opens a connection for
//   each) while 500 idle connections without the token, opened before, are
//   held (as the test of those calls holds them), beside the same thousand
//   calls with none held;
// - an agent connecting and making five calls one after the other under 2,000
//   idle connections, 500 slowloris connections and storms of 2,000 and 3,500
//   connections (tests/support/connection_load), beside the same agent with
//   no load.
//
// The loads run on a thread of this process, as in the tests. The peer is
// the same client and server without the load, so each ratio is
// what the load costs the agent: 1 means nothing. Loaded and unloaded runs
// alternate, ROUNDS (default 5) of each, and the medians are printed, so a
// busy machine favours neither.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/admission.hpp"
#include "appdb/app_database.hpp"
#include "common/command_runner.hpp"
#include "mcp/mcp_state.hpp"
#include "support/connection_load.hpp"

namespace fw::mcp {
std::span<const CommandSpec> commands();
}

// The benchmark links only the MCP server: its command table alone, its
// state and the application database its activity log goes to.
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::mcp::commands()};
  return tables;
}

void bench::register_state(App& a) {
  a.state().manage(std::make_shared<fw::mcp::McpState>());
  const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
  std::filesystem::create_directories(data);
  auto database = appdb::open_kv_store(data / "fennowick.db");
  if (!database) {
    std::fprintf(stderr, "cannot open the application database: %s\n", database.message().c_str());
    std::exit(1);
  }
  a.state().manage(std::move(*database));
}
}  // namespace fw

namespace {

using fw::Json;
using Kind = fw::test::ConnectionLoad::Kind;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct Client {
  std::filesystem::path source;
  std::string url;
  std::string token;

  // Runs tests/mcp/<script> with `env` (NAME='value' settings, each followed
  // by a space) and answers the `timing {...}` it printed; a failed run
  // prints its output and ends the benchmark.
  Json run(const std::string& script, const std::string& env) const {
    const std::string command = "MCP_URL=" + quoted(url) + " MCP_TOKEN=" + quoted(token) +
                                " JS_DIR=" + quoted((source / "tests" / "js").string()) + " " + env + "node " +
                                quoted((source / "tests" / "mcp" / script).string()) + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    }
    const int status = pipe ? ::pclose(pipe) : -1;
    const size_t at = output.find("timing {");
    if (status != 0 || at == std::string::npos) {
      std::fprintf(stderr, "%s failed:\n%s\n", script.c_str(), output.c_str());
      std::exit(1);
    }
    const size_t end = output.find('\n', at);
    return Json::parse(output.substr(at + 7, end == std::string::npos ? end : end - at - 7));
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  std::string figure;
  double loaded = 0;
  double unloaded = 0;
};

// Runs `measure` ROUNDS times under the load made by `make_load` and as many
// without, alternating; answers the medians.
Row compare(const std::string& figure, int rounds,
            const std::function<std::unique_ptr<fw::test::ConnectionLoad>()>& make_load,
            const std::function<double()>& measure) {
  std::vector<double> loaded, unloaded;
  for (int i = 0; i < rounds; ++i) {
    unloaded.push_back(measure());
    auto load = make_load();
    if (!load->wait_established()) {
      std::fprintf(stderr, "the load of \"%s\" did not reach its full force\n", figure.c_str());
      std::exit(1);
    }
    loaded.push_back(measure());
  }
  return {figure, median(loaded), median(unloaded)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_mcp SOURCE_DIR [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fw::raise_open_file_limit();
  const std::string token = fw::bench::call("mcp_new_token", Json::object()).get<std::string>();
  const Json status = fw::bench::call(
      "mcp_start",
      {{"config",
        {{"port", 0}, {"token", token}, {"allowedDirs", Json::array()}, {"groups", Json::array({"helpers"})}}}});
  const Client client{argv[1], status["url"].get<std::string>(), token};
  const auto port = status["port"].get<uint16_t>();
  auto load = [port](Kind kind, size_t count) {
    return [=] { return std::make_unique<fw::test::ConnectionLoad>(kind, port, count); };
  };

  std::vector<Row> rows;
  rows.push_back(compare("1,000 calls at once, 500 idle connections", rounds, load(Kind::Held, 500),
                         [&] { return client.run("sdk_flood.mjs", "CALLS=1000 ")["calls"].get<double>(); }));
  for (const auto& l : fw::test::kAgentLoads) {
    rows.push_back(compare(std::string("connect and 5 calls, ") + l.what, rounds, load(l.kind, l.count), [&] {
      const Json t = client.run("sdk_admission.mjs", "CALLS=5 ");
      return t["connect"].get<double>() + t["calls"].get<double>();
    }));
  }
  fw::bench::call("mcp_stop", Json::object());

  std::printf("MCP server, the SDK client; median of %d runs each, loaded and unloaded alternating\n", rounds);
  std::printf("%-52s %14s %14s %7s\n", "figure", "under the load", "without it", "ratio");
  for (const auto& r : rows)
    std::printf("%-52s %11.0f ms %11.0f ms %7.2f\n", r.figure.c_str(), r.loaded, r.unloaded,
                r.loaded / std::max(r.unloaded, 1.0));
  std::printf("(ratio = time under the load / time without it; 1 means the load costs the agent nothing)\n");
  return 0;
}
