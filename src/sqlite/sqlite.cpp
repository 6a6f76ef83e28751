/*
 * Wraps SQLite's C handles in move-only owners and turns its result codes into Status or Result
 * values. Connection::prepare hands out a Statement, which is bound, then stepped or run, and
 * reset before it is bound again. A Statement borrows the connection's handle to fetch error text,
 * and a Transaction keeps a pointer to its Connection, so that object must stay in place until the
 * transaction ends.
 */
#include "sqlite/sqlite.hpp"

#include <climits>

namespace fw::sqlite {

namespace {

// Call it straight after the failing call: another call on the same connection can replace the
// stored error.
std::string message_of(sqlite3* db, int rc) {
  // The connection's message names the object at fault ("no such table: x");
  // SQLite's generic text for the code serves when there is none.
  if (db && sqlite3_errcode(db) != SQLITE_OK) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

}  // namespace

Connection::~Connection() {
  // The v2 close accepts statements that are not yet finalized and delays the real close until the
  // last one is.
  if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A failed open usually still yields a handle that needs closing. The message is copied first
    // because it belongs to that handle; closing null does nothing.
    sqlite3_close_v2(db);
    return fail(std::move(msg));
  }
  return Connection(db);
}

Status Connection::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string msg = err ? err : message_of(db_, rc);
  sqlite3_free(err);
  return fail(std::move(msg));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  // The length is passed to SQLite as an int, so a larger size would not survive the cast.
  if (sql.size() > static_cast<size_t>(INT_MAX)) return fail("statement too long");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(message_of(db_, rc));
  }
  // Owning the statement before the checks below lets their early returns finalize it.
  Statement out(stmt, db_);
  // "SELECT 1; " passes, as only a space is left, while "SELECT 1; SELECT 2" fails at the second
  // S. A trailing comment is refused too.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';')
      return fail("more than one statement in a single prepare");
  }
  // Blank text compiles without error but gives a null statement.
  if (!stmt) return fail("not an SQL statement");
  return out;
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
std::string Connection::error_message() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    db_ = other.db_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Status Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return fail(message_of(db_, rc));
}

Status Statement::bind(int index, std::string_view text) {
  return check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, int64_t value) { return check(sqlite3_bind_int64(stmt_, index, value)); }

Status Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(message_of(db_, rc));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return row.take_error();
    if (!*row) return {};
  }
}

Status Statement::reset() {
  // The result is ignored because it repeats the failure of the last step. Bindings survive a
  // reset, hence the separate clearing.
  sqlite3_reset(stmt_);
  return check(sqlite3_clear_bindings(stmt_));
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  // Text must come before bytes: it may convert the value, and the length has to match the
  // converted form.
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

Result<Transaction> Transaction::begin(Connection& db) {
  // IMMEDIATE takes the write lock now, so a busy database fails here and not at the first write.
  FW_TRY_STATUS(db.exec("BEGIN IMMEDIATE"));
  return Transaction(db);
}

Transaction::~Transaction() {
  // Some errors make SQLite roll back by itself, leaving nothing to undo.
  if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  if (!db_) return fail("the transaction has already ended");
  Connection* db = db_;
  auto done = db->exec("COMMIT");
  // A failed COMMIT leaves the transaction open; the destructor rolls it back.
  if (done) db_ = nullptr;
  return done;
}

}  // namespace fw::sqlite
