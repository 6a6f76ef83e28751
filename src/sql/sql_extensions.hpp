#pragma once
// The DuckDB extensions the SQL workspace knows: which files exist in the
// install folder, unpacking the copies the application carries, downloading
// from DuckDB's extension repository, and loading. DuckDB itself never
// fetches or loads an extension on its own in the workspace; every load
// happens here, and DuckDB checks each file's signature when it loads it.
#include <duckdb.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::sql {

struct SqlState;

struct ExtensionDirs {
  std::optional<std::filesystem::path> resource;  // extensions that come with the application
  std::filesystem::path download;                 // where downloaded extensions go
};

// Records the extension folders once for the run; later calls are ignored.
void set_extension_dirs(std::optional<std::filesystem::path> resource, std::filesystem::path download);
// The recorded folders, or none before the setup hook ran.
std::optional<ExtensionDirs> extension_dirs();

struct KnownExtension {
  std::string_view name;  // DuckDB's name: file name and LOAD name
  std::string_view label;
  std::string_view enables;             // one example of what it makes possible
  std::vector<std::string_view> hints;  // names DuckDB may report it loaded under
  uint64_t approx_bytes = 0;
  bool bundled = false;  // the application may carry a packed copy
};

// The entry of exactly that name (case-sensitive), or none.
const KnownExtension* find_known_extension(std::string_view name);

// DuckDB's public extension repository.
inline constexpr std::string_view kExtensionRepository = "https://extensions.duckdb.org";
// Extension downloads must finish within this time.
inline constexpr long kExtensionDownloadMillis = 300'000;

// folder/version/platform/name.duckdb_extension
std::filesystem::path extension_file_path(const std::filesystem::path& folder, std::string_view version,
                                          std::string_view platform, std::string_view name);
// base/version/platform/name.duckdb_extension.gz
std::string extension_download_url(std::string_view base, std::string_view version, std::string_view platform,
                                   std::string_view name);

struct VersionPlatform {
  std::string version;
  std::string platform;
};
// DuckDB's library version and platform texts, or DuckDB's error text.
Result<VersionPlatform> duckdb_version_platform(duckdb_connection connection);

// The open step of a fresh connection: sets the install folder as DuckDB's
// extension folder, unpacks packed copies that are not installed yet and
// loads every installed known extension. Answers its problems as messages;
// never fails. Does nothing when no folders are given.
std::vector<std::string> sql_extension_install(duckdb_connection connection, const std::optional<ExtensionDirs>& dirs);

// Decompresses a gzip stream into `target` through "name.partial" beside it,
// creating the folder; the target appears only complete. On failure the
// partial file stays and the answer is the failure's text. `read` fills the
// buffer and answers the bytes read (0 at the end) or fails.
Status unpack_gzip_to(const std::filesystem::path& target,
                      const std::function<Result<size_t>(char* buffer, size_t size)>& read);
// The same from bytes in memory.
Status unpack_gzip_bytes(const std::filesystem::path& target, std::string_view gzip_bytes);

struct ExtensionInfo {
  const KnownExtension* known = nullptr;
  // A packed copy comes with this build, for this DuckDB version and
  // platform: the extension is then installed without a download.
  bool bundled = false;
  bool installed = false;
  bool loaded = false;
};
// The state of the five extensions on this connection (body of sql_extensions).
Result<std::vector<ExtensionInfo>> sql_extension_list(duckdb_connection connection,
                                                      const std::optional<ExtensionDirs>& dirs);

// Fails, when the extension of that name is not loaded, with one sentence
// that says what `needs_it` needs and how to get the extension: DuckDB's own
// error would advise installing it or turning on its automatic install,
// which this program never does on its own.
Status require_extension(duckdb_connection connection, std::string_view name, std::string_view needs_it);

// Loads a known extension into the workspace, downloading it from
// `repository` first when it is not installed (body of sql_load_extension).
// The download and unpacking run outside the engine lock.
Status sql_load_extension(SqlState& state, std::string_view name, const std::optional<ExtensionDirs>& dirs,
                          std::string_view repository = kExtensionRepository);

}  // namespace fw::sql
