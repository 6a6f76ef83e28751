#include "startup/startup.hpp"

#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "apiclient/api_client_state.hpp"
#include "app/admission.hpp"
#include "app/io.hpp"
#include "app/log.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/temp_siblings.hpp"
#include "appdb/app_database.hpp"
#include "base/heap.hpp"
#include "base/os_error.hpp"
#include "base/secret_memory.hpp"
#include "csv/csv_state.hpp"
#include "disk_usage/disk_usage_scan.hpp"
#include "disk_usage/disk_usage_state.hpp"
#include "disk_usage/mcp_scan.hpp"
#include "http/http_client.hpp"
#include "jsonl/jsonl_state.hpp"
#include "jsonlarge/json_large_state.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/terminal_link.hpp"
#include "parquet_viewer/parquet_state.hpp"
#include "s3/s3_state.hpp"
#include "sql/sql_extensions.hpp"
#include "sql/sql_state.hpp"
#include "vault/cli.hpp"
#include "vault/secret_helper.hpp"
#include "viewer/download_copy.hpp"
#include "webui/app_config.hpp"
#include "webui/app_context.hpp"

namespace fw {

namespace {
constexpr const char* kTarget = "fennowick::app::startup";
// How long the end of the run waits for an agent's disk scan to stop.
constexpr std::chrono::seconds kAgentScanStopLimit{5};
}  // namespace

void ensure_crypto_provider() {
  static std::once_flag once;
  bool installed_now = false;
  std::call_once(once, [&] {
    // No clean-up at exit: tasks may still be inside the library when the
    // process exits, and it would free its tables under them. This is the
    // library's first initialisation, or the choice would come too late.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
                     nullptr);
    installed_now = true;
  });
  if (!installed_now) log::debug(kTarget, "TLS provider already installed");
}

void register_managed_state(App& app) {
  auto& s = app.state();
  s.manage(std::make_shared<s3::UploadSessionMap>());
  s.manage(std::make_shared<s3::S3JobTable>());
  s.manage(std::make_shared<s3::S3ConnectionMap>());
  s.manage(std::make_shared<parquet::ParquetHandles>());
  s.manage(std::make_shared<jsonl::JsonlFiles>());
  s.manage(std::make_shared<jsonlarge::DocRegistry>());
  s.manage(std::make_shared<csv::CsvFiles>());
  s.manage(std::make_shared<disk_usage::DiskUsageState>());
  s.manage(std::make_shared<disk_usage::McpScanState>());
  s.manage(std::make_shared<apiclient::ApiClientState>());
  s.manage(std::make_shared<apiclient::ApiCookies>());
  s.manage(std::make_shared<sql::SqlState>());
  s.manage(std::make_shared<mcp::McpState>());
  s.manage(std::make_shared<vault::TerminalAccess>());
}

namespace {

std::filesystem::path prepare_data_dir() {
  auto data = paths::data_dir();
  if (!data) fatal("Failed to resolve app data directory: " + data.message());
  // The data folder holds key material: private to this user.
  if (auto made = paths::ensure_private_dir(*data); !made)
    fatal("Failed to create app data directory: " + made.message());
  return *data;
}

void record_feature_folders(const std::filesystem::path& data) {
  footer_cache_dir().set(data / "parquet-footers");
  std::optional<std::filesystem::path> resource;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto dir = exe.parent_path() / "resources" / "duckdb-extensions";
    if (std::filesystem::is_directory(dir, ec)) resource = dir;
  }
  sql::set_extension_dirs(resource, data / "duckdb-extensions");
}

void open_database(App& app, const std::filesystem::path& data) {
  auto db = appdb::open_kv_store(data / "fennowick.db");
  if (!db) fatal("Failed to initialize kv store database: " + db.message());
  app.state().manage(std::move(*db));
}

// Waits for the first of SIGTERM, SIGINT and SIGHUP, stops terminal access
// and asks the application to exit with code 0.
void spawn_signal_watcher(App& app) {
  auto& io = runtime::io();
  auto signals = std::make_shared<boost::asio::signal_set>(io);
  boost::system::error_code ec;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    signals->add(sig, ec);
    if (ec) {
      signals->clear(ec);
      return;
    }
  }
  signals->async_wait([signals, &app](const boost::system::error_code& error, int) {
    if (error) return;
    app.state().get<vault::TerminalAccess>().stop();
    app.request_exit(0);
  });
}

}  // namespace

void prune_at_start() {
  prune_gone_temporaries();
  disk_usage::prune_saved_scan_temps();
  viewer::prune_temp_downloads();
}

void app_setup(App& app) {
  if (WindowHost* host = app.window_host(); host && host->has_window("main")) host->maximize("main");
  auto data = prepare_data_dir();
  log::info(kTarget, "Fennowick " + std::string(webui::app_config().version) + " started (process " +
                         std::to_string(::getpid()) + ")");
  record_feature_folders(data);
  if (!runtime::start_detached([] { prune_at_start(); })) fatal("failed to spawn thread");
  open_database(app, data);
  spawn_signal_watcher(app);
  runtime::spawn([&app] {
    if (auto started = vault::secret_helper_start(app); !started)
      log::warn("fennowick::app::setup", "Secret Vault terminal helper not started: " + started.message());
  });
}

void run_event_callback_exit(App& app) {
  app.state().get<vault::TerminalAccess>().stop();
  if (auto scans = app.state().shared<disk_usage::McpScanState>())
    if (!disk_usage::stop_mcp_scans(*scans, kAgentScanStopLimit))
      log::warn(kTarget, "An agent's disk usage scan was still running at exit.");
}

void start_headless(App& app) {
  ignore_file_size_signal();
  register_managed_state(app);
  auto data = prepare_data_dir();
  record_feature_folders(data);
  open_database(app, data);
}

namespace {

// Builds the application context on a thread with an 8 MiB stack.
void build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void*) -> void* {
    if (!webui::generate_context()) {
      std::fprintf(stderr, "creating the generated application context failed\n");
      std::_Exit(101);
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, nullptr) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

}  // namespace

int app_main(int argc, char** argv, const std::function<std::unique_ptr<Shell>()>& make_shell) {
  // Both programs hold secrets in memory: no other process of the user
  // reads them, and no crash writes them to disk.
  forbid_process_dumps();
  ignore_file_size_signal();
  tune_heap();
  ensure_crypto_provider();
  http::init_transfer_library();
  std::vector<std::string> args(argv, argv + argc);
  if (auto handled = vault::cli_dispatch(args)) return *handled;

  std::cout << "Fennowick is running in release mode" << std::endl;
  // The loopback servers keep a share of the descriptors for their
  // connections; the rest of the program keeps the remainder.
  raise_open_file_limit();
  // The log lives in the data folder, which is made private before anything
  // is written there; when that fails the setup hook reports why.
  if (auto data = paths::data_dir(); data && paths::ensure_private_dir(*data)) {
    if (auto logs = paths::log_dir()) log::set_file(*logs / "Fennowick.log");
  }

  // Never destroyed: pool tasks and the program's own threads may still be
  // running when the process exits, and they reach the managed state
  // through it.
  static App& app = *new App;
  std::unique_ptr<Shell> shell = make_shell();
  app.set_window_host(shell.get());
  register_managed_state(app);
  // Terminal requests reach the window through the MCP exchanges.
  vault::set_window_exchanges(mcp::terminal_exchanges());
  build_context_on_big_stack();
  return shell->run(
      app, [] { app_setup(app); }, [] { run_event_callback_exit(app); });
}

}  // namespace fw
