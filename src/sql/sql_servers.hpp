#pragma once
// PostgreSQL and MySQL servers in the SQL workspace, attached read-only
// through DuckDB's scanner extensions. The password reaches DuckDB only
// inside a temporary secret and is masked in every error text answered.
#include <duckdb.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "sql/sql_sources.hpp"

namespace fw::sql {

struct ServerConnection {
  std::string kind;  // "postgres" or "mysql"
  std::string name;
  std::string host;
  uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;
  std::string ssl;
};

struct ServerTestResult {
  uint64_t tables = 0;
  uint64_t elapsed_ms = 0;
};

// Refuses unless DuckDB has the kind's scanner extension loaded.
Status require_scanner_extension(duckdb_connection connection, std::string_view kind);
// The trimmed value, or the refusal for an empty required value or one
// holding white space, control characters, quotes, backslashes or "=".
Result<std::string> validate_server_field(std::string_view label, std::string_view value, bool required);

struct ServerSql {
  std::string connection_text;  // never holds the password
  std::string batch;            // detach, secret, attach
};
// The connection text and the statement batch that attach `server` under
// `name_in_duckdb`, after validating every field.
Result<ServerSql> remote_server_sql(const ServerConnection& server, std::string_view name_in_duckdb);

// The text with the password, raw and in the quote-doubled form it takes in
// a SQL literal, replaced by "••••"; unchanged for an empty password.
std::string masked_connection_text(std::string_view text, const ServerConnection& server);

// A MySQL server must answer its greeting within this time before DuckDB is
// let to connect, so that an unreachable server cannot hold the engine.
inline constexpr std::chrono::milliseconds kMysqlGreetingTimeout{10'000};
// Connects to host:port and waits for the server's first bytes; refuses
// with a sentence when nothing answers in time. "localhost" is reached by
// the MySQL client over its local socket and is not probed.
Status probe_mysql_server(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

// Bodies of sql_test_server and sql_attach_server, on the open connection.
Result<ServerTestResult> test_remote_server(duckdb_connection connection, const ServerConnection& server);
Result<SqlSource> attach_remote_server(duckdb_connection connection, const ServerConnection& server);

}  // namespace fw::sql
