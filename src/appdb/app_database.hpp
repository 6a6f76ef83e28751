#pragma once
// The application database `fennowick.db`: one SQLite connection for the
// whole run behind a blocking lock, shared by the key-value commands, My
// Calendar, the MCP activity log and the application key.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "sqlite/sqlite.hpp"

namespace fw::appdb {

// The schema version this build writes into `user_version`.
inline constexpr int64_t kSchemaVersion = 4;

class AppDatabase {
 public:
  explicit AppDatabase(sqlite::Connection connection) : connection_(std::move(connection)) {}
  // Takes ownership of an open handle.
  explicit AppDatabase(sqlite3* db) : connection_(db) {}
  AppDatabase(const AppDatabase&) = delete;
  AppDatabase& operator=(const AppDatabase&) = delete;

  // The connection, held for one unit of work. A holder that leaves its scope
  // through an exception marks the database poisoned: what it was doing is
  // unknown, so later users are refused rather than handed a connection in an
  // unknown state.
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock();

    sqlite::Connection& connection() { return owner_->connection_; }
    sqlite3* handle() { return owner_->connection_.get(); }

   private:
    friend class AppDatabase;
    Lock(AppDatabase& owner, std::unique_lock<std::mutex> guard)
        : owner_(&owner), guard_(std::move(guard)), exceptions_(std::uncaught_exceptions()) {}
    AppDatabase* owner_;
    std::unique_lock<std::mutex> guard_;
    int exceptions_;
  };

  // Waits for the connection. Fails with kPoisonedLock when an earlier holder
  // failed inside.
  Result<Lock> lock();
  bool poisoned() const { return poisoned_.load(); }

  // The raw lock and handle, for code that manages the lock itself; hold the
  // mutex for as long as the handle is in use.
  std::mutex& mutex() { return mutex_; }
  sqlite3* handle() { return connection_.get(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  sqlite::Connection connection_;
};

// The lock's own description of a poisoned lock.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// Opens the database read-write, creating it (mode 0600) when missing, in
// write-ahead-log mode with a busy timeout, and brings its schema to the
// current version. A file at a newer version opens unchanged. Every upgrade,
// `user_version` included, is one transaction: a failure leaves the file as
// it was, and the next open tries again. Errors are sentences naming the
// step ("Failed to migrate kv_store to v2: …").
Result<std::shared_ptr<AppDatabase>> open_kv_store(const std::filesystem::path& path);

// The schema steps on an open connection; exposed for the upgrade tests.
Status upgrade_schema(sqlite::Connection& db);

// Whether a table of that name exists.
Result<bool> kv_table_exists(sqlite::Connection& db, std::string_view table);
// Whether the table has a column of exactly that name (case-sensitive).
Result<bool> kv_table_columns(sqlite::Connection& db, std::string_view table, std::string_view column);

}  // namespace fw::appdb
