#pragma once
// The application database `fennowick.db`: one SQLite connection for the
// whole run behind a blocking lock, shared by the key-value commands, My
// Calendar, the MCP activity log and the application key.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "app/result.hpp"

namespace fw::appdb {

class AppDatabase {
 public:
  explicit AppDatabase(sqlite3* db) : db_(db) {}
  ~AppDatabase();
  AppDatabase(const AppDatabase&) = delete;
  AppDatabase& operator=(const AppDatabase&) = delete;

  // Hold the lock while using the connection.
  std::mutex& mutex() { return mutex_; }
  sqlite3* handle() { return db_; }

 private:
  std::mutex mutex_;
  sqlite3* db_;
};

// Opens the database read-write, creating it (mode 0600) when missing, in
// write-ahead-log mode with a busy timeout, and brings its schema to the
// current version.
Result<std::shared_ptr<AppDatabase>> open_kv_store(const std::filesystem::path& path);

}  // namespace fw::appdb
