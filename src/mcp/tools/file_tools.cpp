#include "mcp/tools/file_tools.hpp"

#include <dirent.h>
#include <duckdb.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp/exchanges.hpp"
#include "mcp/params/data_args.hpp"
#include "mcp/params/system_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "mcp/tools/shared_folders.hpp"
#include "mcp/unicode.hpp"
#include "nettools/hash_tools.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_sources.hpp"
#include "sql/sql_values.hpp"

namespace fw::mcp {

using nlohmann::json;
namespace fs = std::filesystem;

// The private database lives on a thread of its own, which every statement
// runs on (the database is opened with one thread, so its scans run there
// too). Where the kernel offers Landlock, that thread may touch nothing but
// the shared folders: a link inside a shared folder that leads outside is
// refused by the kernel, which the database's own folder check, made on the
// path as written, cannot see.
struct FileToolsDb {
  duckdb_database db = nullptr;
  duckdb_connection connection = nullptr;
  bool confined = false;
  // The folder the database spills to, private to it and removed with it.
  fs::path temp_folder;

  FileToolsDb() = default;
  FileToolsDb(const FileToolsDb&) = delete;
  FileToolsDb& operator=(const FileToolsDb&) = delete;
  ~FileToolsDb() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }

  // Runs `job` on the database's thread and waits for it.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex);
    pending = &job;
    done = false;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  }

  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  const std::function<void()>* pending = nullptr;
  bool done = false;
  bool stopping = false;

  void serve() {
    std::unique_lock lock(mutex);
    while (true) {
      cv.wait(lock, [&] { return stopping || pending; });
      if (stopping) break;
      const std::function<void()>* job = std::exchange(pending, nullptr);
      lock.unlock();
      (*job)();
      lock.lock();
      done = true;
      cv.notify_all();
    }
    if (connection) duckdb_disconnect(&connection);
    if (db) duckdb_close(&db);
    if (!temp_folder.empty()) {
      std::error_code ignored;
      fs::remove_all(temp_folder, ignored);
    }
  }
};

namespace {

// ---- the read-only check ------------------------------------------------------

std::string_view trim_ascii(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kReadOnlyWords[] = {"select", "with",  "from",    "describe", "summarize",
                                               "show",   "pivot", "unpivot", "table",    "values"};

// The text up to the first white space, opening parentheses dropped from
// its start, ASCII letters lowered.
std::string lowered_first_word(std::string_view text) {
  size_t word_end = 0;
  while (word_end < text.size() && !std::isspace(static_cast<unsigned char>(text[word_end]))) ++word_end;
  std::string word(text.substr(0, word_end));
  word.erase(0, word.find_first_not_of('('));
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

std::string not_a_query(std::string_view word) {
  return "Only read-only queries are allowed here (SELECT, WITH, FROM, DESCRIBE, SUMMARIZE, SHOW, PIVOT); got " +
         std::string(word) + ". Use convert_file to write a file.";
}

}  // namespace

Result<std::string> check_read_only_sql(std::string_view sql) {
  std::string cleaned;
  size_t start = 0;
  while (start <= sql.size()) {
    size_t end = sql.find('\n', start);
    std::string_view line = sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (size_t dash = line.find("--"); dash != std::string_view::npos) line = line.substr(0, dash);
    cleaned.append(line);
    cleaned += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string_view text = trim_ascii(trim_white_space(cleaned));
  while (!text.empty() && text.back() == ';') text = trim_ascii(text.substr(0, text.size() - 1));
  text = trim_white_space(text);
  if (text.empty()) return fail("Empty query.");
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      return fail("Send one statement at a time.");
    }
  }
  const std::string word = lowered_first_word(text);
  if (std::find(std::begin(kReadOnlyWords), std::end(kReadOnlyWords), word) == std::end(kReadOnlyWords))
    return fail(not_a_query(word));
  return std::string(text);
}

Result<std::string> copy_format_options(std::string_view destination) {
  std::string lower(destination);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto ends = [&](std::string_view end) {
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
  };
  if (ends(".parquet")) return std::string("FORMAT parquet, COMPRESSION zstd");
  if (ends(".csv")) return std::string("FORMAT csv, HEADER true");
  if (ends(".jsonl") || ends(".ndjson")) return std::string("FORMAT json");
  if (ends(".json")) return std::string("FORMAT json, ARRAY true");
  return fail("The destination must end in .csv, .parquet, .jsonl or .json.");
}

namespace {

// ---- the private database ------------------------------------------------------

// Restricts the calling thread to the shared folders; false where the
// kernel has no Landlock.
bool confine_thread_to(const std::vector<fs::path>& folders) {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
  uint64_t handled = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                     LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                     LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                     LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                     LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
  struct landlock_ruleset_attr attr {};
  attr.handled_access_fs = handled;
  int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return false;
  beneath::Fd ruleset_fd(ruleset);
  for (const auto& folder : folders) {
    beneath::Fd dir(::open(folder.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY));
    if (!dir.valid()) continue;
    struct landlock_path_beneath_attr rule {};
    rule.allowed_access = handled & ~static_cast<uint64_t>(LANDLOCK_ACCESS_FS_EXECUTE);
    rule.parent_fd = dir.get();
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) return false;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
}

// Opens the database on its own thread: one worker thread, no extensions
// installed or loaded, files only in the shared folders (each written with a
// trailing separator, so that /data/a does not also allow /data/ab), then
// the configuration locked. A large query spills to a fresh folder of its
// own (mode 0700), the one place outside the shared folders the thread may
// write.
Status open_on_thread(FileToolsDb& out, const std::vector<fs::path>& shared,
                      const std::optional<std::string>& memory_limit) {
  std::string temp = (fs::temp_directory_path() / "fennowick-file-tools-XXXXXX").native();
  if (!::mkdtemp(temp.data())) return fail("The file tools' database could not make its temporary folder.");
  out.temp_folder = temp;
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) != DuckDBSuccess) return fail("The file tools' database could not be opened.");
  duckdb_set_config(config, "threads", "1");
  duckdb_set_config(config, "temp_directory", temp.c_str());
  if (memory_limit) duckdb_set_config(config, "memory_limit", memory_limit->c_str());
  char* error = nullptr;
  duckdb_state opened = duckdb_open_ext(nullptr, &out.db, config, &error);
  duckdb_destroy_config(&config);
  if (opened != DuckDBSuccess) {
    std::string message = error ? error : "The file tools' database could not be opened.";
    duckdb_free(error);
    return fail(message);
  }
  if (duckdb_connect(out.db, &out.connection) != DuckDBSuccess)
    return fail("The file tools' database could not be opened.");
  std::string folders;
  for (const auto& folder : shared) {
    if (!folders.empty()) folders += ", ";
    std::string text = folder.native();
    if (text.empty() || text.back() != '/') text += '/';
    folders += sql::sql_string_literal(text);
  }
  std::string batch =
      "SET autoinstall_known_extensions = false;\nSET autoload_known_extensions = false;\n"
      "SET allowed_directories = [" +
      folders + "];\nSET enable_external_access = false;\nSET lock_configuration = true;";
  FW_TRY_STATUS(sql::execute_batch(out.connection, batch));
  std::vector<fs::path> allowed = shared;
  allowed.push_back(out.temp_folder);
  out.confined = confine_thread_to(allowed);
  return {};
}

}  // namespace

Result<std::shared_ptr<FileToolsDb>> open_file_tools_db(const McpServer& server,
                                                        const std::optional<std::string>& memory_limit) {
  if (server.shared_folders.empty()) return fail(std::string(kNoSharedFolders));
  auto out = std::make_shared<FileToolsDb>();
  FileToolsDb* db = out.get();
  out->thread = std::thread([db] { db->serve(); });
  Status opened = fail("");
  out->run([&] { opened = open_on_thread(*db, server.shared_folders, memory_limit); });
  if (!opened) return fail(opened.message());
  return out;
}

namespace {

// Runs `body` with the connection while holding the slot's mutex.
template <class Body>
auto with_file_tools_db(McpServer& server, Body&& body) -> decltype(body(std::declval<duckdb_connection>())) {
  std::lock_guard lock(server.file_tools_mutex);
  if (!server.file_tools_db) {
    FW_TRY(auto db, open_file_tools_db(server));
    server.file_tools_db = std::move(db);
  }
  FileToolsDb& db = *server.file_tools_db;
  std::optional<decltype(body(db.connection))> out;
  db.run([&] { out.emplace(body(db.connection)); });
  return std::move(*out);
}

struct QueryRows {
  json columns = json::array();
  json rows = json::array();
  bool more_rows_available = false;
};

bool is_number_type(duckdb_type type) {
  switch (type) {
    case DUCKDB_TYPE_TINYINT:
    case DUCKDB_TYPE_SMALLINT:
    case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT:
    case DUCKDB_TYPE_UTINYINT:
    case DUCKDB_TYPE_USMALLINT:
    case DUCKDB_TYPE_UINTEGER:
    case DUCKDB_TYPE_UBIGINT:
    case DUCKDB_TYPE_HUGEINT:
    case DUCKDB_TYPE_UHUGEINT:
    case DUCKDB_TYPE_FLOAT:
    case DUCKDB_TYPE_DOUBLE:
    case DUCKDB_TYPE_DECIMAL:
      return true;
    default:
      return false;
  }
}

// One value as JSON: numbers as numbers (NaN and infinities as null),
// booleans as booleans, everything else as its text.
json cell_json(duckdb_type type, const std::string& text) {
  if (type == DUCKDB_TYPE_BOOLEAN) return text == "true";
  if (is_number_type(type)) {
    json number = json::parse(text, nullptr, false);
    if (number.is_number() && !(number.is_number_float() && !std::isfinite(number.get<double>()))) return number;
    return nullptr;
  }
  return text;
}

// The value at `row` of a vector as JSON: lists and arrays as arrays,
// structs as objects, maps as objects keyed by the key's text, NULL as null,
// and other values as `cell_json` gives them.
json vector_json(duckdb_vector vector, uint64_t row) {
  uint64_t* validity = duckdb_vector_get_validity(vector);
  if (validity && !duckdb_validity_row_is_valid(validity, row)) return nullptr;
  duckdb_logical_type type = duckdb_vector_get_column_type(vector);
  struct Free {
    duckdb_logical_type& t;
    ~Free() { duckdb_destroy_logical_type(&t); }
  } free_type{type};
  const duckdb_type id = duckdb_get_type_id(type);
  switch (id) {
    case DUCKDB_TYPE_LIST: {
      const auto entry = static_cast<const duckdb_list_entry*>(duckdb_vector_get_data(vector))[row];
      duckdb_vector child = duckdb_list_vector_get_child(vector);
      json out = json::array();
      for (uint64_t i = 0; i < entry.length; ++i) out.push_back(vector_json(child, entry.offset + i));
      return out;
    }
    case DUCKDB_TYPE_ARRAY: {
      const uint64_t size = duckdb_array_type_array_size(type);
      duckdb_vector child = duckdb_array_vector_get_child(vector);
      json out = json::array();
      for (uint64_t i = 0; i < size; ++i) out.push_back(vector_json(child, row * size + i));
      return out;
    }
    case DUCKDB_TYPE_MAP: {
      const auto entry = static_cast<const duckdb_list_entry*>(duckdb_vector_get_data(vector))[row];
      duckdb_vector entries = duckdb_list_vector_get_child(vector);
      duckdb_vector keys = duckdb_struct_vector_get_child(entries, 0);
      duckdb_vector values = duckdb_struct_vector_get_child(entries, 1);
      json out = json::object();
      for (uint64_t i = 0; i < entry.length; ++i)
        out[sql::vector_text(keys, entry.offset + i).value_or("NULL")] = vector_json(values, entry.offset + i);
      return out;
    }
    case DUCKDB_TYPE_STRUCT: {
      json out = json::object();
      const idx_t count = duckdb_struct_type_child_count(type);
      for (idx_t i = 0; i < count; ++i) {
        char* name = duckdb_struct_type_child_name(type, i);
        out[name ? name : ""] = vector_json(duckdb_struct_vector_get_child(vector, i), row);
        duckdb_free(name);
      }
      return out;
    }
    default: {
      auto text = sql::vector_text(vector, row);
      if (!text) return nullptr;
      return cell_json(id, *text);
    }
  }
}

// Prepares one statement; more than one, or a statement that is no query
// when `query_only`, is refused (naming the first word of `written`, the
// part the agent wrote, or of `sql` when that is empty).
Result<duckdb_prepared_statement> prepare_one(duckdb_connection connection, const std::string& sql, bool query_only,
                                              std::string_view written = {}) {
  duckdb_extracted_statements extracted = nullptr;
  idx_t count = duckdb_extract_statements(connection, sql.c_str(), &extracted);
  struct Free {
    duckdb_extracted_statements& e;
    ~Free() { duckdb_destroy_extracted(&e); }
  } free_extracted{extracted};
  if (count == 0) {
    return fail(
        sql::duckdb_error_text(extracted ? duckdb_extract_statements_error(extracted) : nullptr, "Empty query."));
  }
  if (count > 1) {
    // DuckDB runs a PIVOT without its values as a statement that finds them
    // and then the query; only the query form with its values is one.
    std::string_view text = sql;
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) || text.front() == '('))
      text.remove_prefix(1);
    std::string word(text.substr(0, 5));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "pivot")
      return fail(
          "This PIVOT would run as more than one statement; name its values, e.g. PIVOT t ON col IN ('a', 'b') "
          "USING sum(x).");
    return fail("Send one statement at a time.");
  }
  duckdb_prepared_statement statement = nullptr;
  if (duckdb_prepare_extracted_statement(connection, extracted, 0, &statement) != DuckDBSuccess) {
    std::string message =
        sql::duckdb_error_text(duckdb_prepare_error(statement), "The statement could not be prepared.");
    duckdb_destroy_prepare(&statement);
    return fail(message);
  }
  if (query_only) {
    duckdb_statement_type type = duckdb_prepared_statement_type(statement);
    if (type != DUCKDB_STATEMENT_TYPE_SELECT && type != DUCKDB_STATEMENT_TYPE_EXPLAIN &&
        type != DUCKDB_STATEMENT_TYPE_PRAGMA) {
      duckdb_destroy_prepare(&statement);
      return fail(not_a_query(lowered_first_word(trim_white_space(written.empty() ? sql : written))));
    }
  }
  return statement;
}

Result<QueryRows> duckdb_query_rows(duckdb_connection connection, const std::string& sql, uint64_t limit,
                                    bool query_only) {
  FW_TRY(duckdb_prepared_statement statement, prepare_one(connection, sql, query_only));
  duckdb_result result;
  duckdb_state state = duckdb_execute_prepared_streaming(statement, &result);
  duckdb_destroy_prepare(&statement);
  if (state != DuckDBSuccess) {
    std::string error = sql::result_error(&result);
    duckdb_destroy_result(&result);
    return fail(error);
  }
  QueryRows out;
  const idx_t column_count = duckdb_column_count(&result);
  std::vector<std::string> names;
  for (const auto& column : sql::result_columns(connection, &result)) {
    out.columns.push_back(column.name + " " + column.data_type);
    names.push_back(column.name);
  }
  uint64_t kept = 0;
  while (true) {
    duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
    if (!chunk) break;
    const idx_t n = duckdb_data_chunk_get_size(chunk);
    if (kept >= limit) {
      if (n > 0) out.more_rows_available = true;
      duckdb_destroy_data_chunk(&chunk);
      break;
    }
    const idx_t take = std::min<uint64_t>(n, limit - kept);
    if (take < n) out.more_rows_available = true;
    for (idx_t r = 0; r < take; ++r) {
      json row = json::object();
      for (idx_t c = 0; c < column_count && c < names.size(); ++c) {
        json value = vector_json(duckdb_data_chunk_get_vector(chunk, c), r);
        if (!value.is_null()) row[names[c]] = std::move(value);
      }
      out.rows.push_back(std::move(row));
    }
    kept += take;
    duckdb_destroy_data_chunk(&chunk);
    if (out.more_rows_available) break;
  }
  std::string failure = sql::duckdb_error_text(duckdb_result_error(&result), "");
  duckdb_destroy_result(&result);
  if (!failure.empty()) return fail(failure);
  return out;
}

Result<int64_t> first_integer(duckdb_connection connection, const std::string& sql) {
  FW_TRY(QueryRows rows, duckdb_query_rows(connection, sql, 1, false));
  if (rows.rows.empty() || rows.rows[0].empty()) return int64_t{0};
  const json& value = rows.rows[0].begin().value();
  return value.is_number_integer() ? value.get<int64_t>() : int64_t{0};
}

uint64_t settle(std::optional<uint64_t> given, uint64_t fallback, uint64_t most) {
  uint64_t value = given.value_or(fallback);
  return std::clamp<uint64_t>(value, 1, most);
}

// Opens a checked file through descriptors first, so that a path that
// reaches outside by a link swapped in after the check is refused.
Status confirm_inside(const SharedPath& checked) {
  FW_TRY(beneath::Fd fd, open_shared_path(checked, O_RDONLY));
  return {};
}

// ---- list_files -----------------------------------------------------------------

constexpr size_t kListLimit = 2000;
constexpr std::string_view kDataExtensions[] = {"csv",  "tsv",   "txt",    "psv", "parquet", "pq",
                                                "json", "jsonl", "ndjson", "gz",  "zst"};

bool is_data_file(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(std::begin(kDataExtensions), std::end(kDataExtensions), ext) != std::end(kDataExtensions);
}

// Walks the folder open as `dir` (consumed), never following a link.
void collect_data_files(int dir, const fs::path& shown, bool recursive, json& out) {
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  while (out.size() < kListLimit) {
    struct dirent* entry = ::readdir(listing);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    fs::path path = shown / entry->d_name;
    if (S_ISDIR(st.st_mode)) {
      if (recursive) {
        int sub = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) collect_data_files(sub, path, true, out);
      } else {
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
    for (const auto& folder : server.shared_folders) roots.push_back(SharedPath{folder, folder, ""});
  }
  json out = json::array();
  for (const auto& root : roots) {
    if (out.size() >= kListLimit) break;
    auto fd = open_shared_path(root, O_RDONLY | O_DIRECTORY);
    if (!fd) continue;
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
  return with_file_tools_db(server, [&](duckdb_connection connection) -> Result<json> {
    FW_TRY(QueryRows shape, duckdb_query_rows(connection, "SELECT * FROM " + reader + " LIMIT 0", 0, false));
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
  FW_TRY(std::string sql, check_read_only_sql(args.sql));
  const uint64_t limit = settle(args.max_rows, 100, 1000);
  return with_file_tools_db(server, [&](duckdb_connection connection) -> Result<json> {
    FW_TRY(QueryRows rows, duckdb_query_rows(connection, sql, limit, true));
    json out;
    out["columns"] = std::move(rows.columns);
    out["more_rows_available"] = rows.more_rows_available;
    out["rows"] = std::move(rows.rows);
    return out;
  });
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<json> convert_file(McpServer& server, const ConvertArgs& args) {
  FW_TRY(SharedPath source, require_shared_folder(server, args.source, true));
  FW_TRY(SharedPath destination, require_shared_folder(server, args.destination, false));
  if (same_file(source.path, destination.path))
    return fail("The destination is the source file; pick another destination.");
  FW_TRY(std::string options, copy_format_options(destination.path.native()));
  FW_TRY(std::string reader, sql::sql_reader_for_path(source.path.native()));
  std::string select = "SELECT * FROM src";
  if (args.select) {
    FW_TRY(select, check_read_only_sql(*args.select));
  }
  FW_TRY_STATUS(confirm_inside(source));
  struct stat st {};
  const bool exists = ::stat(destination.path.c_str(), &st) == 0;
  std::string sql_line;
  if (args.select) {
    std::string shown = *args.select;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    sql_line = "\nSQL: " + shown;
  }
  const std::string text =
      std::string(exists ? "Replace a file in a shared folder?" : "Write a new file in a shared folder?") +
      "\n\nFrom: " + path_text(source.path) + "\nTo: " + path_text(destination.path) + sql_line;
  FW_TRY_STATUS(approve_change(server.app, "convert_file", text));
  const std::string statement = "COPY (WITH src AS (SELECT * FROM " + reader + ") " + select + ") TO " +
                                sql::sql_string_literal(destination.path.native()) + " (" + options + ")";
  return with_file_tools_db(server, [&](duckdb_connection connection) -> Result<json> {
    // The check of the select as a query runs on the part the agent wrote.
    FW_TRY(duckdb_prepared_statement check,
           prepare_one(connection, "WITH src AS (SELECT * FROM " + reader + ") " + select, true, select));
    duckdb_destroy_prepare(&check);
    FW_TRY(int64_t rows, first_integer(connection, statement));
    json out;
    out["rows"] = rows;
    out["written"] = path_text(destination.path);
    return out;
  });
}

template <class T>
ToolOutcome rendered(Result<T> value) {
  if (!value) return fail(value.message());
  return result_json(*value);
}

}  // namespace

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
  catalog.add(make_tool<QueryArgs>(
      "query_files",
      "Run one read-only DuckDB SQL query over files in shared folders and return rows as JSON. Example: SELECT "
      "status, count(*) FROM '/data/orders.parquet' GROUP BY 1. Joins across CSV, Parquet and JSON files work.",
      read_only, std::move(query_schema), [](const QueryArgs& a) { return std::string(first_chars(a.sql, 300)); },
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
