// Extension listing, downloads from a loopback repository, unpacking and the
// open step's unpack-and-load, against a real DuckDB. DuckDB refuses to load
// the unsigned stand-in files the tests serve, which is itself checked.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "sql/loopback_http.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_extensions.hpp"
#include "support/test_support.hpp"

namespace fw::sql {
namespace {

namespace fs = std::filesystem;
using fw::test::invoke;
using fw::test::LoopbackHttpServer;

std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The recorded folders of this run and DuckDB's version and platform.
struct Layout {
  ExtensionDirs dirs;
  VersionPlatform vp;
  fs::path target(std::string_view name) const {
    return extension_file_path(dirs.download, vp.version, vp.platform, name);
  }
};

Layout layout() {
  fw::test::headless_app();  // records the folders as start-up does
  Layout s;
  s.dirs = *extension_dirs();
  auto engine = Engine::open_in_memory();
  s.vp = *duckdb_version_platform((*engine)->connection());
  return s;
}

SqlState& state() { return fw::test::headless_app().state().get<SqlState>(); }

TEST(Extensions, ListsTheFiveInOrder) {
  auto out = invoke(fw::test::headless_app(), "sql_extensions");
  ASSERT_TRUE(out.ok) << out.value.dump();
  ASSERT_EQ(out.value.size(), 5u);
  const char* names[] = {"excel", "sqlite_scanner", "httpfs", "postgres_scanner", "mysql_scanner"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out.value[i]["name"], names[i]);
    EXPECT_EQ(out.value[i]["bundled"], false);  // this build carries no packed copy
    EXPECT_EQ(out.value[i]["shipped"], false);
    EXPECT_EQ(out.value[i]["installed"], false);
    EXPECT_EQ(out.value[i]["loaded"], false);
  }
  EXPECT_EQ(out.value[0]["hints"], Json::parse(R"(["xlsx", "excel"])"));
  EXPECT_EQ(out.value[3]["approxBytes"], 9'800'000);

  auto unknown = invoke(fw::test::headless_app(), "sql_load_extension", R"({"name":"EXCEL"})");
  EXPECT_EQ(unknown.value, "Unknown extension: EXCEL");
}

TEST(Extensions, NotFoundInTheRepositoryCreatesNothing) {
  Layout s = layout();
  LoopbackHttpServer repo([](const fw::test::HttpRequest&) { return LoopbackHttpServer::response(404, "Not Found"); });
  std::string base = repo.url("");
  Status r = sql_load_extension(state(), "httpfs", s.dirs, base);
  std::string url = extension_download_url(base, s.vp.version, s.vp.platform, "httpfs");
  EXPECT_EQ(r.message(), "Could not download httpfs: HTTP status client error (404 Not Found) for url (" + url + ")");
  ASSERT_EQ(repo.requests().size(), 1u);
  EXPECT_EQ(repo.requests()[0].target, "/" + s.vp.version + "/" + s.vp.platform + "/httpfs.duckdb_extension.gz");
  EXPECT_FALSE(fs::exists(s.target("httpfs")));
  EXPECT_FALSE(fs::exists(fs::path(s.target("httpfs")).replace_extension("partial")));
}

TEST(Extensions, BadDownloadLeavesThePartialFileThenAGoodOneInstallsAndStays) {
  Layout s = layout();
  const std::string junk(70'000, 'j');  // more than one 32 KiB buffer, and no valid extension
  std::atomic<int> served{0};
  LoopbackHttpServer repo([&](const fw::test::HttpRequest&) {
    ++served;
    if (served == 1) return LoopbackHttpServer::response(200, "OK", {}, "this is not gzip");
    if (served == 2) return LoopbackHttpServer::response(200, "OK", {}, gzip(junk).substr(0, 100));
    return LoopbackHttpServer::response(200, "OK", {}, gzip(junk));
  });
  fs::path target = s.target("sqlite_scanner");
  fs::path partial = fs::path(target).replace_extension("partial");

  Status bad = sql_load_extension(state(), "sqlite_scanner", s.dirs, repo.url(""));
  EXPECT_TRUE(bad.message().starts_with("Could not unpack sqlite_scanner: ")) << bad.message();
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(target));

  Status cut = sql_load_extension(state(), "sqlite_scanner", s.dirs, repo.url(""));
  EXPECT_EQ(cut.message(), "Could not unpack sqlite_scanner: unexpected end of the gzip stream");
  EXPECT_FALSE(fs::exists(target));

  // The third download is whole: it is installed, and DuckDB refuses to
  // load the unsigned file with its own error.
  Status loaded = sql_load_extension(state(), "sqlite_scanner", s.dirs, repo.url(""));
  ASSERT_FALSE(loaded.ok());
  EXPECT_FALSE(loaded.message().starts_with("Could not")) << loaded.message();
  EXPECT_EQ(read_file(target), junk);
  EXPECT_FALSE(fs::exists(partial));

  // Installed now: the next load asks the repository nothing.
  Status again = sql_load_extension(state(), "sqlite_scanner", s.dirs, repo.url(""));
  EXPECT_EQ(again.message(), loaded.message());
  EXPECT_EQ(served, 3);

  auto list = invoke(fw::test::headless_app(), "sql_extensions");
  EXPECT_EQ(list.value[1]["installed"], true);
  EXPECT_EQ(list.value[1]["loaded"], false);

  // A SQLite file added now is told the extension is there but not loaded.
  fs::path db = fw::test::fresh_dir("installed-not-loaded") / "shop.sqlite";
  std::ofstream(db, std::ios::binary) << std::string("SQLite format 3\0", 16) << std::string(100, '\0');
  auto added = invoke(fw::test::headless_app(), "sql_add_file", Json({{"path", db.string()}}).dump());
  EXPECT_EQ(added.value,
            "SQLite files need DuckDB's sqlite_scanner extension, which is installed but not loaded: load it with "
            "sql_load_extension (name \"sqlite_scanner\") and try again.");
}

TEST(Extensions, NoFoldersMeansNotAvailable) {
  SqlState own;
  Status r = sql_load_extension(own, "httpfs", std::nullopt, "http://127.0.0.1:9");
  EXPECT_EQ(r.message(), "Extensions are not available in this build.");
}

TEST(Extensions, OpenStepUnpacksBundledCopiesAndLoadsInstalledOnes) {
  auto engine = Engine::open_in_memory();
  ASSERT_TRUE(engine.ok());
  duckdb_connection c = (*engine)->connection();
  VersionPlatform vp = *duckdb_version_platform(c);
  fs::path root = fw::test::fresh_dir("open-step");
  ExtensionDirs dirs{root / "resources", root / "installed"};
  fs::path packed_dir = root / "resources" / vp.version / vp.platform;
  fs::create_directories(packed_dir);

  // No packed copy for this version: nothing happens, no message.
  EXPECT_TRUE(sql_extension_install(c, dirs).empty());
  EXPECT_TRUE(sql_extension_install(c, std::nullopt).empty());

  // A packed copy of a bundled extension is unpacked and loaded (DuckDB
  // refuses the stand-in); a packed copy of one that is not bundled is left.
  std::ofstream(packed_dir / "excel.duckdb_extension.gz", std::ios::binary) << gzip("stand-in");
  std::ofstream(packed_dir / "httpfs.duckdb_extension.gz", std::ios::binary) << gzip("stand-in");
  auto messages = sql_extension_install(c, dirs);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("loading excel: ")) << messages[0];
  EXPECT_EQ(read_file(extension_file_path(dirs.download, vp.version, vp.platform, "excel")), "stand-in");
  EXPECT_FALSE(fs::exists(extension_file_path(dirs.download, vp.version, vp.platform, "httpfs")));
  // Only what this build carries a packed copy of is listed as bundled.
  auto listed = sql_extension_list(c, dirs);
  ASSERT_TRUE(listed) << listed.message();
  for (const auto& info : *listed) EXPECT_EQ(info.bundled, info.known->name == "excel") << info.known->name;
  auto dir = query_rows(c, "SELECT current_setting('extension_directory')");
  EXPECT_EQ((*dir)[0][0], dirs.download.string());

  // A packed copy that does not decompress is reported and skipped.
  fs::remove(extension_file_path(dirs.download, vp.version, vp.platform, "excel"));
  std::ofstream(packed_dir / "excel.duckdb_extension.gz", std::ios::binary | std::ios::trunc) << "not gzip";
  messages = sql_extension_install(c, dirs);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("unpacking excel: ")) << messages[0];
}

TEST(Extensions, PathsAndUrl) {
  EXPECT_EQ(extension_file_path("/x", "v1.4.4", "linux_amd64", "httpfs"),
            fs::path("/x/v1.4.4/linux_amd64/httpfs.duckdb_extension"));
  EXPECT_EQ(extension_download_url("https://repo.example", "v1.4.4", "linux_amd64", "excel"),
            "https://repo.example/v1.4.4/linux_amd64/excel.duckdb_extension.gz");
  ASSERT_NE(find_known_extension("mysql_scanner"), nullptr);
  EXPECT_EQ(find_known_extension("mysql"), nullptr);
}

}  // namespace
}  // namespace fw::sql
