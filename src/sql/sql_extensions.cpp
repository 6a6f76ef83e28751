/*
 * Keeps the table of DuckDB extensions the program knows and unpacks, downloads, loads and reports
 * them. When the engine opens, sql_extension_install points DuckDB at the download folder, unpacks
 * bundled copies that are not there yet and loads what it finds; sql_load_extension does the same
 * for one extension on request, fetching a missing file over HTTP. Both write through
 * unpack_gzip_to, which gives a file its final name only once it is complete, so the existence of
 * that name is what counts as installed. File paths depend on the version and platform DuckDB
 * itself reports.
 */
#include "sql/sql_extensions.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

#include "app/helpers.hpp"
#include "app/state.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "http/http_client.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_url_check.hpp"

namespace fw::sql {

namespace fs = std::filesystem;

namespace {

// The one cell behind set_extension_dirs and extension_dirs. As a function static it is built on
// first use, whatever the order in which other statics start.
OnceCell<ExtensionDirs>& cell() {
  static OnceCell<ExtensionDirs> c;
  return c;
}

// Whether DuckDB reports the extension loaded under this name.
bool answers_to(const KnownExtension& ext, std::string_view loaded_name) {
  // The loaded name may differ from the table's: "postgres" matches the postgres_scanner entry
  // through its hint.
  if (loaded_name == ext.name) return true;
  for (auto hint : ext.hints)
    if (loaded_name == hint) return true;
  return false;
}

// The table is never changed once built, so pointers to its entries, as find_known_extension and
// ExtensionInfo hand them out, stay valid until exit. Its order is also the order of loading and
// listing.
const std::vector<KnownExtension>& table() {
  static const std::vector<KnownExtension> t = {
      {"excel",
       "Excel",
       "read_xlsx('file.xlsx') and COPY … TO 'out.xlsx' (FORMAT xlsx)",
       {"xlsx", "excel"},
       2'000'000,
       true},
      {"sqlite_scanner", "SQLite", "ATTACH 'file.db' (TYPE sqlite, READ_ONLY)", {"sqlite"}, 8'100'000, false},
      {"httpfs",
       "HTTP(S) URLs",
       "read_csv / read_parquet / read_json / read_xlsx over https://, and ATTACH 'https://…/x.duckdb'",
       {"httpfs"},
       5'300'000,
       false},
      {"postgres_scanner",
       "PostgreSQL",
       "ATTACH 'dbname=… host=…' AS pg (TYPE postgres, READ_ONLY)",
       {"postgres"},
       9'800'000,
       false},
      {"mysql_scanner",
       "MySQL",
       "ATTACH 'host=… database=…' AS my (TYPE mysql, READ_ONLY)",
       {"mysql"},
       9'800'000,
       false},
  };
  return t;
}

// Two unpackings of one extension would write the same partial file; one at
// a time keeps each file whole.
std::mutex& unpack_mutex() {
  static std::mutex m;
  return m;
}

// With the error_code form, a path that cannot be examined counts as absent instead of throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// excel.duckdb_extension becomes excel.partial in the same folder, so the final rename stays
// within one directory.
fs::path partial_path(const fs::path& target) {
  fs::path p = target;
  p.replace_extension("partial");
  return p;
}

// The packed copy that comes with the application (resource folder set).
fs::path packed_copy_path(const ExtensionDirs& dirs, const VersionPlatform& vp, const KnownExtension& ext) {
  fs::path packed = extension_file_path(*dirs.resource, vp.version, vp.platform, ext.name);
  // This appends to the file name and replaces nothing: excel.duckdb_extension.gz.
  packed += ".gz";
  return packed;
}

Status write_all(int fd, const char* data, size_t size) {
  if (int err = fw::write_all(fd, std::string_view(data, size)); err != 0) return fail(errno_text(err));
  return {};
}

}  // namespace

void set_extension_dirs(std::optional<std::filesystem::path> resource, std::filesystem::path download) {
  cell().set(ExtensionDirs{std::move(resource), std::move(download)});
}

std::optional<ExtensionDirs> extension_dirs() {
  auto v = cell().get();
  if (!v) return std::nullopt;
  return *v;
}

// Names must match exactly, and null means unknown. Callers build paths, URLs and LOAD statements
// from the entry found, not from the text they were given.
const KnownExtension* find_known_extension(std::string_view name) {
  for (const auto& e : table())
    if (e.name == name) return &e;
  return nullptr;
}

fs::path extension_file_path(const fs::path& folder, std::string_view version, std::string_view platform,
                             std::string_view name) {
  // DuckDB looks for an extension in this layout under its extension_directory, so a LOAD by bare
  // name finds the file.
  return folder / std::string(version) / std::string(platform) / (std::string(name) + ".duckdb_extension");
}

std::string extension_download_url(std::string_view base, std::string_view version, std::string_view platform,
                                   std::string_view name) {
  // The same layout as on disk, plus ".gz". The base is joined with a slash, so it should come
  // without one at its end.
  return std::string(base) + "/" + std::string(version) + "/" + std::string(platform) + "/" + std::string(name) +
         ".duckdb_extension.gz";
}

Result<VersionPlatform> duckdb_version_platform(duckdb_connection connection) {
  VersionPlatform vp;
  // The running library is asked, so that the files chosen are those built for it. An answer
  // without a value leaves its field untouched.
  FW_TRY(auto version, query_rows(connection, "SELECT library_version FROM pragma_version()"));
  FW_TRY(auto platform, query_rows(connection, "SELECT platform FROM pragma_platform()"));
  if (!version.empty() && !version[0].empty() && version[0][0]) vp.version = *version[0][0];
  if (!platform.empty() && !platform[0].empty() && platform[0][0]) vp.platform = *platform[0][0];
  return vp;
}

// Pulls compressed pieces from `read` until the gzip stream ends, where a count of 0 means no more
// input. The output goes to the partial file, which is synced, closed and then renamed to the
// target; any failure returns before the rename.
Status unpack_gzip_to(const fs::path& target, const std::function<Result<size_t>(char*, size_t)>& read) {
  std::lock_guard lock(unpack_mutex());
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
  fs::path partial = partial_path(target);
  // O_TRUNC drops whatever an earlier failed attempt left under this name.
  Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail("cannot create " + partial.string() + ": " + errno_text());

  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format: 16 + 15 = 31.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("the gzip decoder could not start");
  constexpr size_t kBuffer = 32 * 1024;
  std::vector<char> in(kBuffer), out(kBuffer);
  Status status;
  bool ended = false;
  while (!ended) {
    auto got = read(in.data(), in.size());
    if (!got) {
      status = got.take_error();
      break;
    }
    // Input that runs out before the stream's end marker is a truncated file, so it is an error
    // and not a normal finish.
    if (*got == 0) {
      status = fail("unexpected end of the gzip stream");
      break;
    }
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(*got);
    // One piece of input can inflate to more than the output buffer holds, so inflate runs again
    // with an emptied buffer while input remains.
    while (z.avail_in > 0 && !ended) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        status = fail(z.msg ? z.msg : "invalid gzip data");
        break;
      }
      // avail_out is the space left unused: with 768 of 32768 bytes left, 32000 were produced.
      size_t produced = out.size() - z.avail_out;
      if (auto w = write_all(fd.get(), out.data(), produced); !w) {
        status = w.take_error();
        break;
      }
      // Noted after the write, so the last bytes reach the file before both loops stop.
      if (rc == Z_STREAM_END) ended = true;
    }
    // The breaks above leave only the inner loop; this carries the failure out to inflateEnd.
    if (!status) break;
  }
  inflateEnd(&z);
  // Synced before the rename, so that the final name does not come to stand for data that never
  // reached the disk. The first error is the one kept: a close error counts only when nothing
  // failed earlier.
  if (status && ::fsync(fd.get()) != 0) status = fail(errno_text());
  if (int err = fd.close_now(); err != 0 && status) status = fail(errno_text(err));
  if (!status) return status;
  fs::rename(partial, target, ec);
  if (ec) return fail("cannot rename " + partial.string() + ": " + ec.message());
  return {};
}

Status unpack_gzip_bytes(const fs::path& target, std::string_view gzip_bytes) {
  size_t pos = 0;
  return unpack_gzip_to(target, [&](char* buffer, size_t size) -> Result<size_t> {
    // n falls to 0 once everything was handed over. With 32768-byte buffers, 70000 bytes go out as
    // 32768, 32768 and 4464.
    size_t n = std::min(size, gzip_bytes.size() - pos);
    std::memcpy(buffer, gzip_bytes.data() + pos, n);
    pos += n;
    return n;
  });
}

// Returns the problems as messages. Failing to learn the version or to set the folder ends the
// work, while a problem with one extension leaves the others to be tried.
std::vector<std::string> sql_extension_install(duckdb_connection connection, const std::optional<ExtensionDirs>& dirs) {
  std::vector<std::string> messages;
  if (!dirs) return messages;
  auto vp = duckdb_version_platform(connection);
  if (!vp) {
    messages.push_back("DuckDB version: " + vp.message());
    return messages;
  }
  // This must come before the LOAD statements below, which name an extension without its path.
  if (auto set =
          execute_batch(connection, "SET extension_directory = " + sql_string_literal(dirs->download.string()) + ";");
      !set) {
    messages.push_back("extension_directory: " + set.message());
    return messages;
  }
  for (const KnownExtension& ext : table()) {
    fs::path target = extension_file_path(dirs->download, vp->version, vp->platform, ext.name);
    // A file already in the download folder is kept, so a bundled copy is unpacked once for a
    // given version and platform.
    if (!path_exists(target) && ext.bundled && dirs->resource) {
      fs::path packed = packed_copy_path(*dirs, *vp, ext);
      if (!path_exists(packed)) continue;
      std::ifstream in(packed, std::ios::binary);
      // Starts out as the failure to report when the stream did not open, and is replaced by the
      // real outcome when it did.
      Status unpacked = fail("cannot open " + packed.string());
      if (in) {
        unpacked = unpack_gzip_to(target, [&](char* buffer, size_t size) -> Result<size_t> {
          in.read(buffer, static_cast<std::streamsize>(size));
          // A short last read sets eof and fail but not bad, and gcount still holds the bytes it
          // got, so only bad() counts as an error.
          if (in.bad()) return fail("cannot read " + packed.string());
          return static_cast<size_t>(in.gcount());
        });
      }
      if (!unpacked) {
        messages.push_back("unpacking " + std::string(ext.name) + ": " + unpacked.message());
        continue;
      }
    }
    // Looked up again because the unpacking above may just have created the file. It also picks up
    // files that sql_load_extension downloaded in an earlier run.
    if (path_exists(target)) {
      if (auto loaded = execute_batch(connection, "LOAD " + std::string(ext.name) + ";"); !loaded)
        messages.push_back("loading " + std::string(ext.name) + ": " + loaded.message());
    }
  }
  return messages;
}

Result<std::vector<ExtensionInfo>> sql_extension_list(duckdb_connection connection,
                                                      const std::optional<ExtensionDirs>& dirs) {
  FW_TRY(auto vp, duckdb_version_platform(connection));
  FW_TRY(auto rows, query_rows(connection, "SELECT extension_name FROM duckdb_extensions() WHERE loaded"));
  std::vector<std::string> loaded;
  for (const auto& row : rows)
    if (!row.empty() && row[0]) loaded.push_back(*row[0]);
  std::vector<ExtensionInfo> infos;
  for (const KnownExtension& ext : table()) {
    ExtensionInfo info;
    info.known = &ext;
    // True when the packed copy is really in the resource folder, not merely when the table marks
    // the extension as bundled.
    info.bundled = ext.bundled && dirs && dirs->resource && path_exists(packed_copy_path(*dirs, vp, ext));
    info.installed = dirs && path_exists(extension_file_path(dirs->download, vp.version, vp.platform, ext.name));
    for (const auto& name : loaded)
      if (answers_to(ext, name)) info.loaded = true;
    infos.push_back(info);
  }
  return infos;
}

// Only checks and never loads: success when the extension is loaded, otherwise a message that
// tells how to load it. `needs_it` opens that sentence, so it should be a plural subject.
Status require_extension(duckdb_connection connection, std::string_view name, std::string_view needs_it) {
  const KnownExtension* ext = find_known_extension(name);
  if (!ext) return fail("Unknown extension: " + std::string(name));
  FW_TRY(auto rows, query_rows(connection, "SELECT extension_name FROM duckdb_extensions() WHERE loaded"));
  for (const auto& row : rows)
    if (!row.empty() && row[0] && answers_to(*ext, *row[0])) return {};
  bool installed = false;
  // This lookup only chooses between "installed but not loaded" and "not installed" in the
  // message.
  if (auto dirs = extension_dirs()) {
    if (auto vp = duckdb_version_platform(connection))
      installed = path_exists(extension_file_path(dirs->download, vp->version, vp->platform, ext->name));
  }
  return fail(std::string(needs_it) + " need DuckDB's " + std::string(ext->name) + " extension, which is " +
              (installed ? "installed but not loaded" : "not installed") +
              ": load it with sql_load_extension (name \"" + std::string(ext->name) + "\") and try again.");
}

Status sql_load_extension(SqlState& state, std::string_view name, const std::optional<ExtensionDirs>& dirs,
                          std::string_view repository) {
  const KnownExtension* ext = find_known_extension(name);
  if (!ext) return fail("Unknown extension: " + std::string(name));
  // The engine is held just for this question and again for the LOAD at the end. The download in
  // between runs without its lock, so other SQL commands need not wait for the network.
  FW_TRY(auto vp, with_sql_engine(state, [](duckdb_connection c) { return duckdb_version_platform(c); }));
  if (!dirs) return fail("Extensions are not available in this build.");
  fs::path target = extension_file_path(dirs->download, vp.version, vp.platform, ext->name);
  // A file already in place skips the download and goes straight to LOAD.
  if (!path_exists(target)) {
    std::string url = extension_download_url(repository, vp.version, vp.platform, ext->name);
    const std::string what = "Could not download " + std::string(ext->name) + ": ";
    auto parsed = http::Url::parse(url);
    if (!parsed) return fail(what + parsed.message());
    http::ClientSettings settings;
    settings.timeout = std::chrono::milliseconds(kExtensionDownloadMillis);
    settings.max_redirects = 10;
    auto client = http::Client::create(std::move(settings));
    if (!client) return fail(client.message());
    // A download that began over https must stay on https (the scheme as
    // the request reads it, in any letter case).
    const bool secure = parsed->scheme() == "https";
    http::Request get;
    // Moved only after the scheme was read from it; the text in `url` remains for the failure
    // messages.
    get.url = std::move(*parsed);
    std::string body;
    http::Handlers handlers;
    // The whole download is gathered in memory, and nothing is written to disk until its status
    // has been checked.
    handlers.on_body = [&](std::string_view piece) -> Status {
      body.append(piece);
      return {};
    };
    handlers.on_redirect = [&](const http::Url& next) -> Status {
      if (secure && next.scheme() != "https") return fail("a download that began over https was redirected to http");
      return {};
    };
    http::SendResult got = client->send(get, handlers);
    // Checked first, because the head is read only when there was no failure.
    if (got.failure) {
      return fail(what + sql_failure_text(*got.failure, url));
    }
    // Anything outside 200 to 299 stops here, so an error page is not handed to the gzip decoder.
    if (got.head->status < 200 || got.head->status > 299) {
      HttpFailure failure;
      failure.kind = HttpFailure::Kind::Status;
      failure.status = got.head->status;
      failure.reason = std::string(sql_reason_phrase(got.head->status));
      failure.url = url;
      return fail(what + failure.description());
    }
    if (auto unpacked = unpack_gzip_bytes(target, body); !unpacked)
      return fail("Could not unpack " + std::string(ext->name) + ": " + unpacked.message());
  }
  return with_sql_engine(state,
                         [&](duckdb_connection c) { return execute_batch(c, "LOAD " + std::string(ext->name) + ";"); });
}

}  // namespace fw::sql
