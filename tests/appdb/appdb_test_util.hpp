/*
 * Gives tests a way into a database file that bypasses the store: SQL text goes to SQLite over one
 * owned connection and results come back as strings that are easy to compare. The value, name and
 * column helpers go through the same query routine. A failing statement is recorded as a non-fatal
 * gtest failure and yields an empty result, so the test runs on. One helper does open the store
 * itself and turns a failed open into a null pointer.
 */
#pragma once
// Building and inspecting database files with the SQLite library directly,
// apart from the code under test.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appdb/app_database.hpp"

namespace fw::appdb::testing {

// A raw connection for preparing and checking files.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
  }
  // A failed sqlite3_open usually still hands out a connection that must be closed, and closing
  // null does nothing.
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << "SQL failed: " << (err ? err : "?") << "\n" << sql;
      sqlite3_free(err);
    }
  }

  // Every row of a query, each column as text ("NULL" for null), joined by '|'.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) row += '|';
        // SQL NULL arrives as a null pointer. The text belongs to SQLite until the next step, so
        // it is copied into the row.
        const unsigned char* t = sqlite3_column_text(stmt, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "<none>" : r.front();
  }

  int64_t user_version() { return std::stoll(one("PRAGMA user_version")); }

  std::set<std::string> names(const std::string& type) {
    auto r = rows("SELECT name FROM sqlite_master WHERE type = '" + type + "' AND name NOT LIKE 'sqlite_%'");
    return {r.begin(), r.end()};
  }

  std::vector<std::string> columns(const std::string& table) {
    return rows("SELECT name FROM pragma_table_info('" + table + "')");
  }

  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline std::shared_ptr<AppDatabase> open_or_fail(const std::filesystem::path& path) {
  auto db = open_kv_store(path);
  if (!db) {
    ADD_FAILURE() << db.message();
    return nullptr;
  }
  return *db;
}

}  // namespace fw::appdb::testing
