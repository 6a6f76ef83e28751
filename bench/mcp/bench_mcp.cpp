// The MCP server as an agent meets it while another local program loads it,
// each figure beside the same client's run without the load: the official
// MCP TypeScript SDK client (tests/mcp/sdk_flood.mjs, sdk_admission.mjs, run
// with node) against the server started through `mcp_start`, as the window
// starts it, with its activity log written to the application database.
//
//   bench_mcp SOURCE_DIR [ROUNDS] [FIGURES]   FIGURES: all (default) or flood
//
// - a thousand calls at once in one session (the SDK opens a connection for
//   each) while 500 idle connections without the token, opened before, are
//   held (as the test of those calls holds them), and while 500 are opened
//   again as fast as the server closes them, beside the same thousand calls
//   with none;
// - an agent connecting and making five calls one after the other under 2,000
//   idle connections, 500 slowloris connections and storms of 2,000 and 3,500
//   connections (tests/support/connection_load), beside the same agent with
//   no load.
//
// - a token holder's flood of a thousand raw initializes a second over 50
//   connections (tests/mcp/sdk_initialize_flood.mjs) beside `stress-ng --cpu
//   16`, which this benchmark starts: of the calls a client connected before
//   it makes one after the other, how many are answered; of 49 new clients
//   during it, how many connect and call; and how long a client right after
//   it takes to connect and call, beside the same client under stress-ng
//   without the flood.
//
// The loads run on a thread of this process, as in the tests. The peer is
// the same client and server without the load, so each ratio is
// what the load costs the agent: 1 means nothing. Loaded and unloaded runs
// alternate, ROUNDS (default 5) of each, and the medians are printed, so a
// busy machine favours neither.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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
  // by a space) and answers the `{tag} {...}` it printed; a failed run
  // prints its output and ends the benchmark.
  Json run(const std::string& script, const std::string& env, const std::string& tag = "timing") const {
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
    const size_t at = output.find(tag + " {");
    if (status != 0 || at == std::string::npos) {
      std::fprintf(stderr, "%s failed:\n%s\n", script.c_str(), output.c_str());
      std::exit(1);
    }
    const size_t from = at + tag.size() + 1;
    const size_t end = output.find('\n', from);
    return Json::parse(output.substr(from, end == std::string::npos ? end : end - from));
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

// `stress-ng --cpu 16` for as long as it lives, when the machine has it.
class CpuStress {
 public:
  CpuStress() {
    char* argv[] = {const_cast<char*>("stress-ng"),
                    const_cast<char*>("--cpu"),
                    const_cast<char*>("16"),
                    const_cast<char*>("--timeout"),
                    const_cast<char*>("3600s"),
                    const_cast<char*>("--quiet"),
                    nullptr};
    if (::posix_spawnp(&pid_, "stress-ng", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~CpuStress() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  CpuStress(const CpuStress&) = delete;
  CpuStress& operator=(const CpuStress&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_mcp SOURCE_DIR [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string figures = argc > 3 ? argv[3] : "all";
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
  if (figures == "all") {
    rows.push_back(compare("1,000 calls at once, 500 idle connections", rounds, load(Kind::Held, 500),
                           [&] { return client.run("sdk_flood.mjs", "CALLS=1000 ")["calls"].get<double>(); }));
    rows.push_back(compare("1,000 calls at once, 500 reopened idle connections", rounds, load(Kind::Idle, 500),
                           [&] { return client.run("sdk_flood.mjs", "CALLS=1000 ")["calls"].get<double>(); }));
    for (const auto& l : fw::test::kAgentLoads) {
      rows.push_back(compare(std::string("connect and 5 calls, ") + l.what, rounds, load(l.kind, l.count), [&] {
        const Json t = client.run("sdk_admission.mjs", "CALLS=5 ");
        return t["connect"].get<double>() + t["calls"].get<double>();
      }));
    }
  }

  // The session flood beside stress-ng, each round after the same client
  // beside stress-ng alone.
  struct FloodTotals {
    int64_t calls = 0, answered = 0, newcomers = 0, connected = 0, idle_kept = 0, initializes = 0;
    std::vector<double> after, alone;
    std::vector<std::string> lost;  // the first few failures of each round
  } flood;
  bool stressed = false;
  for (int i = 0; i < rounds; ++i) {
    CpuStress stress;
    stressed = stress.running();
    const Json t = client.run("sdk_admission.mjs", "CALLS=1 ");
    flood.alone.push_back(t["connect"].get<double>() + t["calls"].get<double>());
    const Json f = client.run("sdk_initialize_flood.mjs",
                              "FLOOD=initialize RATE=1000 SOCKETS=50 NEWCOMERS=49 TURNOVER=1500 STRICT=0 ", "flood");
    flood.calls += f["calls"].get<int64_t>();
    flood.answered += f["answered"].get<int64_t>();
    flood.newcomers += f["newcomers"].get<int64_t>();
    flood.connected += f["connected"].get<int64_t>();
    flood.idle_kept += f["idleKept"].get<bool>() ? 1 : 0;
    flood.initializes += f["initializes"].get<int64_t>();
    if (f["after"].get<double>() >= 0) flood.after.push_back(f["after"].get<double>());
    for (const auto& why : f["lost"]) flood.lost.push_back(why.get<std::string>());
  }
  fw::bench::call("mcp_stop", Json::object());

  if (!rows.empty()) {
    std::printf("MCP server, the SDK client; median of %d runs each, loaded and unloaded alternating\n", rounds);
    std::printf("%-52s %14s %14s %7s\n", "figure", "under the load", "without it", "ratio");
    for (const auto& r : rows)
      std::printf("%-52s %11.0f ms %11.0f ms %7.2f\n", r.figure.c_str(), r.loaded, r.unloaded,
                  r.loaded / std::max(r.unloaded, 1.0));
    std::printf("(ratio = time under the load / time without it; 1 means the load costs the agent nothing)\n\n");
  }
  std::printf("A flood of 1,000 raw initializes a second over 50 connections, %s; %d rounds, %lld initializes\n",
              stressed ? "beside stress-ng --cpu 16" : "without stress-ng (not found)", rounds,
              static_cast<long long>(flood.initializes));
  std::printf("  calls of the client connected before it answered: %lld of %lld\n",
              static_cast<long long>(flood.answered), static_cast<long long>(flood.calls));
  std::printf("  new clients connected and called during it:        %lld of %lld\n",
              static_cast<long long>(flood.connected), static_cast<long long>(flood.newcomers));
  std::printf("  idle client's session kept through it:             %lld of %d\n",
              static_cast<long long>(flood.idle_kept), rounds);
  if (flood.after.size() == static_cast<size_t>(rounds))
    std::printf("  a client right after it, connect and 1 call:       %.0f ms (without the flood: %.0f ms)\n",
                median(flood.after), median(flood.alone));
  else
    std::printf("  a client right after it got in: %zu of %d times\n", flood.after.size(), rounds);
  for (const auto& why : flood.lost) std::printf("  failed: %s\n", why.c_str());
  return 0;
}
