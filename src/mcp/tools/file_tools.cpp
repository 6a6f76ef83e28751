/*
 * Lists, describes, queries, converts and hashes data files in the shared folders. Paths given as
 * arguments first pass require_shared_folder; listing and hashing then work on descriptors, while
 * the other three send SQL to the server's private DuckDB through with_file_tools_db, which runs
 * one job at a time. Only the conversion writes, and it settles everything that can fail cheaply
 * before it asks the user. Results and failures alike leave through `rendered`.
 */
#include "mcp/tools/file_tools.hpp"

#include <dirent.h>
#include <duckdb.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/params/data_args.hpp"
#include "mcp/params/system_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/file_tools_db.hpp"
#include "mcp/tools/query_rows.hpp"
#include "mcp/tools/read_only_sql.hpp"
#include "mcp/tools/result_text.hpp"
#include "mcp/tools/shared_folders.hpp"
#include "nettools/hash_tools.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_export.hpp"
#include "sql/sql_sources.hpp"

namespace fw::mcp {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Applies the default, then the bounds: with a fallback of 100 and a maximum of 1000, nothing
// gives 100, 0 gives 1 and 5000 gives 1000. `most` must be at least 1, or the clamp is undefined.
uint64_t settle(std::optional<uint64_t> given, uint64_t fallback, uint64_t most) {
  uint64_t value = given.value_or(fallback);
  return std::clamp<uint64_t>(value, 1, most);
}

// Opens a checked file through descriptors first, so that a path that
// reaches outside by a link swapped in after the check is refused.
Status confirm_inside(const SharedPath& checked) {
  // Only the success of the open counts; the descriptor is not used further, since DuckDB opens
  // the file by its path.
  FW_TRY(beneath::Fd fd, open_shared_path(checked, O_RDONLY));
  return {};
}

// ---- list_files -----------------------------------------------------------------

constexpr size_t kListLimit = 2000;
// Lower case without the dot, as is_data_file compares them. A compressed file matches by its last
// ending alone, so "notes.log.gz" is listed too.
constexpr std::string_view kDataExtensions[] = {"csv",  "tsv",   "txt",    "psv", "parquet", "pq",
                                                "json", "jsonl", "ndjson", "gz",  "zst"};

bool is_data_file(std::string_view name) {
  // The last dot decides: "a.csv.gz" is tested as "gz", "DATA.CSV" as "csv", and "README" has no
  // extension and is left out.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  return std::find(std::begin(kDataExtensions), std::end(kDataExtensions), ext) != std::end(kDataExtensions);
}

// Walks the folder open as `dir` (consumed), never following a link.
void collect_data_files(int dir, const fs::path& shown, bool recursive, json& out) {
  // On success the stream owns `dir` and closedir closes it; on failure ownership stays here,
  // hence the explicit close.
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  // `out` is shared by the recursion and by all roots, so the limit of 2000 holds for the whole
  // answer, not for each folder.
  while (out.size() < kListLimit) {
    struct dirent* entry = ::readdir(listing);
    // The end of the folder and a read error look the same here; what was found so far is kept.
    if (!entry) break;
    std::string_view name = entry->d_name;
    // Besides hidden entries this drops "." and "..", without which the recursive walk would enter
    // the same folder again and its parent.
    if (name.empty() || name.front() == '.') continue;
    struct stat st {};
    // Describes the entry itself, so a link to a folder does not count as a folder and is not
    // entered. An entry that vanished since readdir is skipped.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    fs::path path = shown / entry->d_name;
    if (S_ISDIR(st.st_mode)) {
      if (recursive) {
        // Opened relative to the parent's descriptor, with O_NOFOLLOW, so a folder replaced by a
        // link after the fstatat fails to open and is skipped. The call below takes over `sub`;
        // one descriptor stays open for each level of depth.
        int sub = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) collect_data_files(sub, path, true, out);
      } else {
        // Without recursion, subfolders are reported so the client can ask for them next; a
        // recursive listing holds files only.
        out.push_back(json{{"folder", true}, {"path", path_text(path)}});
      }
    } else if (is_data_file(name)) {
      out.push_back(json{{"bytes", static_cast<uint64_t>(st.st_size)}, {"path", path_text(path)}});
    }
  }
  ::closedir(listing);
}

Result<json> list_files(const McpServer& server, const ListFilesArgs& args) {
  std::vector<SharedPath> roots;
  if (args.folder) {
    FW_TRY(SharedPath checked, require_shared_folder(server, *args.folder, true));
    roots.push_back(std::move(checked));
  } else {
    // Taken straight from the server's own list, so these need no check against it.
    for (const auto& folder : server.shared_folders) roots.push_back(SharedPath{folder, folder, ""});
  }
  json out = json::array();
  for (const auto& root : roots) {
    if (out.size() >= kListLimit) break;
    auto fd = open_shared_path(root, O_RDONLY | O_DIRECTORY);
    // A root that cannot be opened is passed over, so one unreachable shared folder does not hide
    // the files of the others.
    if (!fd) continue;
    // release() gives up ownership because collect_data_files closes the descriptor itself.
    collect_data_files(fd->release(), root.path, args.recursive, out);
  }
  return out;
}

// ---- hash_file -------------------------------------------------------------------

Result<nettools::Json> hash_file(const McpServer& server, const HashArgs& args) {
  FW_TRY(SharedPath checked, require_shared_folder(server, args.path, true));
  // What is hashed is the file that was checked: the descriptor opened
  // beneath the shared folder is read itself.
  FW_TRY(beneath::Fd fd, open_shared_path(checked, O_RDONLY));
  // SHA-256 is used only when the argument is missing; a list that is given, even an empty one, is
  // passed on as it is.
  std::vector<nettools::HashAlgorithm> algorithms =
      args.algorithms.value_or(std::vector<nettools::HashAlgorithm>{nettools::HashAlgorithm::Sha256});
  FW_TRY(nettools::HashReport report,
         nettools::hash_descriptor(fd.get(), path_text(checked.path), algorithms, std::nullopt));
  return nettools::to_json(report);
}

// ---- the database tools ------------------------------------------------------------

Result<json> describe_file(McpServer& server, const PathArg& args) {
  FW_TRY(SharedPath checked, require_shared_folder(server, args.path, true));
  FW_TRY_STATUS(confirm_inside(checked));
  FW_TRY(std::string reader, sql::sql_reader_for_path(checked.path.native()));
  // All three statements run in one job, so no other tool call gets in between them.
  return with_file_tools_db(server, [&](duckdb_connection connection) -> Result<json> {
    // LIMIT 0 yields the column names and types without fetching a row, and fails early if the
    // file cannot be read as its format.
    FW_TRY(QueryRows shape, duckdb_query_rows(connection, "SELECT * FROM " + reader + " LIMIT 0", 0, false));
    // For text formats such as CSV the count has to read the whole file, so this is the slow step
    // on large ones.
    FW_TRY(int64_t count, first_integer(connection, "SELECT count(*) FROM " + reader));
    FW_TRY(QueryRows sample, duckdb_query_rows(connection, "SELECT * FROM " + reader + " LIMIT 5", 5, false));
    json out;
    out["columns"] = std::move(shape.columns);
    out["path"] = path_text(checked.path);
    out["rows"] = count;
    out["sample"] = std::move(sample.rows);
    return out;
  });
}

Result<json> query_files(McpServer& server, const QueryArgs& args) {
  // Checks the statement, not the files it names. Those are held to the shared folders by the
  // database's settings and, where available, by the confinement of its thread.
  FW_TRY(std::string sql, check_read_only_sql(args.sql));
  const uint64_t limit = settle(args.max_rows, 100, 1000);
  return with_file_tools_db(server, [&](duckdb_connection connection) -> Result<json> {
    FW_TRY(QueryRows rows, duckdb_query_rows(connection, sql, limit, true));
    json out;
    out["columns"] = std::move(rows.columns);
    // Tells the client that the row limit, 100 by default and 1000 at most, cut the result short.
    out["more_rows_available"] = rows.more_rows_available;
    out["rows"] = std::move(rows.rows);
    return out;
  });
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // Device and inode identify a file however its path is spelled, through symbolic or hard links
  // too. If either stat fails, as for a destination not yet there, only the paths can be compared.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The order matters: paths, format and SQL are checked first, then the destination's present state
// is noted, then the user is asked, and only then is anything written.
Result<json> convert_file(McpServer& server, const ConvertArgs& args) {
  FW_TRY(SharedPath source, require_shared_folder(server, args.source, true));
  FW_TRY(SharedPath destination, require_shared_folder(server, args.destination, false));
  if (same_file(source.path, destination.path))
    return fail("The destination is the source file; pick another destination.");
  // Worked out before the approval, so a path that gives no usable format or reader fails without
  // troubling the user.
  FW_TRY(std::string options, copy_format_options(destination.path.native()));
  FW_TRY(std::string reader, sql::sql_reader_for_path(source.path.native()));
  // `src` is the name given to the source file in the WITH clause below; a select from the client
  // refers to it in the same way.
  std::string select = "SELECT * FROM src";
  if (args.select) {
    FW_TRY(select, check_read_only_sql(*args.select));
  }
  FW_TRY_STATUS(confirm_inside(source));
  // The conversion may replace only the file it asks about: one saved,
  // replaced or made there meanwhile, while the user answers or DuckDB
  // writes, is kept.
  FW_TRY(sql::ExportTarget target, sql::find_export_target(destination.path.native()));
  // Shows the SQL as the client wrote it, with line breaks turned into spaces so that it stays on
  // one line below the two paths.
  std::string sql_line;
  if (args.select) {
    std::string shown = *args.select;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    sql_line = "\nSQL: " + shown;
  }
  const std::string text =
      std::string(target.seen.exists ? "Replace a file in a shared folder?" : "Write a new file in a shared folder?") +
      "\n\nFrom: " + path_text(source.path) + "\nTo: " + path_text(destination.path) + sql_line;
  // Anything but approval returns here, before the destination has been touched.
  FW_TRY_STATUS(approve_change(server.app, "convert_file", text));
  // With the select "SELECT id FROM src" this gives "WITH src AS (SELECT * FROM reader) SELECT id
  // FROM src", where reader stands for the expression made from the source path.
  const std::string query = "WITH src AS (SELECT * FROM " + reader + ") " + select;
  int64_t rows = 0;
  // DuckDB writes a temporary beside the destination on its confined
  // thread; the temporary is made, synced and put in place here.
  FW_TRY_STATUS(sql::copy_into_place(target, options, [&](const std::string& into) -> Status {
    // The database is taken only now, after the answer, so its mutex is not held while the user
    // decides and other queries can go on.
    return with_file_tools_db(server, [&](duckdb_connection connection) -> Status {
      // The check of the select as a query runs on the part the agent wrote.
      FW_TRY(duckdb_prepared_statement check, prepare_one(connection, query, true, select));
      // Prepared only for the check; the COPY below is a statement of its own.
      duckdb_destroy_prepare(&check);
      // `into` supplies the rest of the statement after the closing parenthesis. DuckDB answers a
      // COPY with the number of rows written, which is read here as the first integer.
      FW_TRY(rows, first_integer(connection, "COPY (" + query + ")" + into));
      return {};
    });
  }));
  json out;
  out["rows"] = rows;
  out["written"] = path_text(destination.path);
  return out;
}

// A template because hash_file returns nettools::Json and the others return json.
template <class T>
ToolOutcome rendered(Result<T> value) {
  if (!value) return fail(value.message());
  return result_json(*value);
}

}  // namespace

// Stops at the first schema that cannot be built; tools added before that point stay in `catalog`.
Status add_file_tools(ToolRouter& catalog) {
  const ToolHints read_only{true, std::nullopt, std::nullopt, false};

  FW_TRY(nlohmann::ordered_json list_schema, input_schema_for<ListFilesArgs>());
  catalog.add(make_tool<ListFilesArgs>(
      "list_files", "List data files (CSV, TSV, Parquet, JSON, JSONL, also .gz/.zst) with sizes in a shared folder.",
      read_only, std::move(list_schema), [](const ListFilesArgs& a) { return a.folder.value_or(""); },
      [](McpServer& server, const ListFilesArgs& a) { return rendered(list_files(server, a)); }));

  FW_TRY(nlohmann::ordered_json path_schema, input_schema_for<PathArg>());
  catalog.add(make_tool<PathArg>(
      "describe_file",
      "Describe a data file: columns and types, row count, and the first 5 rows. Works on files of many GB (DuckDB).",
      read_only, std::move(path_schema), [](const PathArg& a) { return a.path; },
      [](McpServer& server, const PathArg& a) { return rendered(describe_file(server, a)); }));

  FW_TRY(nlohmann::ordered_json query_schema, input_schema_for<QueryArgs>());
  // The call's summary keeps the first 300 characters of the SQL; the full text still goes to
  // query_files.
  catalog.add(make_tool<QueryArgs>(
      "query_files",
      "Run one read-only DuckDB SQL query over files in shared folders and return rows as JSON. Example: SELECT "
      "status, count(*) FROM '/data/orders.parquet' GROUP BY 1. Joins across CSV, Parquet and JSON files work.",
      read_only, std::move(query_schema), [](const QueryArgs& a) { return std::string(first_utf8_chars(a.sql, 300)); },
      [](McpServer& server, const QueryArgs& a) { return rendered(query_files(server, a)); }));

  FW_TRY(nlohmann::ordered_json convert_schema, input_schema_for<ConvertArgs>());
  catalog.add(make_tool<ConvertArgs>(
      "convert_file",
      "Convert a data file to CSV, Parquet, JSONL or JSON, optionally filtered by SQL over `src`. Writes a file, so "
      "the Fennowick user is asked to approve it first.",
      ToolHints{false, false, false, false}, std::move(convert_schema),
      [](const ConvertArgs& a) { return a.source + " \u2192 " + a.destination; },
      [](McpServer& server, const ConvertArgs& a) { return rendered(convert_file(server, a)); }));

  FW_TRY(nlohmann::ordered_json hash_schema, input_schema_for<HashArgs>());
  catalog.add(make_tool<HashArgs>(
      "hash_file",
      "Hash a file in a shared folder (md5, sha1, sha256, sha384, sha512, crc32). Streams the file, any size.",
      read_only, std::move(hash_schema), [](const HashArgs& a) { return a.path; },
      [](McpServer& server, const HashArgs& a) { return rendered(hash_file(server, a)); }));
  return {};
}

}  // namespace fw::mcp
