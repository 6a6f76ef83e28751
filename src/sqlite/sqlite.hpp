#pragma once
// A small RAII layer over the SQLite C API, shared by every user of an SQLite
// file in the back end (the application database and whatever tables other
// subsystems keep in it).
//
// Failures come back as fw::Error holding SQLite's own message only, so that
// each caller can put its own sentence in front ("Failed to get kv entry: …").
// Values always travel as bound parameters: nothing here builds SQL text from
// data. None of these types lock; the owner of the connection serialises use.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::sqlite {

class Statement;

// One open connection; closed when the object goes away.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the file with the given SQLITE_OPEN_* flags. The failure is
  // SQLite's message; no half-open connection is left behind.
  static Result<Connection> open(const std::filesystem::path& path, int flags);

  // Runs a batch of statements that take no parameters.
  Status exec(const char* sql);
  // Prepares one statement; text after the first statement is refused, so a
  // caller never runs more than it meant to.
  Result<Statement> prepare(std::string_view sql);

  int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t changes() const;
  bool in_transaction() const;
  // SQLite's message for the last failure on this connection.
  std::string error_message() const;

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement; finalized when the object goes away. Parameter
// numbers start at 1, column numbers at 0, as in SQLite.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Text is copied by SQLite, so the argument may go away afterwards.
  Status bind(int index, std::string_view text);
  Status bind(int index, int64_t value);
  Status bind_null(int index);
  int parameter_count() const;

  // Advances to the next row: true when there is one, false when the
  // statement has finished.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Status run();
  Status reset();

  bool is_null(int column) const;
  int64_t int64(int column) const;
  // The column as UTF-8 text ('' for NULL).
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  Status check(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// An IMMEDIATE transaction that rolls back unless committed, so an early
// return or a failure part-way leaves the file as it was.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Status commit();

 private:
  explicit Transaction(Connection& db) : db_(&db) {}
  Connection* db_ = nullptr;
};

}  // namespace fw::sqlite
