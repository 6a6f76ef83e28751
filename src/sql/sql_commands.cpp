// The SQL workspace's commands: argument reading, the step onto the engine,
// and the JSON form of every answer.
#include <chrono>

#include "app/command.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_export.hpp"
#include "sql/sql_extensions.hpp"
#include "sql/sql_results.hpp"
#include "sql/sql_servers.hpp"
#include "sql/sql_sources.hpp"
#include "sql/sql_state.hpp"
#include "sql/sql_url_check.hpp"

namespace fw::sql {

// Builds the "connection" argument of sql_test_server and sql_attach_server. All eight fields are
// required; the reader is set to tolerate unknown fields and refuse duplicate ones. The port is
// read as uint16_t, so its range ends at 65535.
ServerConnection read_json(const json::Json& v, json::Tag<ServerConnection>) {
  json::RecordReader r(v, "struct ServerConnection",
                       {"kind", "name", "host", "port", "database", "user", "password", "ssl"},
                       {.deny_unknown_fields = false, .deny_duplicate_fields = true});
  ServerConnection s;
  s.kind = r.required<std::string>("kind");
  s.name = r.required<std::string>("name");
  s.host = r.required<std::string>("host");
  s.port = r.required<uint16_t>("port");
  s.database = r.required<std::string>("database");
  s.user = r.required<std::string>("user");
  s.password = r.required<std::string>("password");
  s.ssl = r.required<std::string>("ssl");
  // An array value must hold exactly 8 elements, one per field. The count is tested after the
  // fields are read, so a problem with a field can be reported before one with the length.
  if (v.is_array() && v.size() != 8) json::invalid_length(v.size(), "struct ServerConnection with 8 elements");
  return s;
}

namespace {

// Keeps a missing text apart from an empty one: nullopt becomes JSON null, while "" stays "".
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json column_json(const SqlColumn& c) {
  Json j = Json::object();
  j["index"] = c.index;
  j["name"] = c.name;
  j["dataType"] = c.data_type;
  j["family"] = c.family;
  return j;
}

// Keeps the order of the vector; no columns give an empty array, not null.
Json columns_json(const std::vector<SqlColumn>& columns) {
  Json out = Json::array();
  for (const auto& c : columns) out.push_back(column_json(c));
  return out;
}

// The one JSON form of a source, shared by sql_add_file, sql_tables and sql_attach_server. Path,
// database, schema and engine are written even when absent, as null, so the set of keys doesn't
// vary with the kind of source.
Json source_json(const SqlSource& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["path"] = optional_text(s.path);
  j["columns"] = columns_json(s.columns);
  j["kind"] = s.kind;
  j["database"] = optional_text(s.database);
  j["schema"] = optional_text(s.schema);
  j["engine"] = optional_text(s.engine);
  return j;
}

// Returns a reference to the state registered with the call, so the handlers work on that object
// and not on a copy.
SqlState& sql_state(Call& call) { return call.state<SqlState>(); }

// ---- runs and results -----------------------------------------------------

Result<Json> sql_run(Call& call) {
  auto statements = call.arg<std::vector<std::string>>("statements");
  // A failed run leaves the handler here, before any JSON is built. On success the answer carries
  // the result's id, which the read and close commands below take as their "id" argument.
  FW_TRY(SqlRunResult run, sql_run_task(sql_state(call), statements));
  Json j = Json::object();
  j["id"] = run.id;
  j["columns"] = columns_json(run.columns);
  j["rows"] = run.rows;
  j["truncated"] = run.truncated;
  j["elapsedMs"] = run.elapsed_ms;
  return j;
}

Result<Json> sql_read_window(Call& call) {
  auto id = call.arg<std::string>("id");
  auto start = call.arg<uint64_t>("start");
  auto limit = call.arg<uint32_t>("limit");
  auto columns = call.arg<std::vector<uint64_t>>("columns");
  // The page is laid out by column: each entry holds its own list of values and its own truncated
  // mark, and columnIndices is sent alongside.
  FW_TRY(ResultPage page, sql_result_page(sql_state(call), id, start, limit, columns));
  Json cols = Json::array();
  for (const auto& c : page.columns) {
    Json values = Json::array();
    // A cell without a value goes out as null, which keeps it distinct from an empty string.
    for (const auto& v : c.values) values.push_back(optional_text(v));
    Json pc = Json::object();
    pc["values"] = std::move(values);
    pc["truncated"] = c.truncated;
    cols.push_back(std::move(pc));
  }
  Json j = Json::object();
  j["start"] = page.start;
  j["len"] = page.len;
  j["columnIndices"] = page.column_indices;
  j["columns"] = std::move(cols);
  j["elapsedMs"] = page.elapsed_ms;
  // The two byte counts and rowIndices are constants here: the answer carries 0, 0 and null
  // whatever the page holds.
  j["bytesRead"] = 0;
  j["bytesDownloaded"] = 0;
  j["rowIndices"] = nullptr;
  return j;
}

// Answers with the bare text or null, not with an object as sql_read_window does.
Result<Json> sql_read_cell(Call& call) {
  auto id = call.arg<std::string>("id");
  auto row = call.arg<uint64_t>("row");
  auto column = call.arg<uint64_t>("column");
  FW_TRY(auto text, sql_result_cell(sql_state(call), id, row, column));
  return optional_text(text);
}

// The answer is null in every case, so the caller can't tell from it whether the id still named a
// result.
Result<Json> sql_close_result(Call& call) {
  auto id = call.arg<std::string>("id");
  sql_drop_result(sql_state(call), id);
  return Json(nullptr);
}

// Takes no id: the interrupt is aimed at the shared state, not at one particular run. It calls
// sql_interrupt directly and does not go through with_sql_engine.
Result<Json> sql_cancel(Call& call) {
  sql_interrupt(sql_state(call));
  return Json(nullptr);
}

Result<Json> sql_export(Call& call) {
  // Taken before the arguments are read and handed on to sql_export_query as the export's start.
  // The steady clock keeps later time differences free of changes to the system time.
  auto started = std::chrono::steady_clock::now();
  auto statements = call.arg<std::vector<std::string>>("statements");
  auto path = call.arg<std::string>("path");
  auto format = call.arg<std::string>("format");
  // Resolved before the query is started, so an unknown format such as "xyz" ends with "Unknown
  // export format xyz." and sql_export_query is never called.
  auto options = export_copy_options(format);
  if (!options) return fail("Unknown export format " + format + ".");
  FW_TRY(SqlExportResult out, sql_export_query(sql_state(call), statements, path, *options, started));
  Json j = Json::object();
  j["rows"] = out.rows;
  j["elapsedMs"] = out.elapsed_ms;
  return j;
}

// ---- sources ---------------------------------------------------------------

Result<Json> sql_add_file(Call& call) {
  auto path = call.arg<std::string>("path");
  auto name = call.optional_arg<std::string>("name");
  // The name is settled from the path and the optional name before the engine step, whose lambda
  // borrows both strings by reference.
  std::string chosen = sql_source_name(path, name);
  FW_TRY(SqlSource s,
         with_sql_engine(sql_state(call), [&](duckdb_connection c) { return sql_add_source(c, path, chosen); }));
  return source_json(s);
}

Result<Json> sql_drop_table(Call& call) {
  auto name = call.arg<std::string>("name");
  // Only success or failure comes back from the engine step; a failure is passed on, and success
  // is answered with null.
  FW_TRY_STATUS(with_sql_engine(sql_state(call), [&](duckdb_connection c) { return sql_drop_source(c, name); }));
  return Json(nullptr);
}

Result<Json> sql_tables(Call& call) {
  FW_TRY(auto sources, with_sql_engine(sql_state(call), [](duckdb_connection c) { return sql_list_sources(c); }));
  Json out = Json::array();
  for (const auto& s : sources) out.push_back(source_json(s));
  return out;
}

// ---- extensions -----------------------------------------------------------

Result<Json> sql_extensions(Call& call) {
  // Must outlive the engine step below, because the lambda captures it by reference.
  auto dirs = extension_dirs();
  FW_TRY(auto infos,
         with_sql_engine(sql_state(call), [&](duckdb_connection c) { return sql_extension_list(c, dirs); }));
  Json out = Json::array();
  for (const auto& info : infos) {
    // Every listed entry must point at its KnownExtension, since the pointer is dereferenced
    // without a test. The fixed facts come from there; bundled, installed and loaded come from the
    // entry itself.
    const KnownExtension& k = *info.known;
    Json hints = Json::array();
    for (auto h : k.hints) hints.push_back(std::string(h));
    Json j = Json::object();
    j["name"] = std::string(k.name);
    j["label"] = std::string(k.label);
    j["enables"] = std::string(k.enables);
    j["hints"] = std::move(hints);
    j["bundled"] = info.bundled;
    // Sent as false for every extension, independently of "bundled".
    j["shipped"] = false;
    j["approxBytes"] = k.approx_bytes;
    j["installed"] = info.installed;
    j["loaded"] = info.loaded;
    out.push_back(std::move(j));
  }
  return out;
}

// Registered as "sql_load_extension"; the suffix sets the handler apart from the function it
// calls. That function receives the whole state instead of a connection, along with freshly
// fetched extension directories.
Result<Json> sql_load_extension_command(Call& call) {
  auto name = call.arg<std::string>("name");
  FW_TRY_STATUS(sql_load_extension(sql_state(call), name, extension_dirs()));
  return Json(nullptr);
}

// ---- servers ----------------------------------------------------------------

Result<Json> sql_test_server(Call& call) {
  // Takes the same argument as sql_attach_server but answers with the table count and the time
  // taken, not with a source.
  auto server = call.arg<ServerConnection>("connection");
  FW_TRY(ServerTestResult r,
         with_sql_engine(sql_state(call), [&](duckdb_connection c) { return test_remote_server(c, server); }));
  Json j = Json::object();
  j["tables"] = r.tables;
  j["elapsedMs"] = r.elapsed_ms;
  return j;
}

Result<Json> sql_attach_server(Call& call) {
  auto server = call.arg<ServerConnection>("connection");
  FW_TRY(SqlSource s,
         with_sql_engine(sql_state(call), [&](duckdb_connection c) { return attach_remote_server(c, server); }));
  return source_json(s);
}

// ---- URL check ----------------------------------------------------------------

Result<Json> sql_check_url_command(Call& call) {
  // Needs neither the SQL state nor the engine, unlike the other handlers here.
  auto url = call.arg<std::string>("url");
  FW_TRY(UrlCheckResult r, sql_check_url(url));
  Json j = Json::object();
  // Tests whether a size is present, not its value: a size of 0 is sent as 0, and only an unknown
  // size as null.
  j["size"] = r.size ? Json(*r.size) : Json(nullptr);
  j["contentType"] = optional_text(r.content_type);
  return j;
}

// Ties the outward command names to the handlers, in alphabetical order. A handler can be reached
// through commands() only if it has a row here. The four Sync rows are cancelling, closing a
// result and the two reads; the commands that run statements, use with_sql_engine, load an
// extension or check a URL are Async.
constexpr CommandSpec kCommands[] = {
    {"sql_add_file", CommandKind::Async, sql_add_file},
    {"sql_attach_server", CommandKind::Async, sql_attach_server},
    {"sql_cancel", CommandKind::Sync, sql_cancel},
    {"sql_check_url", CommandKind::Async, sql_check_url_command},
    {"sql_close_result", CommandKind::Sync, sql_close_result},
    {"sql_drop_table", CommandKind::Async, sql_drop_table},
    {"sql_export", CommandKind::Async, sql_export},
    {"sql_extensions", CommandKind::Async, sql_extensions},
    {"sql_load_extension", CommandKind::Async, sql_load_extension_command},
    {"sql_read_cell", CommandKind::Sync, sql_read_cell},
    {"sql_read_window", CommandKind::Sync, sql_read_window},
    {"sql_run", CommandKind::Async, sql_run},
    {"sql_tables", CommandKind::Async, sql_tables},
    {"sql_test_server", CommandKind::Async, sql_test_server},
};

}  // namespace

// The span only borrows the table, which has static storage and so stays valid for the whole run
// of the program.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::sql
