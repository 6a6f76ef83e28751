/*
 * Builds the SQL that attaches a PostgreSQL or MySQL server to DuckDB, and runs it either as a
 * trial or to keep. Both entry points first require the scanner extension, then validate the
 * fields through remote_server_sql, then probe a MySQL server, and only then run the batch, since
 * ATTACH is what makes DuckDB connect. test_remote_server removes what it attached whatever the
 * outcome, while attach_remote_server removes it only on failure. Errors from the batch and the
 * counting queries pass through masked_connection_text before they are returned.
 */
#include "sql/sql_servers.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "base/split.hpp"
#include "base/utf8.hpp"
#include "sql/sql_engine.hpp"

namespace fw::sql {

namespace {

using Clock = std::chrono::steady_clock;

// Bound as one text parameter and cast to VARCHAR[] in the query, hence the list syntax without
// quotes.
const char* kSystemSchemas = "[information_schema, pg_catalog, pg_toast, mysql, performance_schema, sys]";

// Decodes one UTF-8 character at i (advancing i); invalid bytes decode as
// U+FFFD one at a time.
char32_t next_char(std::string_view s, size_t& i) {
  const Utf8Char c = decode_utf8(s, i);
  // Advances by at least one byte even when nothing decodes, so a caller's loop always ends.
  i += std::max<size_t>(1, c.length);
  return c.length > 0 ? c.code_point : 0xFFFD;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string doubled_quotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

// The secret's name must be built exactly as in remote_server_sql. IF EXISTS on both statements
// lets this clean up after a batch that stopped halfway.
std::string drop_batch(std::string_view name) {
  return "DETACH DATABASE IF EXISTS " + sql_identifier(name) + "; DROP TEMPORARY SECRET IF EXISTS " +
         sql_identifier("fennowick_server_" + std::string(name)) + ";";
}

// Makes sure a MySQL server answers before DuckDB's client, which waits
// without limit, is let to connect to it.
Status guard_mysql(const ServerConnection& server, const std::string& host) {
  // PostgreSQL needs no probe because its connection text carries connect_timeout=10.
  if (server.kind != "mysql") return {};
  return probe_mysql_server(host, server.port, kMysqlGreetingTimeout);
}

}  // namespace

Status require_scanner_extension(duckdb_connection connection, std::string_view kind) {
  std::string extension, label;
  if (kind == "postgres") {
    extension = "postgres_scanner";
    label = "PostgreSQL";
  } else if (kind == "mysql") {
    extension = "mysql_scanner";
    label = "MySQL";
  } else {
    return fail("Unknown server type: " + std::string(kind));
  }
  FW_TRY(uint64_t loaded,
         query_count(connection, "SELECT count(*) FROM duckdb_extensions() WHERE loaded AND extension_name = ?",
                     {extension}));
  if (loaded == 0)
    return fail(label + " support is not loaded: the " + std::string(kind) + " extension (" + extension +
                ") is needed.");
  return {};
}

// The connection text is a row of key=value pairs parted by spaces, so a value such as "shop
// port=1" would read as two settings. White space around the value is trimmed first and does no
// harm; inside it, it is refused. An empty optional value comes back as an empty string.
Result<std::string> validate_server_field(std::string_view label, std::string_view value, bool required) {
  std::string trimmed(trim_unicode_white_space(value));
  if (trimmed.empty()) {
    if (required) return fail(std::string(label) + " is required.");
    return trimmed;
  }
  for (size_t i = 0; i < trimmed.size();) {
    char32_t c = next_char(trimmed, i);
    if (is_unicode_white_space(c) || is_control(c) || c == '\'' || c == '"' || c == '\\' || c == '=')
      return fail(std::string(label) + " cannot contain spaces, quotes, backslashes or '='.");
  }
  return trimmed;
}

Result<ServerSql> remote_server_sql(const ServerConnection& server, std::string_view name_in_duckdb) {
  FW_TRY(std::string host, validate_server_field("Host", server.host, true));
  // Only PostgreSQL must name a database; for MySQL an empty one leaves the setting out of the
  // text.
  FW_TRY(std::string database, validate_server_field("Database", server.database, server.kind == "postgres"));
  FW_TRY(std::string user, validate_server_field("User", server.user, true));
  if (server.port == 0) return fail("Port must be between 1 and 65535.");

  ServerSql out;
  std::string port = std::to_string(server.port);
  if (server.kind == "postgres") {
    // The modes are matched exactly, and the two servers spell them differently: "verify-ca" here,
    // "verify_ca" for MySQL.
    static const char* modes[] = {"disable", "prefer", "require", "verify-ca", "verify-full"};
    if (std::find(std::begin(modes), std::end(modes), server.ssl) == std::end(modes))
      return fail("Unknown SSL mode: " + server.ssl);
    out.connection_text = "host=" + host + " port=" + port + " dbname=" + database + " user=" + user +
                          " sslmode=" + server.ssl + " connect_timeout=10";
  } else if (server.kind == "mysql") {
    static const char* modes[] = {"disabled", "preferred", "required", "verify_ca", "verify_identity"};
    if (std::find(std::begin(modes), std::end(modes), server.ssl) == std::end(modes))
      return fail("Unknown SSL mode: " + server.ssl);
    out.connection_text = "host=" + host + " port=" + port + (database.empty() ? "" : " database=" + database) +
                          " user=" + user + " ssl_mode=" + server.ssl;
  } else {
    return fail("Unknown server type: " + server.kind);
  }

  std::string name = sql_identifier(name_in_duckdb);
  std::string secret = sql_identifier("fennowick_server_" + std::string(name_in_duckdb));
  const std::string& type = server.kind;
  std::string target = sql_string_literal(out.connection_text);
  if (!server.password.empty()) {
    // Detaching first lets the same name be attached again with new settings. The password needs
    // no field check, as it appears only as a quoted literal in the secret.
    out.batch = "DETACH DATABASE IF EXISTS " + name + ";\n             CREATE OR REPLACE TEMPORARY SECRET " + secret +
                " (TYPE " + type + ", PASSWORD " + sql_string_literal(server.password) + ");\n             ATTACH " +
                target + " AS " + name + " (TYPE " + type + ", SECRET " + secret + ", READ_ONLY);";
  } else {
    // Without a password, a secret left by an earlier attach under this name is dropped so that it
    // does not linger.
    out.batch = "DETACH DATABASE IF EXISTS " + name + "; DROP TEMPORARY SECRET IF EXISTS " + secret +
                ";\n             ATTACH " + target + " AS " + name + " (TYPE " + type + ", READ_ONLY);";
  }
  return out;
}

std::string masked_connection_text(std::string_view text, const ServerConnection& server) {
  std::string out(text);
  if (server.password.empty()) return out;
  // DuckDB may echo the statement, where the password stands quote-doubled.
  replace_all(out, doubled_quotes(server.password), "••••");
  // The doubled form has to go first: for the password a' the raw pass would turn a'' into the
  // mask plus a stray quote.
  replace_all(out, server.password, "••••");
  return out;
}

// Tries the resolved addresses in turn, all against one deadline. The first that accepts a
// connection settles the answer: silence until the deadline is a refusal, anything else a pass. If
// none accepts and time did not run out, the probe also passes, leaving DuckDB's client to report
// the failure.
Status probe_mysql_server(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  if (ascii_iequal(host, "localhost")) return {};
  auto deadline = Clock::now() + timeout;
  auto remaining_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting without limit.
    return static_cast<int>(std::max<long long>(0, left));
  };
  // Rounds up to whole seconds: 1500 ms is reported as 2, 10,000 ms as 10.
  std::string no_answer = "The MySQL server at " + host + ":" + std::to_string(port) + " did not answer within " +
                          std::to_string((timeout.count() + 999) / 1000) + " seconds.";

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  // A name that does not resolve fails just as fast in DuckDB's client,
  // which then reports it in its own words.
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return {};

  bool timed_out = false;
  Status outcome;
  bool decided = false;
  for (addrinfo* a = list; a && !decided; a = a->ai_next) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the wait happens in poll,
    // where it can be bounded.
    Fd sock(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!sock.valid()) continue;
    const int fd = sock.get();
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    bool connected = rc == 0;
    if (!connected && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, remaining_ms());
      if (ready == 0) {
        timed_out = true;
      } else if (ready > 0) {
        // A socket turns writable when the attempt fails as well as when it succeeds; SO_ERROR
        // tells which.
        int err = 0;
        socklen_t len = sizeof(err);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        connected = err == 0;
      }
    }
    if (connected) {
      // The server speaks first: its greeting (or an error packet).
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, remaining_ms());
      if (ready == 0) outcome = fail(no_answer);
      decided = true;
    }
    sock.close_now();
    if (remaining_ms() == 0 && !decided) {
      timed_out = true;
      break;
    }
  }
  freeaddrinfo(list);
  if (decided) return outcome;
  if (timed_out) return fail(no_answer);
  return {};
}

Result<ServerTestResult> test_remote_server(duckdb_connection connection, const ServerConnection& server) {
  FW_TRY_STATUS(require_scanner_extension(connection, server.kind));
  auto start = Clock::now();
  // The process id keeps the trial name apart from names users give, for example
  // fennowick_test_4312.
  std::string name = "fennowick_test_" + std::to_string(::getpid());
  FW_TRY(ServerSql sql, remote_server_sql(server, name));
  FW_TRY_STATUS(guard_mysql(server, std::string(trim_unicode_white_space(server.host))));

  // A placeholder that both branches below replace.
  Result<uint64_t> tables = fail("");
  if (auto attached = execute_batch(connection, sql.batch); attached) {
    tables = query_count(connection,
                         "SELECT count(*) FROM duckdb_tables() WHERE database_name = ? AND schema_name NOT IN "
                         "(SELECT unnest(?::VARCHAR[]))",
                         {name, std::string(kSystemSchemas)});
  } else {
    tables = attached.take_error();
  }
  (void)execute_batch(connection, drop_batch(name));
  // Checked only after the cleanup, whose own result is ignored so that it cannot hide the error
  // held in tables.
  if (!tables) return fail(masked_connection_text(tables.message(), server));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ServerTestResult{*tables, static_cast<uint64_t>(elapsed)};
}

// Unlike the trial, this takes the user's name for the database and leaves it attached. A refusal
// before the batch, such as a silent MySQL server, leaves an earlier attachment of that name
// untouched; a failure from the batch on removes the name and its secret.
Result<SqlSource> attach_remote_server(duckdb_connection connection, const ServerConnection& server) {
  FW_TRY_STATUS(require_scanner_extension(connection, server.kind));
  FW_TRY(std::string name, validate_server_field("Name", server.name, true));
  if (is_reserved_database_name(name)) return fail("'" + name + "' is a name DuckDB keeps for itself; choose another.");
  FW_TRY(ServerSql sql, remote_server_sql(server, name));
  FW_TRY_STATUS(guard_mysql(server, std::string(trim_unicode_white_space(server.host))));

  Status reached = execute_batch(connection, sql.batch);
  if (reached) {
    // The number is not used; the query shows that the server's tables can really be listed before
    // success is reported.
    auto counted = query_count(connection, "SELECT count(*) FROM duckdb_tables() WHERE database_name = ?", {name});
    if (!counted) reached = counted.take_error();
  }
  if (!reached) {
    (void)execute_batch(connection, drop_batch(name));
    return fail(masked_connection_text(reached.message(), server));
  }
  SqlSource s;
  s.name = name;
  s.path = sql.connection_text;
  s.kind = "database";
  s.engine = server.kind;
  return s;
}

}  // namespace fw::sql
