// Start-up pieces that run without a window: managed state, the headless
// setup, the terminal-client switch and pruning of download copies.
#include "startup/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "apiclient/api_client_state.hpp"
#include "app/paths.hpp"
#include "appdb/app_database.hpp"
#include "csv/csv_state.hpp"
#include "disk_usage/disk_usage_state.hpp"
#include "disk_usage/mcp_scan.hpp"
#include "jsonl/jsonl_state.hpp"
#include "jsonlarge/json_large_state.hpp"
#include "mcp/mcp_state.hpp"
#include "parquet_viewer/parquet_state.hpp"
#include "s3/s3_state.hpp"
#include "sql/sql_extensions.hpp"
#include "sql/sql_state.hpp"
#include "support/test_support.hpp"
#include "vault/cli.hpp"
#include "vault/helper_files.hpp"
#include "vault/helper_http.hpp"
#include "vault/secret_helper.hpp"
#include "viewer/download_copy.hpp"

namespace fw {
namespace {

TEST(Startup, HeadlessRunHasEveryManagedValue) {
  App& app = test::headless_app();
  // The count matches the fifteen lookups below. A newly managed type fails here until the number
  // is raised and a lookup for it is added.
  EXPECT_EQ(app.state().size(), 15u);
  EXPECT_NE(app.state().try_get<s3::UploadSessionMap>(), nullptr);
  EXPECT_NE(app.state().try_get<s3::S3JobTable>(), nullptr);
  EXPECT_NE(app.state().try_get<s3::S3ConnectionMap>(), nullptr);
  EXPECT_NE(app.state().try_get<parquet::ParquetHandles>(), nullptr);
  EXPECT_NE(app.state().try_get<jsonl::JsonlFiles>(), nullptr);
  EXPECT_NE(app.state().try_get<jsonlarge::DocRegistry>(), nullptr);
  EXPECT_NE(app.state().try_get<csv::CsvFiles>(), nullptr);
  EXPECT_NE(app.state().try_get<disk_usage::DiskUsageState>(), nullptr);
  EXPECT_NE(app.state().try_get<disk_usage::McpScanState>(), nullptr);
  EXPECT_NE(app.state().try_get<apiclient::ApiClientState>(), nullptr);
  EXPECT_NE(app.state().try_get<apiclient::ApiCookies>(), nullptr);
  EXPECT_NE(app.state().try_get<sql::SqlState>(), nullptr);
  EXPECT_NE(app.state().try_get<mcp::McpState>(), nullptr);
  EXPECT_NE(app.state().try_get<vault::TerminalAccess>(), nullptr);
  EXPECT_NE(app.state().try_get<appdb::AppDatabase>(), nullptr);

  // The data folder and the database are private to this user.
  auto data = paths::data_dir();
  // An assertion and not an expectation, because `data` is dereferenced from here on.
  ASSERT_TRUE(data);
  struct stat st {};
  ASSERT_EQ(::stat(data->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: everything for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((*data / "fennowick.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto dirs = sql::extension_dirs();
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->download, *data / "duckdb-extensions");
  EXPECT_FALSE(dirs->resource.has_value());
}

// The statement runs in a child process, so the exit does not end the test run. It must leave with
// status 101 and print "already managed" on standard error. The DeathTest ending of the suite name
// makes GoogleTest run it ahead of the other suites.
TEST(StartupDeathTest, SecondValueOfOneTypeEndsTheProcess) {
  EXPECT_EXIT(
      {
        App app;
        app.state().manage(std::make_shared<sql::SqlState>());
        app.state().manage(std::make_shared<sql::SqlState>());
      },
      ::testing::ExitedWithCode(101), "already managed");
}

TEST(Startup, PrivateTempDirRefusesALink) {
  auto temp = paths::private_temp_dir("fennowick-csv");
  ASSERT_TRUE(temp) << temp.message();
  struct stat st {};
  // lstat looks at the path itself, so a link in its place would show the link's own mode and not
  // that of the folder it points to.
  ASSERT_EQ(::lstat(temp->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto dir = test::fresh_dir("links");
  std::filesystem::create_directory(dir / "elsewhere");
  // The link leads to a real folder, so following it would succeed; the refusal below can only
  // come from its being a link.
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "link");
  EXPECT_FALSE(paths::ensure_private_dir(dir / "link"));
}

// The reason is the failed creation's, not that of a later look at the
// folder that was never made. sysfs refuses new folders in a folder that
// exists.
TEST(Startup, PrivateDirFailureNamesTheCreationsCause) {
  Status made = paths::ensure_private_dir("/sys/fennowick-never-made");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.message().find("No such file or directory"), std::string::npos) << made.message();
  // The cause after the colon is left open, since it depends on the system and on the user running
  // the test.
  EXPECT_NE(made.message().find("Cannot create the folder /sys/fennowick-never-made: "), std::string::npos)
      << made.message();
}

TEST(Startup, TerminalClientSwitch) {
  struct Case {
    std::vector<std::string> args;
    // nullopt means that cli_dispatch did not take the run as a terminal command; a number is the
    // exit status of one it did take.
    std::optional<int> status;
  };
  // The last part of the program's path decides. Lower-case fennowick is taken as the terminal
  // client even with no arguments, and an unknown command gives 2. Fennowick is taken only when
  // its first argument is secret, and an unknown word after that gives 1.
  const Case cases[] = {
      {{"/usr/bin/Fennowick"}, std::nullopt}, {{"/usr/bin/Fennowick", "--anything"}, std::nullopt},
      {{"/home/u/.local/bin/fennowick"}, 0},  {{"fennowick", "help"}, 0},
      {{"fennowick", "--help"}, 0},           {{"fennowick", "list"}, 2},
      {{"Fennowick", "secret"}, 0},           {{"Fennowick", "secret", "bogus"}, 1},
  };
  for (const auto& c : cases) {
    // Captured afresh for each case, so one case's output cannot satisfy the checks of the next.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto status = vault::cli_dispatch(c.args);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.args.back();
    if (c.status == 2) {
      EXPECT_TRUE(err.starts_with("fennowick: unknown command list. Commands are under `fennowick secret`.\n\n"));
    }
    // Every successful case here, bare or asking for help, prints the same help text and nothing
    // else on standard output.
    if (c.status == 0) {
      EXPECT_EQ(out, vault::cli_help_text() + "\n");
    }
    // Only the bogus case has three words.
    if (c.args.size() == 3) {
      EXPECT_TRUE(err.starts_with("fennowick: unknown command bogus.\n\n")) << err;
    }
  }
}

// However the run ends, the exit callback closes terminal access's port and
// takes its handshake file away, so no client finds a server that is gone.
TEST(Startup, TheExitCallbackStopsTerminalAccess) {
  App& app = test::headless_app();
  ASSERT_TRUE(vault::set_terminal_access(app, true));
  const auto data = *paths::data_dir();
  // Read while the server runs: the exit callback takes the file away, and the port number is
  // still needed afterwards to check that it has closed.
  const auto info = vault::read_helper_file(data);
  ASSERT_TRUE(info);
  // Without an answer here first, the silence expected after the exit would prove nothing.
  ASSERT_TRUE(vault::loopback_port_answers(info->port, test::kWaitDeadline));

  // Calls the exit callback directly, so the process goes on and can look at what it left.
  run_event_callback_exit(app);
  EXPECT_FALSE(app.state().get<vault::TerminalAccess>().running());
  EXPECT_FALSE(vault::read_helper_file(data));
  EXPECT_FALSE(vault::loopback_port_answers(info->port, std::chrono::seconds(1)));
  // The marker stays: the next launch turns terminal access on again.
  EXPECT_TRUE(std::filesystem::exists(data / vault::kMarkerFile));
  // Turns terminal access off again, as the marker is still in the data folder at this point.
  ASSERT_TRUE(vault::set_terminal_access(app, false));
}

// Makes a file of `size` bytes, with any missing folders, whose access and modification times are
// both `when`. The times are set after the stream has closed, since a later write would move the
// modification time back to the present.
void touch(const std::filesystem::path& p, size_t size, int64_t when) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << std::string(size, 'x');
  struct utimbuf t {
    static_cast<time_t>(when), static_cast<time_t>(when)
  };
  ::utime(p.c_str(), &t);
}

TEST(Startup, PruneDownloadCopies) {
  auto base = test::fresh_dir("prune");
  // A fixed time handed to the pruning, so the ages do not depend on the clock.
  const int64_t now = 2000000000;
  const int64_t day = 86400;
  touch(base / "fennowick-csv/old.csv", 10, now - 8 * day);
  // The three 400-byte files differ in age by a day each, which fixes the order in which they may
  // go.
  touch(base / "fennowick-jsonl/a.jsonl", 400, now - 3 * day);
  touch(base / "fennowick-csv/b.csv", 400, now - 2 * day);
  touch(base / "fennowick-csv/c.csv", 400, now - 1 * day);
  // Older than all the others, yet it stays because its folder is not one of the download folders.
  touch(base / "other/keep.bin", 10, now - 30 * day);
  // With a limit of 900 bytes, old.csv goes first at eight days, leaving 1200 bytes. That is still
  // too much, so a.jsonl, the oldest left, goes too, and 800 bytes remain. The limit covers the
  // folders together: fennowick-csv alone would hold 800 bytes and fennowick-jsonl 400, both
  // within it.
  viewer::prune_download_folders(base, now, 900);
  EXPECT_FALSE(std::filesystem::exists(base / "fennowick-csv/old.csv"));
  EXPECT_FALSE(std::filesystem::exists(base / "fennowick-jsonl/a.jsonl"));  // least recently used
  EXPECT_TRUE(std::filesystem::exists(base / "fennowick-csv/b.csv"));
  EXPECT_TRUE(std::filesystem::exists(base / "fennowick-csv/c.csv"));
  EXPECT_TRUE(std::filesystem::exists(base / "other/keep.bin"));
  viewer::prune_download_folders(test::fresh_dir("empty"), now);  // missing folders are skipped
}

}  // namespace
}  // namespace fw
