// The exporting process of the export-race test: `export_race_child KIND
// SOURCE DEST FORMAT` starts as the programs start, exports SOURCE (a CSV,
// JSONL or Parquet file, by KIND) as FORMAT over DEST, and stops at the
// moment before the export puts its file in place: it writes "r" to its
// standard output and waits for a byte on its standard input, while the test
// saves DEST in another process. Then it writes "done" or the export's
// sentence. With KIND "sql" the rows of a query are exported through DuckDB
// (SOURCE is not read); with KIND "convert" an agent's MCP tool convert_file
// converts the CSV file SOURCE to DEST (its name's extension gives the
// format), the user allowing it.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/log.hpp"
#include "app/replace_file.hpp"
#include "base/os_error.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/tools/catalog.hpp"
#include "save_kinds.hpp"
#include "sql/sql_export.hpp"
#include "sql/sql_state.hpp"

namespace {

fw::Status sql_export(const std::string& dest, const std::string& format) {
  fw::sql::SqlState state;
  auto options = fw::sql::export_copy_options(format);
  if (!options) return fw::fail("unknown format");
  auto done = fw::sql::sql_export_query(state, {"SELECT range AS id, 'row ' || range AS note FROM range(3000)"}, dest,
                                        *options, std::chrono::steady_clock::now());
  if (!done) return done.take_error();
  return {};
}

// The window of the convert export: allows every change an agent asks for,
// each answer on a thread of its own, as the user answers later.
class AllowingWindow : public fw::EventSink {
 public:
  AllowingWindow(fw::App& app, fw::mcp::McpState& state) : app_(app), state_(state) {}
  ~AllowingWindow() override {
    std::lock_guard lock(mutex_);
    for (auto& t : answers_) t.join();
  }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event != "mcp-approval") return;
    std::string id = payload["id"];
    std::lock_guard lock(mutex_);
    answers_.emplace_back([this, id] { fw::mcp::answer_approval(app_, state_, id, true, std::nullopt, std::nullopt); });
  }

 private:
  fw::App& app_;
  fw::mcp::McpState& state_;
  std::mutex mutex_;
  std::vector<std::thread> answers_;
};

fw::Status convert_export(const std::string& source, const std::string& dest) {
  namespace fs = std::filesystem;
  fw::App app;
  auto state = std::make_shared<fw::mcp::McpState>();
  app.state().manage(state);
  auto window = std::make_shared<AllowingWindow>(app, *state);
  app.add_event_sink(window);
  fw::mcp::McpConfig config;
  config.allowed_dirs = {fs::path(source).parent_path().string(), fs::path(dest).parent_path().string()};
  auto server = fw::mcp::make_mcp_server(&app, config);
  auto tools = fw::mcp::build_tool_catalog();
  if (!tools) return tools.take_error();
  const fw::mcp::Tool* convert = tools->find("convert_file");
  if (!convert) return fw::fail("no convert_file tool");
  fw::mcp::RequestContext context;
  nlohmann::ordered_json args;
  args["source"] = source;
  args["destination"] = dest;
  auto outcome = convert->route(*server, args, context);
  auto* result = std::get_if<fw::mcp::ToolOutcome>(&outcome);
  if (!result) return fw::fail("the arguments did not read");
  if (!result->ok()) return fw::fail(result->message());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fw::test::save_kinds;
  fw::ignore_file_size_signal();
  fw::log::set_stdout(false);
  if (argc != 5) return 2;
  const std::string kind_text = argv[1], source = argv[2], dest = argv[3], format = argv[4];
  const std::string name = std::filesystem::path(dest).filename().string();
  bool held = false;
  fw::test_hooks::before_replace = [&](const std::string& replaced) {
    if (replaced != name || held) return;
    held = true;
    char go = 0;
    if (::write(STDOUT_FILENO, "r", 1) != 1 || ::read(STDIN_FILENO, &go, 1) != 1) ::_exit(3);
  };
  fw::Status done;
  if (kind_text == "sql") {
    done = sql_export(dest, format);
  } else if (kind_text == "convert") {
    done = convert_export(source, dest);
  } else if (auto kind = kind_of(kind_text)) {
    done = export_file(*kind, source, dest, format);
  } else {
    return 2;
  }
  const std::string answer = done ? "done" : done.message();
  return ::write(STDOUT_FILENO, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1;
}
